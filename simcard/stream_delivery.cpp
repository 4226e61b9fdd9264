/*
 * Computes from the time alone how many words have been handed over: everything up to the last
 * timer tick, then whole blocks, and everything once a stopped run's last word is done.
 */
#include "simcard/stream_delivery.h"

#include <algorithm>

namespace simcard {

namespace {
constexpr int64_t TIMER_TOP = 65535;
constexpr int64_t NS_PER_TIMER_COUNT = 500;
}  // namespace

int64_t TimerPeriodNs(uint16_t reload) { return (TIMER_TOP - reload) * NS_PER_TIMER_COUNT; }

uint64_t WordsDeliveredBy(const Acquisition& acquisition, const StreamLink& link, int64_t nowNs) {
  const uint64_t produced = acquisition.WordsProducedBy(nowNs);
  if (!acquisition.Running() && nowNs >= acquisition.LastWordDoneNs()) return produced;
  const int64_t start = acquisition.StartNs();
  uint64_t committed = 0;
  if (link.timerPeriodNs > 0 && nowNs >= start) {
    const int64_t tick = start + (nowNs - start) / link.timerPeriodNs * link.timerPeriodNs;
    committed = acquisition.WordsProducedBy(tick);
  }
  // Since the last tick: full packets, and of them whole blocks.
  const uint64_t packet = std::max<uint32_t>(link.packetValues, 1);
  const uint64_t block = link.blockValues > 0 ? link.blockValues : packet;
  // With 520 produced, 200 committed, packets of 100 and blocks of 250, 320 new words make 300 in
  // packets and 250 in blocks, so 450 are delivered.
  const uint64_t inPackets = (produced - committed) / packet * packet;
  return committed + inPackets / block * block;
}

}  // namespace simcard

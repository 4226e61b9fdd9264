/*
 * Computes the signals around the simulated card as functions of time: input voltages, TTL levels
 * and edges, counter edges and encoder position. Nothing is stepped forward, so with unchanged
 * settings the same time gives the same answer, whatever the order of queries. Output voltages are
 * kept as a history of changes, which inputs that follow an output look up. Values set per channel
 * or counter take the place of defaults derived from its number.
 */
#include "simcard/analog_world.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <numbers>

namespace simcard {

namespace {

// One hour in nanoseconds times 10 MHz times 2 is 7.2e19, beyond a signed 64-bit integer.
__extension__ using Wide = __int128;

constexpr int64_t NS_PER_SECOND = 1'000'000'000;
constexpr int64_t RAMP_BASE_PERIOD_NS = 2'000'000'000;
constexpr int64_t RAMP_PERIOD_STEP_NS = 250'000'000;
constexpr int64_t SQUARE_PERIOD_STEP_NS = 100'000'000;
constexpr uint32_t TTL_BITS = 32;

// Where `timeNs` lies in its period, 0 <= phase < 1; integer modulo keeps long
// runs exact.
double Phase(int64_t timeNs, int64_t periodNs) {
  // Without a usable period a wave stands still at phase 0: a sine at its offset, a ramp at its
  // lowest point, a square wave at its high level.
  if (periodNs <= 0) return 0.0;
  int64_t within = timeNs % periodNs;
  // The remainder of a negative time is negative; 250 ms before zero in a 1 s period becomes phase
  // 0.75.
  if (within < 0) within += periodNs;
  return static_cast<double>(within) / static_cast<double>(periodNs);
}

// Division in C++ rounds toward zero, which would make the step around time zero twice as long.
// Here -7 / 2 gives -4.
int64_t FloorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int64_t>(q);
}

// Whole periods of `hz` from 0 to `timeNs`, shifted by half a period when `half`.
int64_t Periods(uint32_t hz, int64_t timeNs, bool half) {
  const Wide scaled = static_cast<Wide>(timeNs) * hz * 2 + (half ? NS_PER_SECOND : 0);
  return FloorDiv(scaled, static_cast<Wide>(NS_PER_SECOND) * 2);
}

}  // namespace

// The kinds repeat every four channels, and the group number varies their size or period: channel
// 5 is a ramp of 8 V over 2.25 s, channel 6 a constant 1 V.
InputWave AnalogWorld::DefaultInput(uint32_t channel) const {
  const uint32_t group = channel / 4;
  InputWave wave;
  switch (channel % 4) {
    case 0:
      wave.kind = WaveKind::Sine;
      wave.amplitudeVolts = 5.0;
      wave.periodNs = (static_cast<int64_t>(group) + 1) * NS_PER_SECOND;
      break;
    case 1:
      wave.kind = WaveKind::Ramp;
      wave.amplitudeVolts = 8.0;
      wave.periodNs = RAMP_BASE_PERIOD_NS + static_cast<int64_t>(group) * RAMP_PERIOD_STEP_NS;
      break;
    case 2:
      wave.kind = WaveKind::Constant;
      wave.offsetVolts = 0.5 * (static_cast<double>(group) + 1.0);
      break;
    default:
      // Channels 3, 7, 11 and so on follow outputs 0, 1, 2 while the card has them. With two
      // outputs, channel 11 is a square wave of 1.5 V and 300 ms instead.
      if (group < daOutputs_) {
        wave.kind = WaveKind::DaOutput;
        wave.daOutput = group;
      } else {
        wave.kind = WaveKind::Square;
        wave.amplitudeVolts = 1.0 + 0.25 * static_cast<double>(group);
        wave.periodNs = (static_cast<int64_t>(group) + 1) * SQUARE_PERIOD_STEP_NS;
      }
      break;
  }
  return wave;
}

InputWave AnalogWorld::Input(uint32_t channel) const {
  const auto it = inputs_.find(channel);
  return it != inputs_.end() ? it->second : DefaultInput(channel);
}

void AnalogWorld::SetInput(uint32_t channel, const InputWave& wave) { inputs_[channel] = wave; }

// Changes are sorted by their time, not by call order, and a second one for the same time replaces
// the first.
void AnalogWorld::SetDaOutputVolts(uint32_t output, double volts, int64_t sinceNs) {
  DaHistory& history = daHistory_[output];
  history.changes[sinceNs] = volts;
  while (history.changes.size() > DA_HISTORY_LIMIT) {
    history.changes.erase(history.changes.begin());
    // Remembered because times before the oldest kept change can then no longer be taken as 0 V.
    history.dropped = true;
  }
}

double AnalogWorld::DaOutputVolts(uint32_t output, int64_t timeNs) const {
  const auto found = daHistory_.find(output);
  if (found == daHistory_.end() || found->second.changes.empty()) return 0.0;
  const DaHistory& history = found->second;
  // Finds the first change later than `timeNs`; the one before it is in force. With 2 V set at 100
  // and 5 V at 200, time 150 gives 2 V and time 200 already 5 V.
  const auto after = history.changes.upper_bound(timeNs);
  if (after == history.changes.begin()) {
    // Before the first change kept: 0 V from the start, unless older changes were
    // let go; then the oldest one kept is the best guess.
    return history.dropped ? after->second : 0.0;
  }
  return std::prev(after)->second;
}

double AnalogWorld::InputVolts(uint32_t channel, int64_t timeNs) const {
  const InputWave wave = Input(channel);
  switch (wave.kind) {
    case WaveKind::Sine:
      return wave.offsetVolts +
             wave.amplitudeVolts * std::sin(2.0 * std::numbers::pi * Phase(timeNs, wave.periodNs));
    case WaveKind::Ramp:
      // Rises from minus to plus the amplitude, then jumps back: 8 V at a quarter of the period
      // gives -4 V.
      return wave.offsetVolts + wave.amplitudeVolts * (2.0 * Phase(timeNs, wave.periodNs) - 1.0);
    case WaveKind::Square:
      return wave.offsetVolts + (Phase(timeNs, wave.periodNs) < 0.5 ? wave.amplitudeVolts : -wave.amplitudeVolts);
    case WaveKind::DaOutput:
      return DaOutputVolts(wave.daOutput, timeNs);
    case WaveKind::Constant:
    default:
      return wave.offsetVolts;
  }
}

uint32_t AnalogWorld::TtlInputLevels(int64_t timeNs) const {
  if (ttl_.stepNs <= 0) return ttl_.levels;
  const int64_t step = FloorDiv(timeNs, ttl_.stepNs);
  // Brings the step into 0 to 31 for negative times too: step -1 becomes a turn of 31.
  const auto turn = static_cast<int>(((step % TTL_BITS) + TTL_BITS) % TTL_BITS);
  return std::rotl(ttl_.levels, turn);
}

// Counts edges after `fromNs` up to and including `toNs`, so adjoining intervals count each edge
// once.
uint64_t AnalogWorld::TtlEdges(uint32_t bit, bool rising, int64_t fromNs, int64_t toNs) const {
  if (toNs <= fromNs || ttl_.stepNs <= 0 || bit >= TTL_BITS) return 0;
  // The bit's level in step s is bit (bit - s) mod 32 of the pattern; it
  // changes only where a step begins.
  auto level = [&](int64_t s) {
    const auto from = static_cast<uint32_t>((((static_cast<int64_t>(bit) - s) % TTL_BITS) + TTL_BITS) % TTL_BITS);
    return ((ttl_.levels >> from) & 1) != 0;
  };
  auto edgeAt = [&](int64_t s) { return level(s) != level(s - 1) && level(s) == rising; };
  const int64_t first = FloorDiv(fromNs, ttl_.stepNs) + 1;  // steps beginning in (from, to]
  const int64_t last = FloorDiv(toNs, ttl_.stepNs);
  if (last < first) return 0;
  uint64_t perTurn = 0;
  // The pattern repeats after 32 steps, so full turns are multiplied and only the rest is walked:
  // 70 steps are two turns and 6 single steps.
  for (int64_t s = 0; s < TTL_BITS; ++s) perTurn += edgeAt(s) ? 1 : 0;
  const int64_t steps = last - first + 1;
  uint64_t edges = static_cast<uint64_t>(steps / TTL_BITS) * perTurn;
  for (int64_t s = first + (steps / TTL_BITS) * TTL_BITS; s <= last; ++s) edges += edgeAt(s) ? 1 : 0;
  return edges;
}

uint32_t AnalogWorld::CounterInputHz(uint32_t counter) const {
  const auto it = counterHz_.find(counter);
  return it != counterHz_.end() ? it->second : COUNTER_BASE_HZ * (counter + 1);
}

uint64_t AnalogWorld::CounterEdges(uint32_t counter, bool rising, int64_t fromNs, int64_t toNs) const {
  if (toNs <= fromNs) return 0;
  const uint32_t hz = CounterInputHz(counter);
  // Rising edges lie at whole periods and falling ones half a period earlier: at 10 Hz they come
  // at 100 ms and 50 ms.
  return static_cast<uint64_t>(Periods(hz, toNs, !rising) - Periods(hz, fromNs, !rising));
}

int64_t AnalogWorld::EncoderLinesPerSecond(uint32_t counter) const {
  const auto it = encoderSpeed_.find(counter);
  return it != encoderSpeed_.end() ? it->second : ENCODER_BASE_LINES_PER_SECOND * (counter + 1);
}

// Four steps per line, counted from time 0 at the present speed: 1000 lines per second give 10
// steps at 2.5 ms. Movement over an interval is the difference of two calls.
int64_t AnalogWorld::EncoderQuarterSteps(uint32_t counter, int64_t timeNs) const {
  return FloorDiv(static_cast<Wide>(timeNs) * EncoderLinesPerSecond(counter) * 4, NS_PER_SECOND);
}

}  // namespace simcard

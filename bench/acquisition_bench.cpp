// What the library's A/D functions cost the host through the whole stack:
// library, platform device calls and the simulated driver and card, in virtual
// time (the card's modelled USB latency costs nothing real here). A single
// value both ways, and the acquisition read path - status and block - for 16
// channels of one or two FIFO words at the rate the library takes for the
// card's full data rate.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_platform.h"
#include "cardlib/ad_acquisition.h"
#include "cardlib/ad_blocks.h"
#include "cardlib/ad_channel_list.h"
#include "cardlib/ad_single.h"
#include "cardlib/card_functions.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/flash_access.h"
#include "cardlib/library_state.h"
#include "simcard/card_presets.h"
#include "support/kernel_loader.h"

namespace {

constexpr int32_t CARD = 0;
constexpr int32_t CHANNELS = 16;
// The library's default rate at high speed: 500000 values a second over W.
constexpr int32_t CARD_VALUES_PER_SECOND = 500000;
constexpr int32_t SCANS_PER_READ = 2048;

// One card of a preset, booted and running, its information read, on virtual time.
class RunningCard {
 public:
  explicit RunningCard(const std::string& preset) {
    cardlib::ResetProcessState();
    card_ = &platform_.bus.Plug(simcard::FindCardPreset(preset)->config);
    cardlib::OpenCard(CARD);
    testsupport::BootAndLoadKernel(CARD, "BENCH");
    cardlib::TCardInfo info;
    cardlib::GetCardInfo(info, CARD);
    cardlib::GetCardInfo(info, CARD);
  }
  ~RunningCard() { cardlib::ResetProcessState(); }
  RunningCard(const RunningCard&) = delete;
  RunningCard& operator=(const RunningCard&) = delete;

  simcard::SimCard& Card() { return *card_; }
  platform::VirtualClock& Clock() { return platform_.clock; }

 private:
  bench::BenchPlatform platform_;
  simcard::SimCard* card_ = nullptr;
};

void ReadADSingleValue(benchmark::State& state) {
  RunningCard card("nimbo/USB");
  for (auto _ : state) benchmark::DoNotOptimize(cardlib::ReadADSingle(CARD, 2, 0, 0, 1));
}
BENCHMARK(ReadADSingleValue);

void ADSingleConversionValue(benchmark::State& state) {
  RunningCard card("nimbo/USB");
  int32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cardlib::ADSingleConversion(CARD, 2, 0, 0, 1, value));
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(ADSingleConversionValue);

// Status and block as the test program's timer asks for them. Between two
// reads the card converts the next block's scans with the timing paused, so
// that what is measured is the host's side: the driver handing the values
// over and the library putting them into the caller's buffer.
void ReadPath(benchmark::State& state, const std::string& preset, bool twoWord) {
  RunningCard card(preset);
  const int32_t w = twoWord ? 2 * CHANNELS : CHANNELS;
  const double rate = static_cast<double>(CARD_VALUES_PER_SECOND / w);
  cardlib::ClearADChannelList(CARD);
  for (int32_t channel = 0; channel < CHANNELS; ++channel) {
    const cardlib::TChannelDescriptor d{channel | (twoWord ? cardlib::DESCRIPTOR_TWO_WORD : 0), 0x200000, 1024,
                                        channel, channel % 2 == 0 ? 0x800000 : 0};
    cardlib::AddADChannel(CARD, &d, 0, 0, 1);
  }
  cardlib::SetADRate(CARD, rate, 1);
  cardlib::ConfigMeasure(CARD);
  cardlib::StartAD(CARD);
  const int64_t readNs = static_cast<int64_t>(SCANS_PER_READ * 1e9 / rate);
  std::vector<int32_t> buffer(static_cast<size_t>(SCANS_PER_READ * CHANNELS));
  int64_t values = 0;
  for (auto _ : state) {
    state.PauseTiming();
    card.Clock().Advance(readNs);
    card.Card().Driver().PullStream();
    state.ResumeTiming();
    cardlib::TADStatus status;
    cardlib::GetADStatus(status, CARD);
    uint32_t scans = static_cast<uint32_t>(std::min(status.ScansAvailable, SCANS_PER_READ));
    cardlib::ReadADBlock(CARD, buffer.data(), scans);
    benchmark::DoNotOptimize(buffer.data());
    values += static_cast<int64_t>(scans) * CHANNELS;
  }
  cardlib::StopAD(CARD);
  state.SetItemsProcessed(values);
  const double reads = static_cast<double>(state.iterations());
  state.counters["values/read"] = benchmark::Counter(static_cast<double>(values) / reads);
}

void ReadPathOneWord(benchmark::State& state) { ReadPath(state, "nimbo/USB", false); }
void ReadPathTwoWord(benchmark::State& state) { ReadPath(state, "VENTRIX/USB", true); }
// The card's conversions between the reads take far longer than the reads
// themselves: a fixed number of reads keeps the run short.
BENCHMARK(ReadPathOneWord)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadPathTwoWord)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

// What one processor request and one FIFO read cost through the whole stack:
// library, platform device calls and the simulated driver and card.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/bench_platform.h"
#include "cardlib/adapter_usb.h"
#include "cardlib/card_functions.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "support/kernel_loader.h"

namespace {

// One simulated card, booted and running, on virtual time.
class LoadedCard {
 public:
  explicit LoadedCard(std::array<uint8_t, 3> firmware) {
    cardlib::ResetProcessState();
    simcard::SimCardConfig config;
    config.firmware = firmware;
    platform_.bus.Plug(config);
    cardlib::OpenCard(0);
    testsupport::BootAndLoadKernel(0, "BENCH");
  }
  ~LoadedCard() { cardlib::ResetProcessState(); }

 private:
  bench::BenchPlatform platform_;
};

void RegisterRead(benchmark::State& state, std::array<uint8_t, 3> firmware) {
  LoadedCard card(firmware);
  for (auto _ : state) benchmark::DoNotOptimize(cardlib::ReadRegister(0, 11));
}

void CombinedRegisterRead(benchmark::State& state) { RegisterRead(state, {5, 6, 7}); }
void StepwiseRegisterRead(benchmark::State& state) { RegisterRead(state, {5, 6, 6}); }
BENCHMARK(CombinedRegisterRead);
BENCHMARK(StepwiseRegisterRead);

// The block read of a card's information: 7174 words in packets of 15.
void FlashBlockRead(benchmark::State& state) {
  LoadedCard card({5, 6, 7});
  std::vector<uint32_t> words(7174);
  for (auto _ : state) {
    cardlib::LockCard(0);
    const uint32_t request[2] = {0xD01000, 7174};
    int32_t none = 0;
    cardlib::DSP_Command(0, cardlib::HC_READ_FLASH, request, 2, nullptr, 0, none);
    cardlib::DSP_To_Array(0, words.data(), 7174);
    cardlib::UnlockCard(0);
  }
  state.SetItemsProcessed(state.iterations() * 7174);
}
BENCHMARK(FlashBlockRead);

}  // namespace

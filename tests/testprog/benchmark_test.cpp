// The single-conversion benchmark: the average rate and its rounding, and
// "AD Single" on a simulated card with a clock that moves on at every tick
// read, so that the ten seconds pass in a known number of conversions; a
// failing conversion ends the loop; no card, or a card that is not open, does
// nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cardlib/card_functions.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/ioctl_codes.h"
#include "platform/clock.h"
#include "platform/win_errors.h"
#include "simcard/request_faults.h"
#include "testprog/benchmark.h"
#include "testprog/window_fixture.h"

namespace testprog_test {
namespace {

using testprog::AverageRateText;
using testprog::Enabled;
using testprog::TForm1;
using testprog::Visible;

TEST(AverageRate, RoundsToTheNearestWithTiesToEven) {
  struct Case {
    uint32_t count, elapsedMs;
    const char* text;
  };
  const Case cases[] = {
      {25000, 10001, "2500"},  // 2499.75
      {1, 16, "62"},           // 62.5, down to the even neighbour
      {3, 16, "188"},          // 187.5, up to the even neighbour
      {2501, 10004, "250"},    // exact
      {10001, 10001, "1000"},
      {7, 3, "2333"},          // 2333.33
      {1, 0, "0"},             // no measurable time
      {UINT32_MAX, 1, "4294967295000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.elapsedMs) + " ms");
    EXPECT_EQ(AverageRateText(c.count, c.elapsedMs), c.text);
  }
}

// Virtual time in which every tick-count read moves the clock on by a fixed
// step, after the read; the tick count starts at TickStart. The time the
// simulated card charges for its round trips (through Sleep) is left out, so
// that the step alone decides how many conversions fit.
class SteppingClock final : public platform::Clock {
 public:
  SteppingClock(int64_t StartNs, int64_t StepNs, uint32_t TickStart)
      : start_(StartNs), now_(StartNs), step_(StepNs), tickStart_(TickStart) {}

  void Sleep(uint32_t /*milliseconds*/) override {}
  uint32_t GetTickCount() override {
    const auto tick = tickStart_ + static_cast<uint32_t>((now_ - start_) / 1'000'000);
    now_ += step_;
    if (onRead) onRead();
    return tick;
  }
  int64_t PerformanceCounter() override { return now_; }
  int64_t PerformanceFrequency() override { return 1'000'000'000; }

  std::function<void()> onRead;

 private:
  int64_t start_;
  int64_t now_;
  int64_t step_;
  uint32_t tickStart_;
};

bool IsLockAcquire(const simcard::RequestView& request) {
  if (request.inSize < 4) return false;
  const uint32_t word = request.in[0] | (request.in[1] << 8) | (request.in[2] << 16) |
                        (static_cast<uint32_t>(request.in[3]) << 24);
  return word == cardlib::LOCK_ACQUIRE;
}

class BenchmarkTest : public WindowTest {
 protected:
  // One card listed and selected; the rate box shows an earlier result.
  void SetUp() override {
    card_ = &PlugPreset("nimbo/USB");
    StartUp();
    ASSERT_EQ(Form().SelectedCard(), 0);
    Form().edtAvgSingleADSpeed->setText(QStringLiteral("777"));
    // Every conversion takes the device lock once; this counts them and fails none.
    simcard::RequestFault counter;
    counter.code = cardlib::IOCTL_RQ4_DEVICE_LOCK;
    counter.match = [this](const simcard::RequestView& request) {
      if (IsLockAcquire(request)) ++conversions_;
      return false;
    };
    card_->InjectFault(counter);
  }

  // The n-th conversion from now fails.
  void FailConversion(uint32_t Nth) {
    simcard::RequestFault fault;
    fault.code = cardlib::IOCTL_RQ4_DEVICE_LOCK;
    fault.match = IsLockAcquire;
    fault.nth = Nth;
    fault.error = platform::ERROR_BUSY;
    card_->InjectFault(fault);
  }

  // Clicks "AD Single" on a clock that moves StepNs per tick read.
  void RunBenchmark(int64_t StepNs, uint32_t TickStart = 0) {
    SteppingClock clock(clock_.NowNanoseconds(), StepNs, TickStart);
    platform::ScopedClock scoped(clock);
    TForm1& form = Form();
    clock.onRead = [&] {
      if (tickReads_++ != 1) return;  // the first read in the loop, after one conversion
      stateDuringRun_ = Visible(form.lblBenchMarkState) ? form.lblBenchMarkState->text() : QString();
      buttonsEnabledDuringRun_ = Enabled(form.btnBenchmarkADSingle) || Enabled(form.Button1) || Enabled(form.Button2);
    };
    processMessagesBefore_ = windows_.ProcessMessagesCalls();
    form.btnBenchmarkADSingle->click();
  }

  void ExpectPageAfterRun() {
    TForm1& form = Form();
    EXPECT_FALSE(Visible(form.lblBenchMarkState));
    EXPECT_TRUE(Enabled(form.btnBenchmarkADSingle));
    EXPECT_TRUE(Enabled(form.Button1));
    EXPECT_FALSE(Enabled(form.Button2));
    EXPECT_EQ(stateDuringRun_, "Running...");
    EXPECT_FALSE(buttonsEnabledDuringRun_);
    EXPECT_EQ(windows_.ProcessMessagesCalls(), processMessagesBefore_ + 1) << "once before the loop, never in it";
    EXPECT_TRUE(windows_.MessageBoxes().empty());
  }

  QString Rate() { return Form().edtAvgSingleADSpeed->text(); }

  simcard::SimCard* card_ = nullptr;
  int conversions_ = 0;
  int tickReads_ = 0;
  int processMessagesBefore_ = 0;
  QString stateDuringRun_;
  bool buttonsEnabledDuringRun_ = true;
};

// 4 ms a conversion: the 2501st is the first past 10000 ms and ends the loop.
TEST_F(BenchmarkTest, ConvertsForTenSecondsAndShowsTheMeanRate) {
  RunBenchmark(4'000'000);
  EXPECT_EQ(conversions_, 2501);
  EXPECT_EQ(Rate(), "250");  // 2501 in 10004 ms
  ExpectPageAfterRun();
}

TEST_F(BenchmarkTest, TenSecondsOfTicksAcrossTheTickCountsWrap) {
  RunBenchmark(4'000'000, UINT32_MAX - 3000);
  EXPECT_EQ(conversions_, 2501);
  EXPECT_EQ(Rate(), "250");
  ExpectPageAfterRun();
}

TEST_F(BenchmarkTest, AFailingConversionEndsTheLoopAndIsCounted) {
  struct Case {
    uint32_t failingConversion;
    int64_t stepNs;
    const char* rate;
  };
  const Case cases[] = {
      {100, 4'000'000, "250"},  // 100 in 400 ms
      {1, 16'000'000, "62"},    // one call in 16 ms: 62.5 to the even neighbour
      {1, 0, "0"},              // failed within the same tick
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    conversions_ = 0;
    tickReads_ = 0;
    FailConversion(c.failingConversion);
    RunBenchmark(c.stepNs);
    EXPECT_EQ(conversions_, static_cast<int>(c.failingConversion));
    EXPECT_EQ(Rate(), c.rate);
    ExpectPageAfterRun();
  }
}

// The conversion uses channel 0's settings: a gain the card refuses fails the first call.
TEST_F(BenchmarkTest, ConvertsWithChannelZerosSettings) {
  Form().FChannelSettings[0][0].Gain = 4;
  RunBenchmark(16'000'000);
  EXPECT_EQ(conversions_, 0) << "refused before it reached the card";
  EXPECT_EQ(Rate(), "62");
}

TEST_F(BenchmarkTest, WithoutAnOpenSelectedCardNothingHappens) {
  TForm1& form = Form();
  // The listed card closed for good.
  while (cardlib::CloseCard(0) != 0) {
  }
  RunBenchmark(4'000'000);
  EXPECT_EQ(tickReads_, 0);
  EXPECT_EQ(Rate(), "777");
  EXPECT_TRUE(Enabled(form.btnBenchmarkADSingle));

  // No card listed at all.
  card_->Unplug(platform::ERROR_DEVICE_NOT_CONNECTED);
  NewRun();
  StartUp();
  ASSERT_EQ(Form().SelectedCard(), -1);
  Form().edtAvgSingleADSpeed->setText(QStringLiteral("777"));
  RunBenchmark(4'000'000);
  EXPECT_EQ(tickReads_, 0);
  EXPECT_EQ(Rate(), "777");
}

// On the simulated cards' own time a conversion takes what its USB round
// trips and its samples take: the benchmark shows the rate that this cost
// gives, at high speed and at full speed.
TEST_F(WindowTest, TheBenchmarkShowsTheRateTheCardsRoundTripsAllow) {
  const std::vector<simcard::SimCard*> cards{&PlugPreset("nimbo/USB"), &PlugPreset("KV_TR-8/16B/HS")};
  StartUp();
  for (int entry = 0; entry < 2; ++entry) {
    simcard::SimCard& card = *cards[static_cast<size_t>(entry)];
    SCOPED_TRACE(card.RoundTripNs());
    Form().RadioGroup1->SetItemIndex(entry);
    const int32_t index = Form().SelectedCard();
    const testprog::TChannelSetting& channel0 = Form().FChannelSettings[static_cast<size_t>(index)][0];
    // What one conversion of channel 0 costs on the card's modelled time.
    const int64_t before = card.Latency().ChargedNs();
    int32_t value = 0;
    ASSERT_EQ(cardlib::ADSingleConversion(index, 0, channel0.Oversampling, channel0.Gain, channel0.Range, value), 0);
    const int64_t conversionNs = card.Latency().ChargedNs() - before;
    ASSERT_GE(conversionNs, card.RoundTripNs());

    Form().btnBenchmarkADSingle->click();
    const double modelled = 1e9 / static_cast<double>(conversionNs);
    EXPECT_NEAR(Form().edtAvgSingleADSpeed->text().toDouble(), modelled, modelled / 100 + 1);
  }
}

}  // namespace
}  // namespace testprog_test

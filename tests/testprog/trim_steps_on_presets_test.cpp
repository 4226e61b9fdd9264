// The D/A trim page on every simulated card that allows calibration: from the
// values the card stores, "+" moves DAC A's fine gain and offset, and with
// them the card's output, in the D/A range the card is in.

#include <gtest/gtest.h>

#include "cardlib/ad_single.h"
#include "cardlib/da_ttl.h"
#include "platform/clock.h"
#include "testprog/calibration_fixture.h"
#include "testprog/vcl_controls.h"

namespace testprog_test {
namespace {

class TrimStepsOnPresets : public CalibrationTest, public ::testing::WithParamInterface<const char*> {
 protected:
  double DacAVolts(simcard::SimCard& Sim) { return Sim.World().DaOutputVolts(0, platform::MonotonicNanoseconds()); }
};

TEST_P(TrimStepsOnPresets, PlusMovesTheStoredFineGainAndOffsetAndTheOutput) {
  simcard::SimCard& sim = StartWith(GetParam());
  testprog::TForm1& form = Form();
  ASSERT_TRUE(testprog::Enabled(form.FineGainDAC_Up));
  ASSERT_TRUE(cardlib::WriteDA(CARD, 0, cardlib::VoltsToCode(8.0f)));
  const double untrimmed = DacAVolts(sim);
  ASSERT_GT(untrimmed, 8.0 - 1e-3) << "9 V in 0..10 V, 8 V in -10..10 V";
  const int32_t fineGain = Trim(0, 0).Stored;
  const int32_t offset = Trim(0, 1).Stored;

  form.FineGainDAC_Up->click();
  EXPECT_EQ(Trim(0, 0).Current, fineGain + 1);
  const double gained = DacAVolts(sim);
  EXPECT_NEAR(gained, untrimmed * (1 + simcard::CardFrontEnd::DA_GAIN_STEP), 1e-9);

  form.OffsetDAC_Up->click();
  EXPECT_EQ(Trim(0, 1).Current, offset + 1);
  EXPECT_NEAR(DacAVolts(sim) - gained, simcard::CardFrontEnd::DA_OFFSET_VOLTS, 1e-9);
}

// nimbo powers up in its bipolar D/A range, VENTRIX in its unipolar one.
INSTANTIATE_TEST_SUITE_P(Cards, TrimStepsOnPresets, ::testing::Values("nimbo/USB", "VENTRIX/USB"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           const std::string name(p.param);
                           return name.substr(0, name.find('/'));
                         });

}  // namespace
}  // namespace testprog_test

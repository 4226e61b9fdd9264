// "Start" and "Stop" of a test run on the simulated cards: the input wiring and
// D/A range registers by model, the counter modes, the TTL directions, the
// channel list of one and of two converter units, the rate text, the window
// locked during a run and unlocked after it, the mode switch, and a start
// whose A/D part the card refuses.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/request_codes.h"
#include "simcard/acquisition.h"
#include "testprog/test_run_fixture.h"

namespace testprog_test {
namespace {

using testprog::Enabled;
using testprog::TForm1;

constexpr uint32_t FPGA_REG_VENTRIX_MODE = 4;
constexpr uint32_t FPGA_REG_DA_RANGE = 55;
constexpr uint32_t OTHER_BITS = 0xABCD00;

struct RegisterCase {
  const char* preset;
  int wiring;   // "Messart"
  int daRange;  // "Spannungsbereich"
  std::optional<uint32_t> fpgaVersion;  // 0xYYMMDD, in place of the preset's
  std::vector<uint32_t> reg4;
  std::vector<uint32_t> reg55;
  bool differential;  // what the card's converters then do
};

void PrintTo(const RegisterCase& c, std::ostream* os) {
  *os << c.preset << " wiring " << c.wiring << " range " << c.daRange;
}

class StartRegisterTest : public TestRunTest, public ::testing::WithParamInterface<RegisterCase> {};

// Both registers hold other bits, which a read-modify-write keeps.
TEST_P(StartRegisterTest, WritesTheInputWiringAndDARangeRegisterOfTheModel) {
  const RegisterCase& c = GetParam();
  simcard::SimCardConfig config = testsupport::PresetNamed(c.preset).config;
  if (c.fpgaVersion) config.fpga.version = *c.fpgaVersion;
  simcard::SimCard& sim = StartWith(config);
  for (uint32_t reg : {FPGA_REG_VENTRIX_MODE, FPGA_REG_DA_RANGE}) sim.FpgaUnit().Write(reg, OTHER_BITS | 0x7);
  sim.FpgaUnit().ClearWrites();
  ChooseSingleValues();
  Form().RadioGroup2->SetItemIndex(c.wiring);
  Form().DARangeGroup->SetItemIndex(c.daRange);
  ASSERT_EQ(Form().DARangeGroup->ItemIndex(), c.daRange);

  PressStart();
  EXPECT_EQ(RegisterWrites(sim, FPGA_REG_VENTRIX_MODE), c.reg4);
  EXPECT_EQ(RegisterWrites(sim, FPGA_REG_DA_RANGE), c.reg55);
  EXPECT_EQ(sim.FrontEnd().Differential(), c.differential);
}

INSTANTIATE_TEST_SUITE_P(
    Models, StartRegisterTest,
    ::testing::Values(
        // VENTRIX: bit 2 the wiring, bits 0 and 1 set for range 1 only.
        RegisterCase{"VENTRIX/USB", 0, 1, std::nullopt, {OTHER_BITS | 0x3}, {}, false},
        RegisterCase{"VENTRIX/USB", 1, 0, std::nullopt, {OTHER_BITS | 0x4}, {}, true},
        // The others: bit 1 of register 55 clear for range 0 only, from FPGA version 0x020218 on.
        RegisterCase{"nimbo/USB", 0, 0, std::nullopt, {}, {OTHER_BITS | 0x5}, false},
        RegisterCase{"nimbo/USB", 1, 2, std::nullopt, {}, {OTHER_BITS | 0x7}, true},
        RegisterCase{"nimbo/USB", 0, 1, 0x020218, {}, {OTHER_BITS | 0x7}, false},
        RegisterCase{"nimbo/USB", 0, 0, 0x020217, {}, {}, false},
        RegisterCase{"KV_TR-8/16B/HS", 1, 0, std::nullopt, {}, {OTHER_BITS | 0x5}, true}));

// Every preset runs in both modes and stops: the timers its card needs, and
// nothing of the run left on the card after Stop.
class EveryPresetTest : public TestRunTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryPresetTest, StartsAndStopsInBothModes) {
  simcard::SimCard& sim = StartWith(GetParam());
  TForm1& form = Form();
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "Automatik" : "Einzelwerte");
    ChooseMode(automatic);
    PressStart();
    EXPECT_TRUE(form.FRunning);
    EXPECT_TRUE(MessageBoxTexts().empty());
    const bool acquiring = automatic && form.FADChannelCount > 0;
    EXPECT_EQ(form.tmrAD->isActive(), !automatic);
    EXPECT_EQ(form.tmrAuto->isActive(), acquiring);
    EXPECT_EQ(sim.AcquisitionUnit().Running(), acquiring);
    EXPECT_EQ(form.tmrCT->isActive(), form.FCounterCount > 0);
    EXPECT_EQ(form.tmrTTL->isActive(), form.FTTLBitCount > 0);
    TickSingle();
    TickAutomatic();
    TickAutomatic();
    TickCounters();
    TickTTL();
    EXPECT_TRUE(form.FRunning);
    if (form.FADChannelCount > 0) {
      EXPECT_NE(Box(0), "-") << "values shown";
    }
    PressStop();
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(sim.AcquisitionUnit().Running());
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, EveryPresetTest,
                         ::testing::Values("nimbo/USB", "nimbo/USB Halvorsk", "VENTRIX/USB", "KV_TR-8/16B/HS",
                                           "ZE/Inkr6/USB"),
                         [](const ::testing::TestParamInfo<std::string>& preset) {
                           std::string name;
                           for (char c : preset.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_F(TestRunTest, ARegisterThatCannotBeReadIsNotWrittenBack) {
  simcard::SimCard& sim = StartWith("VENTRIX/USB");
  ChooseSingleValues();
  // The first register read of Start is register 4's.
  FailHostCommand(sim, cardlib::HC_READ_REGISTER, 1, simcard::FaultKind::Fail);
  PressStart();
  EXPECT_TRUE(RegisterWrites(sim, FPGA_REG_VENTRIX_MODE).empty());
  EXPECT_TRUE(Form().FRunning) << "the run goes on";
}

// The counter mode of each counter of the bit-per-counter layout: bit c of
// registers 64 (mode bit 0) and 65 (mode bit 1); an encoder counter leaves
// them and takes its interpolation field of register 74.
struct CounterCase {
  const char* preset;
  int counterMode;  // "Zählermodus"
  std::vector<int> modes;  // per counter; -1 an encoder counter
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.preset << " Zählermodus " << c.counterMode; }

class StartCounterTest : public TestRunTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(StartCounterTest, ConfiguresEveryCounterByExtensionModelAndCounterMode) {
  const CounterCase& c = GetParam();
  simcard::SimCard& sim = StartWith(c.preset);
  for (uint32_t reg : {64u, 65u, 74u}) sim.FpgaUnit().Write(reg, 0);
  ChooseSingleValues();
  Form().RadioGroup3->SetItemIndex(c.counterMode);
  ASSERT_EQ(Form().FCounterCount, static_cast<int32_t>(c.modes.size()));
  PressStart();

  const uint32_t a = sim.FpgaUnit().Read(64), b = sim.FpgaUnit().Read(65), interpolation = sim.FpgaUnit().Read(74);
  for (size_t i = 0; i < c.modes.size(); ++i) {
    SCOPED_TRACE("counter " + std::to_string(i));
    const int mode = static_cast<int>(((a >> i) & 1) | (((b >> i) & 1) << 1));
    const bool encoder = ((interpolation >> (2 * i)) & 3) != 0;
    if (c.modes[i] < 0) {
      EXPECT_TRUE(encoder);
    } else {
      EXPECT_FALSE(encoder);
      EXPECT_EQ(mode, c.modes[i]);
    }
  }
  EXPECT_TRUE(Form().tmrCT->isActive());
  EXPECT_EQ(Form().tmrCT->interval(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Models, StartCounterTest,
    ::testing::Values(
        // Hardware extension bit 15: mode 3 whatever "Zählermodus" says.
        CounterCase{"nimbo/USB", 1, {3, 3, 3}},
        // No encoder options: "Zählermodus" for every counter.
        CounterCase{"VENTRIX/USB", 1, {1, 1, 1, 1}}, CounterCase{"VENTRIX/USB", 0, {0, 0, 0, 0}},
        // An encoder model with its options: counters 1 to 5 are encoders.
        CounterCase{"ZE/Inkr6/USB", 1, {1, -1, -1, -1, -1}}));

TEST_F(TestRunTest, EachTTLBitTakesTheDirectionOfItsPortBox) {
  simcard::SimCard& sim = StartWith("nimbo/USB");  // 24 bits, one group
  ChooseSingleValues();
  Form().CheckBoxOf(33)->setChecked(false);
  Form().CheckBoxOf(34)->setChecked(true);
  Form().CheckBoxOf(35)->setChecked(true);
  PressStart();
  EXPECT_EQ(sim.CardProcessor()->Settings().ttlDirections, 0xFFFF00u) << "ports PB and PC outputs, PA inputs";
  EXPECT_TRUE(Form().tmrTTL->isActive());
  EXPECT_EQ(Form().tmrTTL->interval(), 100);
}

// A VENTRIX card with "16 Bit" has two converter units: the list holds unit
// A's channels, then unit B's numbered from 0 again.
TEST_F(TestRunTest, TwoConverterUnitsShareTheChannelsByInputWiring) {
  struct Case {
    int wiring;
    int32_t channels;
    uint32_t perUnit;
  };
  simcard::SimCard& sim = StartWith("VENTRIX/USB");
  ASSERT_TRUE(Form().rbtnADC16Bit->isChecked());
  for (const Case& c : {Case{0, 32, 16}, Case{1, 16, 8}}) {
    SCOPED_TRACE(c.wiring);
    ChooseAutomatic();
    Form().RadioGroup2->SetItemIndex(c.wiring);
    PressStart();
    EXPECT_EQ(Form().FADChannelCount, c.channels);
    const auto& list = sim.AcquisitionUnit().List();
    ASSERT_EQ(list.size(), 2 * c.perUnit);
    for (uint32_t i = 0; i < 2 * c.perUnit; ++i) {
      const bool unitB = i >= c.perUnit;
      EXPECT_EQ(list[i].descriptor[0], unitB ? i - c.perUnit : i) << i;
      EXPECT_EQ(list[i].input, unitB ? simcard::Acquisition::UNIT_B_FIRST_INPUT + i - c.perUnit : i) << i;
    }
    EXPECT_TRUE(sim.AcquisitionUnit().Running());
    PressStop();
  }
}

TEST_F(TestRunTest, TheRateTextIsReadLenientlyAndARateOutsideTheCardsIsRefused) {
  struct Case {
    const char* text;
    std::optional<uint32_t> rate;  // none: refused
  };
  const Case cases[] = {{"2000", 2000}, {"  500 Hz", 500}, {"$3E8", 1000}, {"", 1}, {"abc", 1},
                        {"-5", std::nullopt}, {"75000001", std::nullopt}};
  simcard::SimCard& sim = StartWith("KV_TR-8/16B/HS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const size_t boxes = MessageBoxTexts().size();
    ChooseAutomatic(QString::fromLatin1(c.text));
    PressStart();
    if (c.rate) {
      EXPECT_TRUE(Form().FRunning);
      EXPECT_EQ(Form().TestProg1.SampleRate, *c.rate);
      EXPECT_NEAR(sim.AcquisitionUnit().ScanRate(), *c.rate, *c.rate * 1e-6);
      EXPECT_EQ(MessageBoxTexts().size(), boxes);
      PressStop();
    } else {
      EXPECT_TRUE(Idle()) << "no run";
      ASSERT_EQ(MessageBoxTexts().size(), boxes + 1);
      EXPECT_EQ(MessageBoxTexts().back(), testprog::RateRefusedText(c.text));
      EXPECT_FALSE(sim.AcquisitionUnit().Running());
    }
  }
}

TEST_F(TestRunTest, ARunLocksTheWindowAndStopUnlocksIt) {
  StartWith("nimbo/USB");
  TForm1& form = Form();
  ASSERT_TRUE(form.TestProg1.TrimControlsEnabled);
  const bool portBoxes[] = {Enabled(form.CheckBoxOf(33)), Enabled(form.CheckBoxOf(34)), Enabled(form.CheckBoxOf(35)),
                            Enabled(form.CheckBoxOf(36))};
  for (bool automatic : {false, true}) {
    SCOPED_TRACE(automatic);
    ChooseMode(automatic);
    PressStart();
    EXPECT_TRUE(form.FRunning);
    EXPECT_FALSE(Enabled(form.Button1));
    EXPECT_TRUE(Enabled(form.Button2));
    EXPECT_FALSE(Enabled(form.Button38));
    EXPECT_FALSE(Enabled(form.RadioGroup1));
    EXPECT_FALSE(Enabled(form.btnBenchmarkADSingle));
    EXPECT_FALSE(Enabled(form.SaveADPoti));
    EXPECT_FALSE(Enabled(form.SaveDAAbgleich));
    for (int n = 33; n <= 36; ++n) EXPECT_FALSE(Enabled(form.CheckBoxOf(n))) << "port box " << n;
    EXPECT_EQ(form.tmrAD->isActive(), !automatic);
    EXPECT_EQ(form.tmrAuto->isActive(), automatic);

    PressStop();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Enabled(form.btnBenchmarkADSingle));
    EXPECT_TRUE(Enabled(form.SaveADPoti));
    EXPECT_TRUE(Enabled(form.SaveDAAbgleich));
    for (int n = 33; n <= 36; ++n) EXPECT_EQ(Enabled(form.CheckBoxOf(n)), portBoxes[n - 33]) << "port box " << n;
    EXPECT_FALSE(form.Timer5->isActive());
  }
}

TEST_F(TestRunTest, StopEndsTheCardsAcquisition) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  ChooseAutomatic();
  PressStart();
  ASSERT_TRUE(sim.AcquisitionUnit().Running());
  PressStop();
  EXPECT_FALSE(sim.AcquisitionUnit().Running());
  EXPECT_FALSE(sim.Stream().started);
}

// "Save" runs "Laden", which must never happen under a run: the mode switch
// gives the buttons back only when no run is active and the card allows it.
TEST_F(TestRunTest, TheModeSwitchEnablesTheRateAndTheSaveButtonsByModeAndRun) {
  StartWith("nimbo/USB");
  TForm1& form = Form();
  ChooseSingleValues();
  ChooseAutomatic();
  EXPECT_TRUE(Enabled(form.Edit33));
  EXPECT_TRUE(Enabled(form.Label41));
  EXPECT_TRUE(Enabled(form.CheckBox70));
  EXPECT_FALSE(Enabled(form.SaveADPoti));
  EXPECT_FALSE(Enabled(form.SaveDAAbgleich));

  PressStart();
  ChooseSingleValues();
  EXPECT_FALSE(Enabled(form.Edit33));
  EXPECT_FALSE(Enabled(form.SaveADPoti)) << "not under a run";
  EXPECT_FALSE(Enabled(form.SaveDAAbgleich));
  PressStop();
  ChooseAutomatic();
  ChooseSingleValues();
  EXPECT_TRUE(Enabled(form.SaveADPoti));
  EXPECT_TRUE(Enabled(form.SaveDAAbgleich));

  form.TestProg1.TrimControlsEnabled = false;  // a card that does not allow calibration
  form.SaveADPoti->setEnabled(false);
  ChooseAutomatic();
  ChooseSingleValues();
  EXPECT_FALSE(Enabled(form.SaveADPoti));
}

// An add or a start that fails drops the A/D part of the run and leaves
// nothing of it on the card; counters and TTL go on.
TEST_F(TestRunTest, AnAcquisitionTheCardDoesNotStartIsUndoneAndSaid) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  ChooseAutomatic();
  // Start's processor requests of the A/D vector: the stop, the clear, one add
  // per channel, ..., and the start last.
  int requests = 0;
  CountHostCommands(sim, cardlib::HC_AD, requests);
  PressStart();
  const auto startRequests = static_cast<uint32_t>(requests);
  ASSERT_EQ(form.FADChannelCount, 16);
  PressStop();

  struct Case {
    const char* what;
    uint32_t nth;
    simcard::FaultKind kind;
  };
  for (const Case& c : {Case{"first add", 3, simcard::FaultKind::Fail},
                        Case{"last add", 18, simcard::FaultKind::Fail},
                        Case{"start", startRequests, simcard::FaultKind::Fail}}) {
    SCOPED_TRACE(c.what);
    const size_t boxes = MessageBoxTexts().size();
    FailHostCommand(sim, cardlib::HC_AD, c.nth, c.kind);
    PressStart();
    ASSERT_EQ(MessageBoxTexts().size(), boxes + 1);
    EXPECT_EQ(MessageBoxTexts().back(), testprog::AD_NOT_STARTED_TEXT);
    EXPECT_EQ(form.FADChannelCount, 0);
    EXPECT_FALSE(form.tmrAuto->isActive());
    EXPECT_TRUE(form.tmrCT->isActive());
    EXPECT_TRUE(form.tmrTTL->isActive());
    EXPECT_FALSE(sim.AcquisitionUnit().Running());
    EXPECT_FALSE(sim.Stream().started);
    EXPECT_TRUE(sim.AcquisitionUnit().List().empty());
    EXPECT_EQ(Box(0), "-") << "the value boxes keep their mark";

    const std::string counter = form.CounterBox(1)->text().toStdString();
    Advance(1000, &TForm1::tmrCTTimer);
    EXPECT_NE(form.CounterBox(1)->text().toStdString(), counter) << "the counters go on";
    PressStop();
    EXPECT_TRUE(Idle());
  }
}

TEST_F(TestRunTest, ACardWithoutADInputsRunsItsCountersInAutomaticModeWithoutAMessage) {
  simcard::SimCard& sim = StartWith("ZE/Inkr6/USB");
  ChooseAutomatic();
  PressStart();
  EXPECT_TRUE(MessageBoxTexts().empty());
  EXPECT_TRUE(Form().FRunning);
  EXPECT_FALSE(Form().tmrAuto->isActive());
  EXPECT_TRUE(Form().tmrCT->isActive());
  EXPECT_FALSE(sim.Stream().started);
}

TEST_F(TestRunTest, WithoutASelectedCardStartDoesNothing) {
  StartUp();  // no card
  PressStart();
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(MessageBoxTexts().empty());
}

}  // namespace
}  // namespace testprog_test

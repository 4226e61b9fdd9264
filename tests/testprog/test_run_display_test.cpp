// What a test run shows against known simulated inputs: single values with
// their running means and bit patterns, the newest scan of the acquisition,
// D/A outputs set by the track bars and read back on the inputs they are
// wired to, counters counting, TTL inputs moving and outputs following their
// boxes; and failures that are shown as failures, never as values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardlib/ad_blocks.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/request_codes.h"
#include "simcard/analog_world.h"
#include "testprog/binary_window.h"
#include "testprog/channel_settings.h"
#include "testprog/test_run_fixture.h"

namespace testprog_test {
namespace {

using testprog::TForm1;

// On the nimbo card input 3 carries D/A output 0, fed back.
constexpr int LOOPED_BACK_INPUT = 3;

void SetConstant(simcard::SimCard& Sim, uint32_t Input, double Volts) {
  Sim.World().SetInput(Input, {simcard::WaveKind::Constant, Volts});
}

TEST_F(TestRunTest, ATrackBarsOutputReadsBackOnItsInputInBothModes) {
  StartWith("nimbo/USB");
  TForm1& form = Form();
  struct Case {
    bool automatic;
    int position;
    const char* label;
    const char* value;
  };
  for (const Case& c : {Case{false, 250, "-2.50", "-2.5000"}, Case{false, -750, "+7.50", "+7.5000"},
                        Case{true, 250, "-2.50", "-2.5000"}, Case{true, -750, "+7.50", "+7.5000"}}) {
    SCOPED_TRACE(std::string(c.automatic ? "automatic " : "single ") + c.label);
    form.TrackBarOf(1)->setValue(c.position);
    ChooseMode(c.automatic);
    PressStart();
    if (c.automatic) {
      TickAutomatic();  // writes the outputs
      TickAutomatic();  // reads scans converted since
    } else {
      TickSingle();
    }
    EXPECT_EQ(form.DATextOf(1)->text().toStdString(), Shown(c.label));
    EXPECT_EQ(Box(LOOPED_BACK_INPUT), Shown(c.value));
    PressStop();
  }
}

TEST_F(TestRunTest, WhileTheAcquisitionRunsATrackBarTakesEffectAtTheNextTick) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  ChooseAutomatic();
  PressStart();
  TickAutomatic();
  const std::string before = form.DATextOf(2)->text().toStdString();
  form.TrackBarOf(2)->setValue(-500);
  EXPECT_EQ(form.DATextOf(2)->text().toStdString(), before);
  EXPECT_EQ(sim.FrontEnd().DaCode(1), 0) << "the output waits for the tick";
  TickAutomatic();
  EXPECT_EQ(form.DATextOf(2)->text().toStdString(), Shown("+5.00"));
  EXPECT_NE(sim.FrontEnd().DaCode(1), 0);
}

// 0 V on the first tick after Start, 8 V from then on.
TEST_F(TestRunTest, SingleValuesShowTheirRunningMean) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  ChooseSingleValues();
  SetConstant(sim, 2, 0.0);
  PressStart();
  TickSingle();
  EXPECT_EQ(Box(2), Shown("+0.0000"));
  SetConstant(sim, 2, 8.0);
  std::vector<std::string> shown;
  for (int i = 0; i < 3; ++i) {
    TickSingle();
    shown.push_back(Box(2));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{Shown("+4.0000"), Shown("+6.0000"), Shown("+7.0000")}));
  EXPECT_EQ(Form().TestProg1.ADAverage[CARD].TickCount, 4);

  // A new run starts its means afresh.
  PressStop();
  PressStart();
  TickSingle();
  EXPECT_EQ(Box(2), Shown("+8.0000"));
}

TEST_F(TestRunTest, ShowBinaryShowsTheCodeAndItsBitPattern) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  testprog::TBinary binary;
  TForm1& form = Form();
  struct Case {
    double volts;
    const char* hex;
    const char* pattern;
  };
  const Case cases[] = {{0.0, "00000000", "00000 00-00-0001 00000000 000"},
                        {-1 / 52428.8, "FFFFFFFF", "00000 00-00-0000 11111111 111"},
                        {10.0, "0007FFFF", "00000 00-00-0001 11111111 111"}};
  ChooseSingleValues();
  form.chkShowBinary->setChecked(true);
  PressStart();
  EXPECT_TRUE(binary.isVisible());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    SetConstant(sim, 2, c.volts);
    TickSingle();
    EXPECT_EQ(Box(2), c.hex);
    EXPECT_EQ(binary.Label[3]->text().toStdString(), c.pattern);
  }
  PressStop();
  EXPECT_TRUE(binary.isVisible()) << "Stop leaves the bit patterns";

  // Automatic mode hides the window and shows values with their patterns.
  ChooseAutomatic();
  PressStart();
  EXPECT_FALSE(binary.isVisible());
  TickAutomatic();
  EXPECT_EQ(Box(2), Shown("+10.0000"));
  EXPECT_EQ(binary.Label[3]->text().toStdString(), "00000 00-00-0001 11111111 111");
}

// The tick reads at most 2048 scans and shows the newest of them; the rest
// waits for the next tick. Fewer than two scans show nothing.
TEST_F(TestRunTest, TheAutomaticTickReadsAtMost2048ScansAndShowsTheNewest) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  ChooseAutomatic(QStringLiteral("1000"));
  PressStart();
  Advance(1, &TForm1::tmrAutoTimer);
  EXPECT_EQ(Box(0), "-") << "fewer than two scans";
  EXPECT_TRUE(form.FDAChanged) << "and the outputs wait too";

  SetConstant(sim, 2, -4.25);
  clock_.AdvanceMilliseconds(5000);
  cardlib::TADStatus status;
  cardlib::GetADStatus(status, CARD);
  ASSERT_GE(status.ScansAvailable, 4990);
  form.tmrAutoTimer();
  cardlib::GetADStatus(status, CARD);
  EXPECT_GE(status.ScansAvailable, 4990 - 2048);
  EXPECT_LE(status.ScansAvailable, 5010 - 2048);
  EXPECT_EQ(Box(2), Shown("-4.2500"));
  EXPECT_FALSE(form.FDAChanged);
}

TEST_F(TestRunTest, ABlockReadThatBringsNoScanShowsNothing) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  ChooseAutomatic();
  PressStart();
  sim.FailRequest(cardlib::IOCTL_RQ4_EP6_FIFO_READ, 170);
  TickAutomatic();
  EXPECT_EQ(Box(0), "-");
  EXPECT_TRUE(Form().FRunning) << "the next tick tries again";
  TickAutomatic();
  EXPECT_NE(Box(0), "-");
}

TEST_F(TestRunTest, TheChannelSettingsChangeWhatAChannelReads) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  testprog::TChannelSettings dialog;
  testprog::TBinary binary;
  TForm1& form = Form();
  SetConstant(sim, 2, 0.625);  // 32768 codes, 65536 at twice the gain
  ChooseSingleValues();
  form.chkShowBinary->setChecked(true);
  PressStart();
  TickSingle();
  const std::string plain = Box(2);
  PressStop();

  // Gain x2 on channel 2: the converter's code doubles, the shown value stays.
  WhileModal modal(dialog, [&] {
    dialog.ComboBox1->setCurrentIndex(1);
    dialog.Button1->click();
  });
  form.Button[7]->click();
  ASSERT_EQ(modal.Shown(), 1);
  PressStart();
  TickSingle();
  EXPECT_EQ(std::stoul(Box(2), nullptr, 16), 2 * std::stoul(plain, nullptr, 16));
  PressStop();
  form.chkShowBinary->setChecked(false);
  PressStart();
  TickSingle();
  EXPECT_EQ(Box(2), Shown("+0.6250"));
}

TEST_F(TestRunTest, CountersCount) {
  StartWith("KV_TR-8/16B/HS");  // counters 0, 1, 3 count pulses
  TForm1& form = Form();
  ChooseSingleValues();
  PressStart();
  TickCounters();
  const std::string first = form.CounterBox(1)->text().toStdString();
  TickCounters();
  const std::string second = form.CounterBox(1)->text().toStdString();
  ASSERT_EQ(first.size(), 9u);
  EXPECT_EQ(first[0], '+');
  EXPECT_GT(std::stoul(second.substr(1), nullptr, 16), std::stoul(first.substr(1), nullptr, 16));
}

// A loopback plug joins port A with C and B with D: the output ports'
// bits, set from their boxes, come back on the input boxes of the others.
class TTLLoopbackTest : public TestRunTest {
 protected:
  void CheckLoopback(const std::vector<int>& OutputPorts) {
    simcard::SimCard& sim = *sim_;
    sim.World().SetTtlLoopback(true);
    sim.World().SetTtlInputs({0, 0});
    TForm1& form = Form();
    for (int p = 0; p < 4; ++p) form.CheckBoxOf(33 + p)->setChecked(false);
    for (int p : OutputPorts) form.CheckBoxOf(33 + p)->setChecked(true);
    ChooseSingleValues();
    PressStart();
    const uint32_t pattern = 0xA5C3;
    for (int bit = 0; bit < 16; ++bit) form.CheckBoxOf(bit + 37)->setChecked(((pattern >> bit) & 1) != 0);
    TickTTL();  // writes the outputs
    TickTTL();  // reads them back
    for (int p : OutputPorts) {
      for (int i = 0; i < 8; ++i) {
        const int bit = 8 * p + i;
        EXPECT_EQ(form.CheckBoxOf((bit ^ 16) + 1)->isChecked(), ((pattern >> bit) & 1) != 0) << "bit " << bit;
      }
    }
  }
  simcard::SimCard* sim_ = nullptr;
};

TEST_F(TTLLoopbackTest, TwoGroups) {
  sim_ = &StartWith("VENTRIX/USB");
  CheckLoopback({0, 1});
}

TEST_F(TTLLoopbackTest, OneGroup) {
  sim_ = &StartWith("nimbo/USB");
  CheckLoopback({0});
}

// One write per output port with all its bits, the input ports' bits written
// back as they were read.
TEST_F(TestRunTest, EachOutputPortIsWrittenOnceATickWithAllItsBits) {
  simcard::SimCard& sim = StartWith("nimbo/USB");  // 24 bits in one group
  sim.World().SetTtlInputs({0x00AA00, 0});
  TForm1& form = Form();
  for (int p = 0; p < 4; ++p) form.CheckBoxOf(33 + p)->setChecked(p != 1);  // PA, PC out; PB in
  for (int bit = 0; bit < 32; ++bit) form.CheckBoxOf(bit + 37)->setChecked(bit % 3 == 0);
  ChooseSingleValues();
  PressStart();
  int writes = 0;
  CountHostCommands(sim, cardlib::HC_WRITE_TTL, writes);
  TickTTL();
  EXPECT_EQ(writes, 2);
  uint32_t wanted = 0;
  for (int bit = 0; bit < 24; ++bit) wanted |= (bit % 3 == 0 ? 1u : 0u) << bit;
  const uint32_t outputs = sim.CardProcessor()->Settings().ttlOutputs;
  EXPECT_EQ(outputs & 0xFF00FF, wanted & 0xFF00FF) << "ports A and C";
  EXPECT_EQ(outputs & 0x00FF00, 0x00AA00u) << "port B as it was read";
}

TEST_F(TestRunTest, APortDirectionBoxSwitchesItsBitsBoxesBetweenInputAndOutput) {
  StartWith("KV_TR-8/16B/HS");  // 16 bits
  TForm1& form = Form();
  form.CheckBoxOf(34)->setChecked(true);
  form.CheckBoxOf(34)->setChecked(false);
  for (int n = 9; n <= 16; ++n) EXPECT_TRUE(testprog::Enabled(form.CheckBoxOf(n))) << n;
  for (int n = 45; n <= 52; ++n) EXPECT_FALSE(testprog::Enabled(form.CheckBoxOf(n))) << n;
  form.CheckBoxOf(36)->setChecked(true);  // a port the card does not have: its boxes follow all the same
  for (int n = 25; n <= 32; ++n) EXPECT_FALSE(testprog::Enabled(form.CheckBoxOf(n))) << n;
  for (int n = 61; n <= 68; ++n) EXPECT_TRUE(testprog::Enabled(form.CheckBoxOf(n))) << n;
}

TEST_F(TestRunTest, AConversionThatFailsShowsAFailureAndStaysOutOfTheMean) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  ChooseSingleValues();
  SetConstant(sim, 0, 2.0);
  PressStart();
  // The first tick's first conversion brings no code.
  FailHostCommand(sim, cardlib::HC_AD_SINGLE, 1, simcard::FaultKind::Fail);
  TickSingle();
  EXPECT_EQ(Box(0), testprog::CONVERSION_FAILED_TEXT);
  EXPECT_EQ(Box(2), Shown("+0.5000")) << "the other channels go on";
  SetConstant(sim, 0, 4.0);
  TickSingle();
  EXPECT_EQ(Box(0), Shown("+4.0000")) << "the mean starts at the first value that came";
}

TEST_F(TestRunTest, AFailedDAWriteShowsNoNewVoltageAndIsTriedAgain) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  ChooseSingleValues();
  PressStart();
  ASSERT_EQ(form.DATextOf(1)->text().toStdString(), Shown("+0.00"));
  FailHostCommand(sim, cardlib::HC_WRITE_DA, 1, simcard::FaultKind::Fail);
  form.TrackBarOf(1)->setValue(-300);
  EXPECT_EQ(form.DATextOf(1)->text().toStdString(), Shown("+0.00"));
  PressStop();

  ChooseAutomatic();
  PressStart();
  FailHostCommand(sim, cardlib::HC_WRITE_DA, 1, simcard::FaultKind::Fail);
  TickAutomatic();
  EXPECT_EQ(form.DATextOf(1)->text().toStdString(), Shown("+0.00")) << "the failed channel";
  EXPECT_TRUE(form.FDAChanged);
  TickAutomatic();
  EXPECT_EQ(form.DATextOf(1)->text().toStdString(), Shown("+3.00"));
  EXPECT_FALSE(form.FDAChanged);
}

TEST_F(TestRunTest, AFailedTTLReadLeavesTheInputsAndBuildsNoOutputWord) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  form.CheckBoxOf(33)->setChecked(true);
  ChooseSingleValues();
  PressStart();
  TickTTL();
  std::vector<bool> inputs;
  for (int n = 1; n <= 24; ++n) inputs.push_back(form.CheckBoxOf(n)->isChecked());
  int writes = 0;
  CountHostCommands(sim, cardlib::HC_WRITE_TTL, writes);
  FailHostCommand(sim, cardlib::HC_READ_TTL, 1, simcard::FaultKind::Fail);
  sim.World().SetTtlInputs({~sim.World().TtlInputLevels(clock_.NowNanoseconds()), 0});
  TickTTL();
  for (int n = 1; n <= 24; ++n) EXPECT_EQ(form.CheckBoxOf(n)->isChecked(), inputs[static_cast<size_t>(n - 1)]) << n;
  EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace testprog_test

// The D/A trim calibration on simulated cards: the trim words of register 40
// and their limits, the DAC shown, DAC A's trims in the potentiometer words,
// and "Save" of DAC A's trims and their copies into the card's flash.

#include <gtest/gtest.h>

#include "testprog/calibration_fixture.h"
#include "testprog/calibration_rules.h"

namespace testprog_test {
namespace {

using testprog::Enabled;
using testprog::TForm1;

// DAC A: fine gain 10, offset 100, and copies equal to them.
const TFlashBytes DAC_A_IN_STEP{{3584, 10}, {3585, 100}, {3586, 10}, {3587, 100}};

class DATrimCalibrationTest : public CalibrationTest {
 protected:
  // Trim T of DAC A held at Value and shown.
  void HoldTrim(size_t T, int32_t Value) {
    Trim(0, T).Current = Value;
    (T == 0 ? Form().FineGainDAC : Form().OffsetDAC)->setText(QString::number(Value));
  }
  std::vector<int32_t> AllCurrents() {
    std::vector<int32_t> values;
    for (size_t d = 0; d < 4; ++d) {
      for (size_t t = 0; t < 4; ++t) values.push_back(Trim(d, t).Current);
    }
    return values;
  }
};

TEST_F(DATrimCalibrationTest, AStepSendsItsTrimWordWithinTheLimits) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  struct Case {
    const char* name;
    size_t trim;
    int32_t start;
    QPushButton* button;
    int32_t want;
    std::vector<uint32_t> words;
  };
  const Case cases[] = {
      {"fine gain 31 +", 0, 31, form.FineGainDAC_Up, 32, {0x240020}},
      {"fine gain 32 +", 0, 32, form.FineGainDAC_Up, 32, {}},
      {"fine gain 4 +", 0, 4, form.FineGainDAC_Up, 5, {0x240005}},
      {"fine gain 0 -", 0, 0, form.FineGainDAC_Down, 0, {}},
      {"fine gain 100 -", 0, 100, form.FineGainDAC_Down, 99, {0x240063}},
      {"offset 199 +", 1, 199, form.OffsetDAC_Up, 200, {0x2C00C8}},
      {"offset 255 +", 1, 255, form.OffsetDAC_Up, 255, {}},
      {"offset 0 -", 1, 0, form.OffsetDAC_Down, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HoldTrim(c.trim, c.start);
    sim.FpgaUnit().ClearWrites();
    c.button->click();
    EXPECT_EQ(Trim(0, c.trim).Current, c.want);
    EXPECT_EQ((c.trim == 0 ? form.FineGainDAC : form.OffsetDAC)->text(), QString::number(c.want));
    EXPECT_EQ(RegisterWrites(sim, testprog::FPGA_REG_DAC_TRIM), c.words);
    EXPECT_EQ(sim.FrontEnd().DaTrim(static_cast<uint32_t>(c.trim)), c.want);
  }
}

// DAC A's fine gain travels in the upper half of potentiometer word 0 too,
// which goes first.
TEST_F(DATrimCalibrationTest, AStepOfDACAWritesThePotentiometerWordFirst) {
  simcard::SimCard& sim = StartWith("nimbo/USB", {{3729, 10}, {3584, 10}});
  Form().FineGainDAC_Up->click();
  const std::vector<simcard::Fpga::RegisterWrite> want{{testprog::FPGA_REG_POTI_WORD, 0x0A | (11 << 10)},
                                                       {testprog::FPGA_REG_DAC_TRIM, 0x24000B}};
  EXPECT_EQ(std::vector<simcard::Fpga::RegisterWrite>(sim.FpgaUnit().Writes().begin(), sim.FpgaUnit().Writes().end()),
            want);
}

TEST_F(DATrimCalibrationTest, WithAllDACsChosenTheStepsDoNothing) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  const std::vector<int32_t> before = AllCurrents();
  const QString gain = form.FineGainDAC->text();
  const QString offset = form.OffsetDAC->text();

  Choose(form.ComboBox3, 4);
  for (QPushButton* b : {form.FineGainDAC_Up, form.FineGainDAC_Down, form.OffsetDAC_Up, form.OffsetDAC_Down}) b->click();
  EXPECT_EQ(AllCurrents(), before);
  EXPECT_EQ(form.FineGainDAC->text(), gain);
  EXPECT_EQ(form.OffsetDAC->text(), offset);
  EXPECT_TRUE(sim.FpgaUnit().Writes().empty());
}

// Another DAC's trims are stepped and sent, not saved: "Save" writes DAC A's.
TEST_F(DATrimCalibrationTest, DACCIsSteppedAndShownButNotSaved) {
  TFlashBytes flash = DAC_A_IN_STEP;
  flash.insert(flash.end(), {{3592, 50}, {3593, 60}});
  simcard::SimCard& sim = StartWith("nimbo/USB", flash);
  TForm1& form = Form();

  Choose(form.ComboBox3, 2);
  EXPECT_EQ(form.FineGainDAC->text(), "50");
  EXPECT_EQ(form.OffsetDAC->text(), "60");
  form.OffsetDAC_Up->click();
  EXPECT_EQ(Trim(2, 1).Current, 61);
  EXPECT_EQ(form.OffsetDAC->text(), "61");
  EXPECT_EQ(RegisterWrites(sim, testprog::FPGA_REG_DAC_TRIM), (std::vector<uint32_t>{0x2C003D}));
  EXPECT_TRUE(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD).empty());

  CountFlashWrites(sim);
  form.SaveDAAbgleich->click();
  EXPECT_EQ(flashWrites_, 0);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3593), 60);
  EXPECT_EQ(Trim(2, 1).Stored, 60);
}

// Fine gain 12 (stored 10), offset 100 unchanged: 12 goes to 3584 and to its
// copy at 3586. "Start", "Beenden" and "Laden" are off while the flash is
// written and get back the states they had.
TEST_F(DATrimCalibrationTest, SaveWritesDACAAndTheCopiesThatDiffer) {
  simcard::SimCard& sim = StartWith("nimbo/USB", DAC_A_IN_STEP);
  TForm1& form = Form();
  form.FineGainDAC_Up->click();
  form.FineGainDAC_Up->click();
  form.tmrCT->start(100);
  // As during a run: "Start" and "Laden" off, "Beenden" on.
  for (QPushButton* b : {form.Button1, form.Button38, form.btnBenchmarkADSingle}) b->setEnabled(false);
  bool timerActiveAtWrite = false;
  bool buttonEnabledAtWrite = false;
  ObserveFlashWrites(sim, [&] {
    timerActiveAtWrite = timerActiveAtWrite || form.tmrCT->isActive();
    for (QPushButton* b : {form.Button1, form.Button3, form.Button38}) buttonEnabledAtWrite = buttonEnabledAtWrite || Enabled(b);
  });
  CountFlashWrites(sim);

  form.SaveDAAbgleich->click();
  EXPECT_EQ(flashWrites_, 2);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3584), 12);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3585), 100);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3586), 12);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3587), 100);
  for (size_t t = 0; t < 4; ++t) EXPECT_EQ(Trim(0, t).Stored, Trim(0, t).Current) << t;
  EXPECT_EQ(Trim(0, 2).Current, 12);
  EXPECT_FALSE(timerActiveAtWrite);
  EXPECT_FALSE(buttonEnabledAtWrite);
  EXPECT_TRUE(form.tmrCT->isActive());
  EXPECT_FALSE(Enabled(form.Button1));
  EXPECT_FALSE(Enabled(form.Button38));
  EXPECT_TRUE(Enabled(form.Button3));
  EXPECT_FALSE(Enabled(form.btnBenchmarkADSingle)) << "it follows \"Start\"";
  EXPECT_TRUE(windows_.MessageBoxes().empty());
}

// The card's own copies differ from its fine gain and offset (10, 100 and
// 11, 101): a save with nothing stepped makes them equal.
TEST_F(DATrimCalibrationTest, SaveRightAfterTheSelectionWritesCopiesThatDiffer) {
  simcard::SimCard& sim = StartWith("nimbo/USB", {{3584, 10}, {3585, 100}, {3586, 11}, {3587, 101}});
  ASSERT_NE(Trim(0, 2).Stored, Trim(0, 0).Stored);
  const std::vector<uint8_t> before = FlashBlock(sim);
  CountFlashWrites(sim);

  Form().SaveDAAbgleich->click();
  std::vector<uint8_t> expected = before;
  expected[3586] = before[3584];
  expected[3587] = before[3585];
  EXPECT_EQ(FlashBlock(sim), expected);
  EXPECT_EQ(flashWrites_, 2);
}

TEST_F(DATrimCalibrationTest, SaveRunsLadenFirstWhenAReloadIsNeeded) {
  simcard::SimCard& sim = StartWith("nimbo/USB", DAC_A_IN_STEP);
  Form().TestProg1.ReloadNeeded = 1;
  Form().OffsetDAC_Down->click();
  std::vector<uint16_t> reloadNeededAtWrite;
  ObserveFlashWrites(sim, [&] { reloadNeededAtWrite.push_back(Form().TestProg1.ReloadNeeded); });

  Form().SaveDAAbgleich->click();
  EXPECT_EQ(reloadNeededAtWrite, (std::vector<uint16_t>{0, 0}));
  EXPECT_FALSE(ProcessorRunning(CARD));
  EXPECT_EQ(sim.FlashUnit().ReadByte(3585), 99);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3587), 99);
}

// The fine gain's own byte does not reach the flash, its copy does: the save
// says so, the fine gain is not taken as stored, the next save writes it, and
// a new selection shows what the flash holds.
TEST_F(DATrimCalibrationTest, AFailedWriteIsReportedAndNotTakenAsStored) {
  simcard::SimCard& sim = StartWith("nimbo/USB", DAC_A_IN_STEP);
  TForm1& form = Form();
  form.FineGainDAC_Up->click();
  sim.FailFlashWrites(simcard::FailureMode::Once);

  form.SaveDAAbgleich->click();
  EXPECT_EQ(MessageBoxTexts(), (std::vector<std::string>{"Fehler: D/A-Abgleich von Karte 0 nicht gespeichert"}));
  EXPECT_EQ(sim.FlashUnit().ReadByte(3584), 10);
  EXPECT_EQ(Trim(0, 0).Stored, 10);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3586), 11);
  EXPECT_EQ(Trim(0, 2).Stored, 11);
  form.RadioGroup1Click();
  EXPECT_EQ(form.FineGainDAC->text(), "10");
  EXPECT_EQ(Trim(0, 2).Current, 11);

  form.FineGainDAC_Up->click();
  form.SaveDAAbgleich->click();
  EXPECT_EQ(MessageBoxTexts().size(), 1u);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3584), 11);
  EXPECT_EQ(Trim(0, 0).Stored, 11);
  form.RadioGroup1Click();
  EXPECT_EQ(form.FineGainDAC->text(), "11");
}

}  // namespace
}  // namespace testprog_test

// The A/D potentiometer calibration on simulated cards: the potentiometer
// words of register 31, steps and their limits, the unit shown, "Reset",
// "Default", and "Save" into the card's flash with the timers paused, "Laden"
// first when needed, and a write the flash did not take.

#include <gtest/gtest.h>

#include <optional>

#include "testprog/calibration_fixture.h"
#include "testprog/calibration_rules.h"
#include "testprog/timer_pause.h"

namespace testprog_test {
namespace {

using testprog::Enabled;
using testprog::TForm1;

// Unit A's potentiometers 10, 20, 30, 40 and DAC A's trims 1, 2, 3, 4.
const TFlashBytes SMALL_VALUES{{3729, 10}, {3731, 20}, {3733, 30}, {3735, 40},
                               {3584, 1},  {3585, 2},  {3586, 3},  {3587, 4}};
const std::array<uint32_t, 4> SMALL_VALUE_WORDS{0x40A, 0x40914, 0x80E1E, 0xC1328};

class PotiCalibrationTest : public CalibrationTest {
 protected:
  // Potentiometer K of unit A held at Value and shown, its words sent.
  void HoldPoti(size_t K, int32_t Value) {
    Poti(0, K).Current = Value;
    PotiEdit(K)->setText(QString::number(Value));
  }
  QLineEdit* PotiEdit(size_t K) {
    TForm1& form = Form();
    return std::array<QLineEdit*, 4>{form.ADPoti0Value, form.ADPoti1Value, form.ADPoti2Value, form.ADPoti3Value}[K];
  }
  std::vector<int32_t> Currents(size_t Unit) {
    std::vector<int32_t> values;
    for (size_t k = 0; k < 4; ++k) values.push_back(Poti(Unit, k).Current);
    return values;
  }
  std::vector<QString> EditTexts() {
    std::vector<QString> texts;
    for (size_t k = 0; k < 4; ++k) texts.push_back(PotiEdit(k)->text());
    return texts;
  }
};

TEST_F(PotiCalibrationTest, TheWordsCarryUnitAAndDACATrimsAndOnlyChangedOnesAreWritten) {
  simcard::SimCard& sim = StartWith("nimbo/USB", SMALL_VALUES);
  // The card's selection left the card and its last words in step.
  EXPECT_EQ(Form().TestProg1.PotiWordCache[CARD], SMALL_VALUE_WORDS);

  Form().TestProg1.ForgetPotiWords(CARD);
  Form().ADPoti0ValueChange();
  EXPECT_EQ(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD),
            std::vector<uint32_t>(SMALL_VALUE_WORDS.begin(), SMALL_VALUE_WORDS.end()));
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(sim.FrontEnd().Potentiometer(k), 10 * (k + 1)) << k;
    EXPECT_EQ(sim.FrontEnd().DaTrim(k), k + 1) << k;
  }

  // Nothing changed: nothing is written.
  sim.FpgaUnit().ClearWrites();
  Form().ADPoti0ValueChange();
  EXPECT_TRUE(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD).empty());
}

// The six edits take no typing: what they show is what "Save" writes.
TEST_F(PotiCalibrationTest, TheCalibrationEditsShowWhatSaveWrites) {
  simcard::SimCard& sim = StartWith("nimbo/USB", SMALL_VALUES);
  TForm1& form = Form();
  form.ADPoti0Up->click();
  form.OffsetDAC_Down->click();
  const std::vector<QLineEdit*> edits{form.ADPoti0Value, form.ADPoti3Value, form.FineGainDAC, form.OffsetDAC};
  std::vector<QString> shown;
  for (QLineEdit* edit : edits) {
    ASSERT_TRUE(Enabled(edit));
    shown.push_back(edit->text());
    Type(edit, QStringLiteral("999"));
  }
  for (size_t i = 0; i < edits.size(); ++i) EXPECT_EQ(edits[i]->text(), shown[i]) << i;

  form.SaveADPoti->click();
  form.SaveDAAbgleich->click();
  EXPECT_EQ(QString::number(sim.FlashUnit().ReadByte(3729)), shown[0]);
  EXPECT_EQ(QString::number(sim.FlashUnit().ReadByte(3735)), shown[1]);
  EXPECT_EQ(QString::number(sim.FlashUnit().ReadByte(3584)), shown[2]);
  EXPECT_EQ(QString::number(sim.FlashUnit().ReadByte(3585)), shown[3]);
}

// Each card is sent its own words once it is opened: a first word of all
// zeros too, and all of them to a card whose values the page shows as it
// showed those of the card before, so that no edit changes.
TEST_F(PotiCalibrationTest, EveryOpenedCardIsSentAllItsWordsOnce) {
  // Two cards with the same values in their flash, whose potentiometers were
  // moved off them.
  std::vector<simcard::SimCard*> cards;
  for (const char* preset : {"nimbo/USB", "nimbo/USB Halvorsk"}) {
    simcard::SimCard& sim = PlugPreset(preset);
    TFlashBytes values = SMALL_VALUES;
    values.push_back({3729, 0});
    values.push_back({3584, 0});
    for (const auto& [offset, byte] : values) sim.FlashUnit().WriteByte(offset, byte);
    for (uint32_t k = 0; k < 4; ++k) sim.FrontEnd().SetPotentiometer(k, 7);
    cards.push_back(&sim);
  }
  StartUp();
  ASSERT_EQ(ListEntries().size(), 2u);
  for (int card = 0; card < 2; ++card) {
    for (uint32_t k = 0; k < 4; ++k) {
      EXPECT_EQ(cards[static_cast<size_t>(card)]->FrontEnd().Potentiometer(k),
                Form().FADPoti[static_cast<size_t>(card)][0][k].Current)
          << "card " << card << " potentiometer " << k;
    }
  }
  EXPECT_EQ(cards[0]->FrontEnd().Potentiometer(0), 0);
}

// "Laden" reopens the card: the next change sends all four words, not only
// the one that changed.
TEST_F(PotiCalibrationTest, AfterLadenTheNextChangeSendsAllWords) {
  simcard::SimCard& sim = StartWith("nimbo/USB", SMALL_VALUES);
  TForm1& form = Form();
  for (uint32_t k = 0; k < 4; ++k) sim.FrontEnd().SetPotentiometer(k, 7);
  form.Button38->click();
  ASSERT_EQ(OpenCount(CARD), 1);
  sim.FpgaUnit().ClearWrites();

  form.ADPoti2Up->click();
  EXPECT_EQ(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD), (std::vector<uint32_t>{0x40A, 0x40914, 0x80E1F, 0xC1328}));
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(sim.FrontEnd().Potentiometer(k), Poti(0, k).Current) << k;

  // From then on only the changed word again.
  sim.FpgaUnit().ClearWrites();
  form.ADPoti2Up->click();
  EXPECT_EQ(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD), (std::vector<uint32_t>{0x80E20}));
}

TEST_F(PotiCalibrationTest, ACardsSelectionSendsOnlyWordsWithItsOwnTrims) {
  // The words carry DAC A's trims: none may go out with the trims of no card.
  simcard::SimCard& sim = PlugPreset("nimbo/USB");
  for (const auto& [offset, byte] : SMALL_VALUES) sim.FlashUnit().WriteByte(offset, byte);
  StartUp();
  const std::vector<uint32_t> words = RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD);
  ASSERT_FALSE(words.empty());
  for (const uint32_t word : words) {
    const uint32_t k = (word >> 8) & 3;
    EXPECT_EQ((word >> 10) & 0xFF, k + 1) << std::hex << word;
  }
}

TEST_F(PotiCalibrationTest, AStepWritesItsOwnWordAndSendsTheValue) {
  simcard::SimCard& sim = StartWith("nimbo/USB", SMALL_VALUES);
  TForm1& form = Form();

  form.ADPoti2Up->click();
  EXPECT_EQ(Poti(0, 2).Current, 31);
  EXPECT_EQ(form.ADPoti2Value->text(), "31");
  EXPECT_EQ(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD), (std::vector<uint32_t>{0x80E1F}));
  EXPECT_EQ(sim.FrontEnd().Potentiometer(2), 31);

  sim.FpgaUnit().ClearWrites();
  form.ADPoti0Down->click();
  EXPECT_EQ(Poti(0, 0).Current, 9);
  EXPECT_EQ(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD), (std::vector<uint32_t>{0x409}));
}

// The words carry unit A only; the request carries no unit.
TEST_F(PotiCalibrationTest, AStepOnUnitBWritesNoWordButSendsItsValue) {
  simcard::SimCard& sim = StartWith("VENTRIX/USB", {{3739, 50}});
  TForm1& form = Form();
  ASSERT_TRUE(Enabled(form.cbbADCConverter));
  const std::vector<int32_t> unitA = Currents(0);

  Choose(form.cbbADCConverter, 1);
  EXPECT_EQ(form.ADPoti1Value->text(), "50");
  form.ADPoti1Up->click();
  EXPECT_EQ(Poti(1, 1).Current, 51);
  EXPECT_EQ(form.ADPoti1Value->text(), "51");
  EXPECT_TRUE(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD).empty());
  EXPECT_EQ(sim.FrontEnd().Potentiometer(1), 51);
  EXPECT_EQ(Currents(0), unitA);

  Choose(form.cbbADCConverter, 0);
  EXPECT_EQ(form.ADPoti1Value->text(), QString::number(unitA[1]));
}

// At a limit the value stays and no word changes, but the value is sent again.
TEST_F(PotiCalibrationTest, AStepAtALimitKeepsTheValueAndStillSendsIt) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  struct Case {
    size_t k;
    int32_t value;
    QPushButton* button;
  };
  const Case cases[] = {{1, 255, form.ADPoti1Up}, {3, 0, form.ADPoti3Down}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    HoldPoti(c.k, c.value);
    sim.FrontEnd().SetPotentiometer(static_cast<uint32_t>(c.k), 7);
    sim.FpgaUnit().ClearWrites();
    c.button->click();
    EXPECT_EQ(Poti(0, c.k).Current, c.value);
    EXPECT_EQ(PotiEdit(c.k)->text(), QString::number(c.value));
    EXPECT_TRUE(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD).empty());
    EXPECT_EQ(sim.FrontEnd().Potentiometer(static_cast<uint32_t>(c.k)), c.value);
  }
}

// A stored 200 comes back as -56 for potentiometers 0 and 1: below the lower
// limit, so only "+" moves it, and "Save" writes its low byte.
TEST_F(PotiCalibrationTest, ResetSignExtendsPotentiometers0And1AndSaveWritesTheirLowBytes) {
  simcard::SimCard& sim = StartWith("nimbo/USB", {{3729, 200}, {3731, 200}, {3733, 200}, {3735, 127}, {3584, 1}});
  TForm1& form = Form();
  form.ADPoti2Up->click();
  form.ADPoti3Down->click();

  form.ResetADPoti->click();
  EXPECT_EQ(Currents(0), (std::vector<int32_t>{-56, -56, 200, 127}));
  EXPECT_EQ(EditTexts(), (std::vector<QString>{"-56", "-56", "200", "127"}));

  form.ADPoti0Down->click();
  EXPECT_EQ(Poti(0, 0).Current, -56);
  sim.FpgaUnit().ClearWrites();
  form.ADPoti0Up->click();
  EXPECT_EQ(Poti(0, 0).Current, -55);
  EXPECT_EQ(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD), (std::vector<uint32_t>{0x4C9}));  // 201 and trim 1

  CountFlashWrites(sim);
  form.SaveADPoti->click();
  EXPECT_EQ(flashWrites_, 2);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3729), 201);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3731), 200);
  EXPECT_EQ(Poti(0, 0).Stored, -55);
  EXPECT_EQ(Poti(0, 1).Stored, -56);
  EXPECT_TRUE(windows_.MessageBoxes().empty());
}

// Each potentiometer of units A and B stepped once: its low byte, and nothing
// else, changes in the flash, at the place the card's information block has
// for it.
TEST_F(PotiCalibrationTest, SaveWritesTheChangedLowBytesOfBothUnitsAndWaits) {
  simcard::SimCard& sim = StartWith("VENTRIX/USB");
  TForm1& form = Form();
  const std::vector<uint8_t> before = FlashBlock(sim);
  const uint16_t lowBytes[2][4] = {{3729, 3731, 3733, 3735}, {3737, 3739, 3741, 3743}};
  const std::array<QPushButton*, 4> ups{form.ADPoti0Up, form.ADPoti1Up, form.ADPoti2Up, form.ADPoti3Up};
  const std::array<QPushButton*, 4> downs{form.ADPoti0Down, form.ADPoti1Down, form.ADPoti2Down, form.ADPoti3Down};
  std::vector<uint8_t> expected = before;
  for (size_t unit = 0; unit < 2; ++unit) {
    Choose(form.cbbADCConverter, static_cast<int>(unit));
    for (size_t k = 0; k < 4; ++k) {
      const uint8_t old = before[lowBytes[unit][k]];
      (old < 255 ? ups[k] : downs[k])->click();
      expected[lowBytes[unit][k]] = static_cast<uint8_t>(old < 255 ? old + 1 : old - 1);
    }
  }

  CountFlashWrites(sim);
  EXPECT_GE(ElapsedMs([&] { form.SaveADPoti->click(); }), 4000);
  EXPECT_EQ(FlashBlock(sim), expected);
  EXPECT_EQ(flashWrites_, 8);
  for (size_t unit = 0; unit < 2; ++unit) {
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(Poti(unit, k).Stored, Poti(unit, k).Current) << unit << k;
  }
  EXPECT_TRUE(windows_.MessageBoxes().empty());

  // Nothing left to save: nothing is written, and the save waits even so.
  EXPECT_GE(ElapsedMs([&] { form.SaveADPoti->click(); }), 4000);
  EXPECT_EQ(flashWrites_, 8);
}

TEST_F(PotiCalibrationTest, SaveHoldsTheTimersAndButtonsOffAndGivesBackTheirStates) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  form.tmrCT->start(100);
  form.tmrTTL->start(100);
  // As during a run: "Start" and "Laden" off, "Beenden" on.
  form.Button1->setEnabled(false);
  form.Button38->setEnabled(false);
  form.ADPoti0Up->click();
  struct Seen {
    bool timerActive;
    bool buttonEnabled;
  };
  std::vector<Seen> seen;
  ObserveFlashWrites(sim, [&] {
    bool timer = false;
    for (QTimer* t : {form.tmrAD, form.tmrAuto, form.tmrCT, form.tmrTTL, form.Timer5}) timer = timer || t->isActive();
    bool button = false;
    for (QPushButton* b : {form.Button1, form.Button3, form.Button38, form.SaveADPoti, form.Button39, form.ResetADPoti,
                           form.ADPoti0Up, form.ADPoti3Down}) {
      button = button || Enabled(b);
    }
    seen.push_back({timer, button});
  });

  form.SaveADPoti->click();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].timerActive);
  EXPECT_FALSE(seen[0].buttonEnabled);
  EXPECT_TRUE(form.tmrCT->isActive());
  EXPECT_TRUE(form.tmrTTL->isActive());
  EXPECT_FALSE(form.tmrAD->isActive());
  EXPECT_FALSE(form.tmrAuto->isActive());
  EXPECT_FALSE(form.Timer5->isActive());
  EXPECT_FALSE(Enabled(form.Button1));
  EXPECT_FALSE(Enabled(form.Button38));
  EXPECT_TRUE(Enabled(form.Button3));
  EXPECT_FALSE(Enabled(form.btnBenchmarkADSingle)) << "it follows \"Start\"";
  for (QPushButton* b : {form.SaveADPoti, form.Button39, form.ResetADPoti, form.ADPoti0Up, form.ADPoti3Down}) {
    EXPECT_TRUE(Enabled(b)) << b->objectName().toStdString();
  }
}

// A busy flag can only be found set by a save that runs inside that timer's
// handler, which cannot end first: the save goes on after a bounded wait.
TEST_F(PotiCalibrationTest, ABusyFlagThatStaysSetHoldsTheSaveOnlySoLong) {
  StartWith("nimbo/USB");
  TForm1& form = Form();
  form.tmrCT->start(100);
  Form().TestProg1.TimerBusy[testprog::TIMER_CT] = true;
  const int64_t elapsed = ElapsedMs([&] { form.SaveADPoti->click(); });
  EXPECT_GE(elapsed, static_cast<int64_t>(testprog::TIMER_BUSY_WAIT_LIMIT_MS) + 4000);
  EXPECT_LT(elapsed, static_cast<int64_t>(testprog::TIMER_BUSY_WAIT_LIMIT_MS) + 5000);
  EXPECT_TRUE(form.tmrCT->isActive());
}

TEST_F(PotiCalibrationTest, SaveRunsLadenFirstWhenAReloadIsNeeded) {
  simcard::SimCard& sim = StartWith("nimbo/USB");
  TForm1& form = Form();
  Form().TestProg1.ReloadNeeded = 1;
  form.ADPoti0Up->click();
  std::vector<uint16_t> reloadNeededAtWrite;
  ObserveFlashWrites(sim, [&] { reloadNeededAtWrite.push_back(Form().TestProg1.ReloadNeeded); });

  form.SaveADPoti->click();
  EXPECT_EQ(reloadNeededAtWrite, (std::vector<uint16_t>{0}));
  EXPECT_FALSE(ProcessorRunning(CARD)) << "\"Laden\" stopped the program";
  EXPECT_EQ(OpenCount(CARD), 1);
  EXPECT_EQ(sim.FlashUnit().ReadByte(3729), Poti(0, 0).Current);
  EXPECT_EQ(Poti(0, 0).Stored, Poti(0, 0).Current);
  EXPECT_TRUE(windows_.MessageBoxes().empty());
}

class PotiSaveFailureTest : public PotiCalibrationTest {
 protected:
  // Potentiometers 0 and 2 of unit A stepped up, and a save whose first flash
  // write (potentiometer 0's) the flash does not take.
  void SaveWithFirstWriteFailing() {
    sim_ = &StartWith("nimbo/USB");
    old0_ = Poti(0, 0).Current;
    old2_ = Poti(0, 2).Current;
    Form().ADPoti0Up->click();
    Form().ADPoti2Up->click();
    sim_->FailFlashWrites(simcard::FailureMode::Once);
    Form().SaveADPoti->click();
  }
  simcard::SimCard* sim_ = nullptr;
  int32_t old0_ = 0;
  int32_t old2_ = 0;
};

TEST_F(PotiSaveFailureTest, AValueTheFlashDidNotTakeIsReportedAndSavedNextTime) {
  SaveWithFirstWriteFailing();
  EXPECT_EQ(MessageBoxTexts(), (std::vector<std::string>{"Fehler: A/D-Abgleich von Karte 0 nicht gespeichert"}));
  EXPECT_EQ(sim_->FlashUnit().ReadByte(3729), old0_);
  EXPECT_EQ(Poti(0, 0).Stored, old0_);
  EXPECT_EQ(sim_->FlashUnit().ReadByte(3733), old2_ + 1);
  EXPECT_EQ(Poti(0, 2).Stored, old2_ + 1);

  Form().SaveADPoti->click();
  EXPECT_EQ(MessageBoxTexts().size(), 1u);
  EXPECT_EQ(sim_->FlashUnit().ReadByte(3729), old0_ + 1);
  EXPECT_EQ(Poti(0, 0).Stored, old0_ + 1);
}

TEST_F(PotiSaveFailureTest, ANewSelectionShowsWhatTheFlashHolds) {
  SaveWithFirstWriteFailing();
  Form().RadioGroup1Click();
  EXPECT_EQ(Form().ADPoti0Value->text(), QString::number(old0_));
  EXPECT_EQ(Form().ADPoti2Value->text(), QString::number(old2_ + 1));
  EXPECT_EQ(Poti(0, 0).Stored, old0_);
  EXPECT_EQ(Poti(0, 2).Stored, old2_ + 1);
  EXPECT_EQ(Poti(0, 2).Current, old2_ + 1);
}

struct DefaultCase {
  const char* name;
  const char* preset;
  std::optional<std::vector<int32_t>> defaults;  // none: the values stay
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.preset; }

class PotiDefaultTest : public PotiCalibrationTest, public ::testing::WithParamInterface<DefaultCase> {};

// "Default" loads the defaults of the card's D/A kind into the unit shown and
// sends them; the flash keeps its values until "Save". Unit B is shown, so that
// only the requests, not the words, can bring the values to the card.
TEST_P(PotiDefaultTest, DefaultLoadsTheValuesOfTheDAKind) {
  simcard::SimCard& sim = StartWith(GetParam().preset);
  Choose(Form().cbbADCConverter, 1);
  const std::vector<int32_t> before = Currents(1);
  const std::vector<int32_t> unitA = Currents(0);
  const std::vector<uint8_t> flash = FlashBlock(sim);
  for (uint32_t k = 0; k < 4; ++k) sim.FrontEnd().SetPotentiometer(k, 7);

  Form().Button39Click();
  const std::optional<std::vector<int32_t>>& defaults = GetParam().defaults;
  const std::vector<int32_t> want = defaults.value_or(before);
  EXPECT_EQ(Currents(1), want);
  EXPECT_EQ(Currents(0), unitA);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(PotiEdit(k)->text(), QString::number(want[k])) << k;
    EXPECT_EQ(sim.FrontEnd().Potentiometer(static_cast<uint32_t>(k)), defaults ? want[k] : 7) << k;
    EXPECT_EQ(Poti(1, k).Stored, before[k]) << k;
  }
  EXPECT_TRUE(RegisterWrites(sim, testprog::FPGA_REG_POTI_WORD).empty());
  EXPECT_EQ(FlashBlock(sim), flash);
  EXPECT_EQ(OpenCount(CARD), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PotiDefaultTest,
                         ::testing::Values(DefaultCase{"da12bit", "VENTRIX/USB", std::vector<int32_t>{129, 110, 106, 3}},
                                           DefaultCase{"da16bit", "nimbo/USB", std::vector<int32_t>{0, 110, 165, 220}},
                                           DefaultCase{"daOneRange", "KV_TR-8/16B/HS", std::nullopt}),
                         [](const auto& param) { return std::string(param.param.name); });

// With no card listed every calibration handler leaves the window and time alone.
TEST_F(PotiCalibrationTest, WithoutACardTheCalibrationHandlersDoNothing) {
  StartUp();
  TForm1& form = Form();
  ASSERT_EQ(form.SelectedCard(), -1);
  form.tmrCT->start(100);
  const int64_t elapsed = ElapsedMs([&] {
    for (auto handler : {&TForm1::SetADPoti0BalanceUpClick, &TForm1::SetADPoti3BalanceDownClick,
                         &TForm1::ADPoti0ValueChange, &TForm1::cbbADCConverterChange, &TForm1::ResetADPotiClick,
                         &TForm1::SaveADPotiClick, &TForm1::Button39Click, &TForm1::FineGainDAC_UpClick,
                         &TForm1::OffsetDAC_DownClick, &TForm1::ComboBox3Change, &TForm1::SaveDAAbgleichClick}) {
      (form.*handler)();
    }
  });
  EXPECT_EQ(elapsed, 0);
  EXPECT_TRUE(windows_.MessageBoxes().empty());
  EXPECT_TRUE(form.tmrCT->isActive());
  EXPECT_EQ(form.ADPoti0Value->text(), "0");
  EXPECT_EQ(form.FineGainDAC->text(), "0");
}

}  // namespace
}  // namespace testprog_test

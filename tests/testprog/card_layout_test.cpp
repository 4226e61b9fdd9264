// The main window laid out for the selected card: its identity in the labels
// and the status bar, the usable value boxes, track bars, counters and TTL
// boxes, the encoder options, resolutions and voltage ranges, the calibration
// values and whether they may be changed, and the two-group TTL mode. And a
// selection refused while a run polls the card.

#include <gtest/gtest.h>

#include <QStringList>
#include <cctype>
#include <string>

#include "support/card_records.h"
#include "testprog/window_fixture.h"

namespace testprog_test {
namespace {

using testprog::Enabled;
using testprog::TForm1;
using testprog::Visible;

// One card preset and what the window must show for it. Name, serial number and calibration values
// are missing here because the test takes them from the card's own record.
struct Layout {
  const char* preset;
  // Identity.
  const char* kernel;
  // The status bar texts are compared whole, prefix included, so a changed caption fails the test
  // as well as a wrong version.
  const char* firmware;
  const char* altera;
  const char* driver;
  const char* revision;
  const char* hwExtensions;
  const char* swExtensions;
  // Usable controls and counts.
  int adBoxes;
  int daBars;
  int counterBoxes;
  // Kept apart from ttlBoxes because the two can differ: nimbo/USB counts 24 bits but has 16 input
  // boxes enabled.
  int ttlBits;        // FTTLBitCount
  int ttlBoxes;       // input boxes enabled
  bool encoder;       // Panel8
  const char* adResolution;  // the one A/D resolution button enabled, "" for none
  bool pcmGroups;
  const char* sampleRate;
  QStringList potiLabels;
  QStringList daRanges;
  // Index into daRanges of the range selected after start-up; -1 goes with an empty list, as for
  // the card without D/A channels.
  int daRange;
  bool calibration;
  bool twoTTLGroups;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Layout's namespace.
// Without it a failing case would be printed as raw bytes instead of the preset's name.
void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.preset; }

// Must stay above LAYOUTS: both are initialised at run time in the order of their definitions, and
// the last row copies this list.
const QStringList DESIGNED_POTI_LABELS{"Poti 0", "Poti 1", "Poti 2", "Poti 3"};

const Layout LAYOUTS[] = {
    {"nimbo/USB", "RQ4USB kernel 2.14", "Firmware: 5.7.1", "Altera: 00210508", "Kernel: 6.2.19", "HW Rev.: 1.3",
     "0000A000", "00000021", 16, 4, 5, 24, 16, true, "rbtnADC24Bit", true, "48000",
     {"n/a", "Bi-Gain", "Bi-Offset", "Uni-Offset"},
     {"  0,00..+10,00 V", "-10,00..+10,00 V", "-10,25..+10,25 V", "-10,50..+10,50 V"}, 1, true, false},
    {"VENTRIX/USB", "RQ4VENTRIX kernel 2.14", "Firmware: 5.7.2", "Altera: 00040215", "Kernel: 6.2.19", "HW Rev.: 1.2",
     "00040004", "00000002", 32, 2, 4, 32, 16, false, "rbtnADC16Bit", false, "1000",
     {"n/a", "Bi-Gain", "Bi-Offset", "Uni-Offset"}, {"  0,00..+10,00 V", "-10,00..+10,00 V"}, 1, true, true},
    // Revision bytes 1 and 2: shown as 1.2 as well, but no calibration.
    {"KV_TR-8/16B/HS", "RQ4KRNL kernel 2.14", "Firmware: 5.6.6", "Altera: 00090506", "Kernel: 6.2.17", "HW Rev.: 1.2",
     "00000000", "00000000", 8, 2, 5, 16, 16, false, "rbtnADC12Bit", false, "1000",
     {"Bi-Gain", "Bi-Offset", "Uni-Offset", "Uni-Gain"}, {"-10,00..+10,00 V"}, 0, false, false},
    {"ZE/Inkr6/USB", "RQ4KRNL kernel 2.14", "Firmware: 5.6.7", "Altera: 00181102", "Kernel: 6.2.18", "HW Rev.: 1.1",
     "00002000", "00000000", 0, 0, 5, 8, 8, true, "", false, "1000", DESIGNED_POTI_LABELS, {}, -1, false, false},
};

// Each row of LAYOUTS runs as a test of its own with a new fixture, so its card is the one plugged
// and gets index 0.
class CardLayoutTest : public WindowTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(CardLayoutTest, LaysTheWindowOutForTheSelectedCard) {
  const Layout& want = GetParam();
  PlugPreset(want.preset);
  StartUp();
  TForm1& form = Form();
  ASSERT_EQ(form.SelectedCard(), 0);
  // The card's record as it stands now that its kernel runs (start-up's last
  // steps use the one read before the load).
  form.RadioGroup1Click();
  // Serves as the expected value for the name, serial number, potentiometers and trims below, so
  // these checks follow the preset's data without a second copy in the table.
  const cardlib::TCardInfo info = testsupport::CardInfoOf(0);

  EXPECT_EQ(form.StatusBar1->PanelText(0), want.kernel);
  EXPECT_EQ(form.StatusBar1->PanelText(1), want.firmware);
  EXPECT_EQ(form.StatusBar1->PanelText(2), want.altera);
  EXPECT_EQ(form.StatusBar1->PanelText(3), want.driver);
  EXPECT_EQ(form.StatusBar1->PanelText(4), "");
  EXPECT_EQ(form.lblHardwareRevision->text(), want.revision);
  EXPECT_EQ(form.lblCardName->text().toStdString(), info.CardName);
  EXPECT_EQ(form.lblCardSerial->text().toStdString(), info.SerialNumber);
  EXPECT_EQ(form.lblHWExtensions->text(), want.hwExtensions);
  EXPECT_EQ(form.lblSWExtensions->text(), want.swExtensions);

  // Boxes are numbered from 1. Counting the enabled ones gives the channel number, and the texts
  // of the first and last box show both ends: with 16 channels box 1 reads "-" and box 32 "n/a",
  // with none both read "n/a".
  EXPECT_EQ(EnabledCount([&](int i) { return form.EditBox(i); }, 1, 32), want.adBoxes);
  EXPECT_EQ(form.EditBox(1)->text(), want.adBoxes > 0 ? "-" : "n/a");
  EXPECT_EQ(form.EditBox(32)->text(), want.adBoxes == 32 ? "-" : "n/a");
  EXPECT_EQ(form.FADChannelCount, want.adBoxes);
  EXPECT_EQ(EnabledCount([&](int i) { return form.TrackBarOf(i); }, 1, 8), want.daBars);
  EXPECT_EQ(EnabledCount([&](int i) { return form.DATextOf(i); }, 1, 8), want.daBars);
  EXPECT_EQ(form.FDAChannelCount, want.daBars);
  EXPECT_EQ(EnabledCount([&](int i) { return form.CounterBox(i); }, 1, 5), want.counterBoxes);
  EXPECT_EQ(EnabledCount([&](int i) { return form.CTLabelOf(i); }, 1, 5), want.counterBoxes);
  EXPECT_EQ(form.FCounterCount, want.counterBoxes);
  EXPECT_EQ(form.FTTLBitCount, want.ttlBits);
  // Boxes 1 to 32 and 37 to 68 are two sets of one box per bit, and both must have the same number
  // enabled.
  EXPECT_EQ(EnabledCount([&](int b) { return form.CheckBoxOf(b); }, 1, 32), want.ttlBoxes);
  EXPECT_EQ(EnabledCount([&](int b) { return form.CheckBoxOf(b); }, 37, 68), want.ttlBoxes);
  // Boxes 33 to 36 stand for eight bits each, rounded up: 16 bit boxes give (16 + 7) / 8 = 2
  // enabled, 8 give 15 / 8 = 1.
  EXPECT_EQ(EnabledCount([&](int b) { return form.CheckBoxOf(b); }, 33, 36), (want.ttlBoxes + 7) / 8);

  EXPECT_EQ(Enabled(form.Panel8), want.encoder);
  // With an encoder the options start at their first entries with the clear option set. Without
  // one, index -1 means that nothing is selected.
  if (want.encoder) {
    EXPECT_EQ(form.cbbRotaryInterpolation->currentIndex(), 0);
    EXPECT_EQ(form.cbbRotaryCounterEdge->currentIndex(), 0);
    EXPECT_EQ(form.ComboBox4->currentIndex(), 0);
    EXPECT_TRUE(form.chkRotaryCounterClear->isChecked());
  } else {
    EXPECT_EQ(form.cbbRotaryInterpolation->currentIndex(), -1);
    EXPECT_FALSE(form.chkRotaryCounterClear->isChecked());
  }

  // All three buttons are checked, so a second one left enabled or checked is found too. An empty
  // adResolution matches no object name and demands that all are disabled and unchecked.
  for (QRadioButton* button : {form.rbtnADC12Bit, form.rbtnADC16Bit, form.rbtnADC24Bit}) {
    const bool chosen = button->objectName() == want.adResolution;
    EXPECT_EQ(Enabled(button), chosen) << button->objectName().toStdString();
    EXPECT_EQ(button->isChecked(), chosen) << button->objectName().toStdString();
  }
  for (QGroupBox* group : {form.grpPCM_ADC0_L, form.grpPCM_ADC0_R, form.grpPCM_ADC1_L, form.grpPCM_ADC1_R}) {
    EXPECT_EQ(Visible(group), want.pcmGroups);
  }
  EXPECT_EQ(form.RadioButton6->isChecked(), want.pcmGroups);
  EXPECT_EQ(form.Edit33->text(), want.sampleRate);
  EXPECT_EQ((QStringList{form.PotiLabel0->text(), form.PotiLabel1->text(), form.PotiLabel2->text(),
                         form.PotiLabel3->text()}),
            want.potiLabels);

  // Collected into one list so that a single comparison covers the texts, their order and their
  // number.
  QStringList ranges;
  for (int i = 0; i < form.DARangeGroup->Count(); ++i) ranges << form.DARangeGroup->Item(i);
  EXPECT_EQ(ranges, want.daRanges);
  EXPECT_EQ(form.DARangeGroup->ItemIndex(), want.daRange);

  // Calibration values of the card, and whether they may be changed.
  for (size_t u = 0; u < 4; ++u) {
    // The window keeps only the low byte of a potentiometer value, hence the mask, while trims are
    // compared unchanged. Current must equal Stored, since nothing has been edited yet.
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(form.FADPoti[0][u][k].Stored, info.ADPotis[u][k] & 0xFF);
      EXPECT_EQ(form.FADPoti[0][u][k].Current, info.ADPotis[u][k] & 0xFF);
      EXPECT_EQ(form.FADPoti[0][u][k].MaxValue, 255);
      EXPECT_EQ(form.FDATrim[0][u][k].Stored, info.DATrims[u][k]);
    }
  }
  EXPECT_EQ(form.ADPoti2Value->text(), QString::number(info.ADPotis[0][2] & 0xFF));
  EXPECT_EQ(form.FineGainDAC->text(), QString::number(info.DATrims[0][0]));
  EXPECT_EQ(form.OffsetDAC->text(), QString::number(info.DATrims[0][1]));
  // A sample from both calibration pages: value boxes, step buttons, save buttons and a combo box.
  // The casts give the braced list one element type, which the loop needs to deduce it.
  for (QWidget* control : {static_cast<QWidget*>(form.ADPoti0Value), static_cast<QWidget*>(form.ADPoti3Up),
                           static_cast<QWidget*>(form.SaveADPoti), static_cast<QWidget*>(form.ComboBox3),
                           static_cast<QWidget*>(form.OffsetDAC_Down), static_cast<QWidget*>(form.SaveDAAbgleich)}) {
    EXPECT_EQ(Enabled(control), want.calibration) << control->objectName().toStdString();
  }
  // The flag must agree with the controls' own state, or code relying on it would act against what
  // the user sees.
  EXPECT_EQ(Form().TestProg1.TrimControlsEnabled, want.calibration);
  EXPECT_TRUE(Enabled(form.btnDAAbgleichDefault)) << "not a calibration control";

  EXPECT_EQ(form.FTwoTTLGroups, want.twoTTLGroups);
  // In the two-group mode the boxes of the first two groups of eight are checked and the third
  // stays clear.
  EXPECT_EQ(form.CheckBoxOf(33)->isChecked(), want.twoTTLGroups);
  EXPECT_EQ(form.CheckBoxOf(34)->isChecked(), want.twoTTLGroups);
  EXPECT_FALSE(form.CheckBoxOf(35)->isChecked());
  EXPECT_EQ(Enabled(form.cbbADCConverter), want.twoTTLGroups);
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique:
// "KV_TR-8/16B/HS" becomes "KV_TR_8_16B_HS". A new preset must not differ from another in
// punctuation alone.
INSTANTIATE_TEST_SUITE_P(Presets, CardLayoutTest, ::testing::ValuesIn(LAYOUTS), [](const auto& param) {
  std::string name;
  // The cast matters where char is signed: a negative value passed to isalnum is undefined
  // behaviour.
  for (const char c : std::string(param.param.preset)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

class SelectionTest : public WindowTest {};

// Gain and range stay; factor and offset follow them at every selection.
TEST_F(SelectionTest, SelectionRecomputesTheChannelScaling) {
  PlugPresets({"VENTRIX/USB"});
  StartUp();
  TForm1& form = Form();
  form.FChannelSettings[0][5].Gain = 3;
  form.FChannelSettings[0][5].Range = 0;
  form.FChannelSettings[0][6].Gain = 1;
  // Index 40 lies beyond this card's 32 channels; its scaling must be recomputed all the same.
  form.FChannelSettings[0][40].Gain = 2;
  form.RadioGroup1Click();
  // Gains 1 and 2 below give 1/2 and 1/4. Here gain 3 with range 0 gives 0.0625, half of 1/8, and
  // an offset of 10.
  EXPECT_EQ(form.FChannelSettings[0][5].Factor, 0.0625);
  EXPECT_EQ(form.FChannelSettings[0][5].Offset, 10.0);
  EXPECT_EQ(form.FChannelSettings[0][5].Gain, 3);
  EXPECT_EQ(form.FChannelSettings[0][6].Factor, 0.5);
  EXPECT_EQ(form.FChannelSettings[0][6].Offset, 0.0);
  EXPECT_EQ(form.FChannelSettings[0][40].Factor, 0.25);
  // Channel 7 was not touched and shows the scaling of the default settings.
  EXPECT_EQ(form.FChannelSettings[0][7].Factor, 1.0);
}

// A calibration value edited but not saved is lost at the next selection.
TEST_F(SelectionTest, SelectionReloadsTheCalibrationValues) {
  PlugPresets({"nimbo/USB"});
  StartUp();
  TForm1& form = Form();
  const int32_t stored = form.FADPoti[0][1][2].Stored;
  // Adding to the stored value makes the edit differ from it whatever the preset holds, so the
  // reload is certain to be noticed.
  form.FADPoti[0][1][2].Current = stored + 7;
  form.FDATrim[0][0][0].Current = 3;
  form.RadioGroup1Click();
  EXPECT_EQ(form.FADPoti[0][1][2].Current, stored);
  EXPECT_EQ(form.FineGainDAC->text(), QString::number(form.FDATrim[0][0][0].Stored));
}

// While a polling timer runs, the list stays on the card the window shows.
TEST_F(SelectionTest, ASelectionRefusedDuringARunPutsTheListBack) {
  PlugPresets({"nimbo/USB", "KV_TR-8/16B/HS"});
  StartUp();
  TForm1& form = Form();
  ASSERT_EQ(form.RadioGroup1->ItemIndex(), 0);

  // Each timer is stopped before the next one starts, so each must block the selection by itself.
  for (QTimer* timer : {form.tmrAD, form.tmrAuto, form.tmrCT, form.tmrTTL}) {
    SCOPED_TRACE(timer->objectName().toStdString());
    timer->start();
    // A click checks the second button before the window can refuse, so the list has to be put
    // back actively; hence the checks on both buttons as well as the index.
    form.RadioGroup1->ItemButton(1)->click();
    EXPECT_EQ(form.RadioGroup1->ItemIndex(), 0);
    EXPECT_TRUE(form.RadioGroup1->ItemButton(0)->isChecked());
    EXPECT_FALSE(form.RadioGroup1->ItemButton(1)->isChecked());
    EXPECT_EQ(form.lblCardName->text(), "nimbo USB 16/24");
    // The second card has 8 channels, so 16 shows that its layout was not applied even in part.
    EXPECT_EQ(form.FADChannelCount, 16);
    timer->stop();
  }

  // Shows that the refusal depends on the four timers above and not on just any running timer, and
  // that the earlier refusals leave no lasting block.
  form.Timer5->start();  // not a polling timer
  form.RadioGroup1->SetItemIndex(1);
  EXPECT_EQ(form.RadioGroup1->ItemIndex(), 1);
  EXPECT_EQ(form.lblCardName->text(), "KV_TR 8 Kanal");
  form.Timer5->stop();
}

}  // namespace
}  // namespace testprog_test

// The D/A trim calibration of the "D/A" page: the fine gain and the offset of
// one of four DACs stepped and sent to the card as register-40 words, and
// "Save" of DAC A's trims into the card's information block with the polling
// timers paused. The two edits share their change handler with the
// potentiometer edits (poti_calibration.cpp), so DAC A's trims also travel in
// the potentiometer words.

#include <algorithm>
#include <vector>

#include "cardlib/card_functions.h"
#include "cardlib/fpga_registers.h"
#include "platform/window_services.h"
#include "testprog/calibration_rules.h"
#include "testprog/main_window.h"
#include "testprog/timer_pause.h"

namespace testprog {

namespace {

constexpr size_t DAC_A = 0;
constexpr int32_t TRIM_FINE_GAIN_COPY = 2;
constexpr int32_t TRIM_OFFSET_COPY = 3;

// "DAC A" .. "DAC D"; "All DACs" and no choice are none.
bool IsSingleDAC(int Dac) { return Dac >= 0 && Dac < CALIBRATION_UNITS; }

}  // namespace

// A step that would pass a limit changes nothing and sends nothing. The word
// names the trim, not the DAC.
void TForm1::StepDATrim(int32_t T, bool Up) {
  const int32_t card = SelectedCard();
  const int dac = ComboBox3->currentIndex();
  if (!IsCardSlot(card) || !IsSingleDAC(dac)) return;
  TTrimValue& trim = FDATrim[static_cast<size_t>(card)][static_cast<size_t>(dac)][static_cast<size_t>(T)];
  const int32_t upper = T == TRIM_FINE_GAIN ? std::min(trim.MaxValue, FINE_GAIN_LIMIT) : trim.MaxValue;
  const int32_t stepped = Stepped(trim.Current, trim.MinValue, upper, Up ? TStep::Up : TStep::Down);
  if (stepped == trim.Current) return;
  trim.Current = stepped;
  (T == TRIM_FINE_GAIN ? FineGainDAC : OffsetDAC)->setText(QString::number(trim.Current));
  const uint32_t command = T == TRIM_FINE_GAIN ? DA_TRIM_FINE_GAIN : DA_TRIM_OFFSET;
  cardlib::WriteRegister(card, FPGA_REG_DAC_TRIM, static_cast<int32_t>(TrimWord(trim.Current, command)));
}

void TForm1::FineGainDAC_DownClick() {
  RunHandler([this] { StepDATrim(TRIM_FINE_GAIN, false); });
}
void TForm1::FineGainDAC_UpClick() {
  RunHandler([this] { StepDATrim(TRIM_FINE_GAIN, true); });
}
void TForm1::OffsetDAC_DownClick() {
  RunHandler([this] { StepDATrim(TRIM_OFFSET, false); });
}
void TForm1::OffsetDAC_UpClick() {
  RunHandler([this] { StepDATrim(TRIM_OFFSET, true); });
}

// With "All DACs" the edits keep what they show.
void TForm1::ComboBox3Change() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    const int dac = ComboBox3->currentIndex();
    if (!IsCardSlot(card) || !IsSingleDAC(dac)) return;
    const std::array<TTrimValue, 4>& trims = FDATrim[static_cast<size_t>(card)][static_cast<size_t>(dac)];
    FineGainDAC->setText(QString::number(trims[TRIM_FINE_GAIN].Current));
    OffsetDAC->setText(QString::number(trims[TRIM_OFFSET].Current));
  });
}

// DAC A's four bytes, whichever DAC the page shows: its fine gain and offset
// and their copies, which take the same values first; when any did not get
// into the flash, a message says so. "Start", "Beenden" and "Laden" get back
// the states they had, as the A/D page's save gives them.
void TForm1::SaveDAAbgleichClick() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    if (!IsCardSlot(card)) return;

    TTimerPause pause(PollingTimers(), TestProg1.TimerBusy);
    const bool startEnabled = Enabled(Button1);
    const bool endEnabled = Enabled(Button3);
    const bool loadEnabled = Enabled(Button38);
    for (QPushButton* button : {Button1, Button3, Button38}) button->setEnabled(false);
    btnBenchmarkADSingle->setEnabled(Enabled(Button1));

    if (TestProg1.ReloadNeeded != 0) Button38Click();

    std::array<TTrimValue, 4>& trims = FDATrim[static_cast<size_t>(card)][DAC_A];
    trims[TRIM_FINE_GAIN_COPY].Current = trims[TRIM_FINE_GAIN].Current;
    trims[TRIM_OFFSET_COPY].Current = trims[TRIM_OFFSET].Current;
    std::vector<TFlashPlace> places;
    for (int32_t t = 0; t < VALUES_PER_UNIT; ++t) {
      places.push_back({&trims[static_cast<size_t>(t)], TrimFlashOffset(static_cast<int32_t>(DAC_A), t)});
    }
    const bool allStored = WriteChangedToFlash(card, places);

    Button1->setEnabled(startEnabled);
    Button3->setEnabled(endEnabled);
    Button38->setEnabled(loadEnabled);
    btnBenchmarkADSingle->setEnabled(Enabled(Button1));
    pause.Resume();
    if (!allStored) platform::ShowMessageBox(CalibrationNotSavedText("D/A", card));
  });
}

void TForm1::btnDAAbgleichDefaultClick() {}

void TForm1::btnDAAbgleichResetClick() {}

void TForm1::chkDAC8734_BitChangeClick() {}

void TForm1::grpPCM_ADC0_Click() {}

void TForm1::grpPCM_ADC1_Click() {}

void TForm1::DA_FineGainValueChange() {}

}  // namespace testprog

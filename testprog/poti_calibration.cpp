// The A/D potentiometer calibration of the "A/D" page: the four potentiometers
// of a converter unit stepped one by one and sent to the card at once, the
// potentiometer words of register 31 that every calibration edit's change
// rebuilds, "Reset" back to the values read from the flash, "Default" and
// "Save" into the card's information block with the polling timers paused.

#include <vector>

#include "cardlib/ad_channel_list.h"
#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "platform/clock.h"
#include "platform/window_services.h"
#include "testprog/calibration_rules.h"
#include "testprog/main_window.h"
#include "testprog/timer_pause.h"

namespace testprog {

namespace {

// After a save the card's flash takes its time before the card is polled again.
constexpr uint32_t POTI_SAVE_SETTLE_MS = 4000;
// Before each potentiometer word, so that the card has taken the one before.
constexpr uint32_t POTI_WORD_PAUSE_MS = 5;

constexpr size_t UNIT_A = 0;
constexpr size_t DAC_A = 0;

}  // namespace

std::array<QLineEdit*, 4> TForm1::PotiEdits() const { return {ADPoti0Value, ADPoti1Value, ADPoti2Value, ADPoti3Value}; }

std::array<QPushButton*, 11> TForm1::PotiButtons() const {
  return {ADPoti0Down, ADPoti1Down, ADPoti2Down, ADPoti3Down, ADPoti0Up, ADPoti1Up,
          ADPoti2Up,   ADPoti3Up,   SaveADPoti,  Button39,    ResetADPoti};
}

std::array<QTimer*, 5> TForm1::PollingTimers() const { return {tmrAD, tmrAuto, tmrCT, tmrTTL, Timer5}; }

// Text typed into the unit box that is not the chosen item's names no unit:
// the steps, "Reset" and "Default" then act on none until a unit is chosen.
int32_t TForm1::ShownADUnit() const {
  const int unit = cbbADCConverter->currentIndex();
  if (unit < 0 || unit >= SHOWN_POTI_UNITS) return -1;
  return cbbADCConverter->currentText() == cbbADCConverter->itemText(unit) ? unit : -1;
}

// A text that changes runs ADPoti0ValueChange.
void TForm1::ShowPotiValues(size_t Slot, size_t Unit) {
  const std::array<QLineEdit*, 4> edits = PotiEdits();
  for (size_t k = 0; k < edits.size(); ++k) edits[k]->setText(QString::number(FADPoti[Slot][Unit][k].Current));
}

// The value is sent also when it stayed at a limit. The request names the
// potentiometer only, not the unit.
void TForm1::StepADPoti(int32_t K, bool Up) {
  const int32_t card = SelectedCard();
  const int32_t unit = ShownADUnit();
  if (!IsCardSlot(card) || unit < 0) return;
  TTrimValue& poti = FADPoti[static_cast<size_t>(card)][static_cast<size_t>(unit)][static_cast<size_t>(K)];
  poti.Current = Stepped(poti.Current, poti.MinValue, poti.MaxValue, Up ? TStep::Up : TStep::Down);
  PotiEdits()[static_cast<size_t>(K)]->setText(QString::number(poti.Current));
  cardlib::SetADPoti(card, static_cast<uint8_t>(K), poti.Current);
}

void TForm1::SetADPoti0BalanceUpClick() {
  RunHandler([this] { StepADPoti(0, true); });
}
void TForm1::SetADPoti0BalanceDownClick() {
  RunHandler([this] { StepADPoti(0, false); });
}
void TForm1::SetADPoti1BalanceUpClick() {
  RunHandler([this] { StepADPoti(1, true); });
}
void TForm1::SetADPoti1BalanceDownClick() {
  RunHandler([this] { StepADPoti(1, false); });
}
void TForm1::SetADPoti2BalanceUpClick() {
  RunHandler([this] { StepADPoti(2, true); });
}
void TForm1::SetADPoti2BalanceDownClick() {
  RunHandler([this] { StepADPoti(2, false); });
}
void TForm1::SetADPoti3BalanceUpClick() {
  RunHandler([this] { StepADPoti(3, true); });
}
void TForm1::SetADPoti3BalanceDownClick() {
  RunHandler([this] { StepADPoti(3, false); });
}

// The words come from the held values, never from the edits' texts: unit A's
// potentiometers in the low halves and DAC A's trims in the high halves,
// whatever unit and DAC the pages show. Only words that differ from the last
// ones this card was sent are written; a card not sent any since it was
// opened gets all four.
void TForm1::ADPoti0ValueChange() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    if (!IsCardSlot(card)) return;
    const size_t slot = static_cast<size_t>(card);
    std::array<int32_t, 4> potis{};
    std::array<int32_t, 4> trims{};
    for (size_t k = 0; k < 4; ++k) {
      potis[k] = FADPoti[slot][UNIT_A][k].Current;
      trims[k] = FDATrim[slot][DAC_A][k].Current;
    }
    const TPotiWords words = PotiWords(potis, trims);
    std::optional<TPotiWords>& last = TestProg1.PotiWordCache[slot];
    for (size_t k = 0; k < words.size(); ++k) {
      if (last && (*last)[k] == words[k]) continue;
      platform::Sleep(POTI_WORD_PAUSE_MS);
      cardlib::WriteRegister(card, FPGA_REG_POTI_WORD, static_cast<int32_t>(words[k]));
    }
    last = words;
  });
}

void TForm1::cbbADCConverterChange() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    const int32_t unit = ShownADUnit();
    if (!IsCardSlot(card) || unit < 0) return;
    ShowPotiValues(static_cast<size_t>(card), static_cast<size_t>(unit));
  });
}

// Potentiometers 0 and 1 hold signed settings: a stored 128..255 comes back
// as the value less 256. Nothing is sent but the words of the edits' changes.
void TForm1::ResetADPotiClick() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    const int32_t unit = ShownADUnit();
    if (!IsCardSlot(card) || unit < 0) return;
    const size_t slot = static_cast<size_t>(card);
    std::array<TTrimValue, 4>& potis = FADPoti[slot][static_cast<size_t>(unit)];
    potis[0].Current = SignExtend(potis[0].Stored, POTI_RANGE);
    potis[1].Current = SignExtend(potis[1].Stored, POTI_RANGE);
    potis[2].Current = potis[2].Stored;
    potis[3].Current = potis[3].Stored;
    ShowPotiValues(slot, static_cast<size_t>(unit));
  });
}

bool TForm1::WriteChangedToFlash(int32_t Card, std::span<const TFlashPlace> Places) {
  bool allStored = true;
  for (const TFlashPlace& place : Places) {
    TTrimValue& value = *place.Value;
    if (value.Current == value.Stored) continue;
    if (cardlib::WriteFlashByte(Card, place.Offset, static_cast<uint8_t>(value.Current & 0xFF)) == 0) {
      value.Stored = value.Current;
    } else {
      allStored = false;
    }
  }
  return allStored;
}

// The values that differ from the stored ones go into the flash, unit A's and
// unit B's; when any did not get there, a message says so.
void TForm1::SaveADPotiClick() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    if (!IsCardSlot(card)) return;
    const size_t slot = static_cast<size_t>(card);

    TTimerPause pause(PollingTimers(), TestProg1.TimerBusy);
    const bool startEnabled = Enabled(Button1);
    const bool endEnabled = Enabled(Button3);
    const bool loadEnabled = Enabled(Button38);
    for (QPushButton* button : {Button1, Button3, Button38}) button->setEnabled(false);
    for (QPushButton* button : PotiButtons()) button->setEnabled(false);
    repaint();

    if (TestProg1.ReloadNeeded != 0) Button38Click();

    std::vector<TFlashPlace> places;
    for (int32_t unit = 0; unit < SHOWN_POTI_UNITS; ++unit) {
      for (int32_t k = 0; k < VALUES_PER_UNIT; ++k) {
        places.push_back({&FADPoti[slot][static_cast<size_t>(unit)][static_cast<size_t>(k)], PotiFlashOffset(unit, k)});
      }
    }
    const bool allStored = WriteChangedToFlash(card, places);
    platform::Sleep(POTI_SAVE_SETTLE_MS);

    for (QPushButton* button : PotiButtons()) button->setEnabled(true);
    Button1->setEnabled(startEnabled);
    Button3->setEnabled(endEnabled);
    Button38->setEnabled(loadEnabled);
    btnBenchmarkADSingle->setEnabled(Enabled(Button1));
    pause.Resume();
    if (!allStored) platform::ShowMessageBox(CalibrationNotSavedText("A/D", card));
  });
}

// The default potentiometer values of the card's kind become the shown unit's
// values and are sent to the card, as steps would send them; the flash keeps
// its values until "Save". A card that cannot be opened, or whose kind has no
// defaults, keeps its values.
void TForm1::Button39Click() {
  RunHandler([this] {
    const int32_t card = SelectedCard();
    const int32_t unit = ShownADUnit();
    if (!IsCardSlot(card) || unit < 0) return;
    std::optional<std::array<int32_t, 4>> defaults;
    if (cardlib::OpenCard(card) == 1) {
      cardlib::TCardInfo info;
      cardlib::GetCardInfo(info, card);
      defaults = DefaultPotiValues(info.DAGroup.Kind);
      cardlib::CloseCard(card);
    }
    if (!defaults) return;

    const size_t slot = static_cast<size_t>(card);
    std::array<TTrimValue, 4>& potis = FADPoti[slot][static_cast<size_t>(unit)];
    for (size_t k = 0; k < potis.size(); ++k) potis[k].Current = (*defaults)[k];
    ShowPotiValues(slot, static_cast<size_t>(unit));
    for (size_t k = 0; k < potis.size(); ++k) cardlib::SetADPoti(card, static_cast<uint8_t>(k), potis[k].Current);
  });
}

void TForm1::btnADCorrectionValueClick() {}

void TForm1::WriteBootSequenceToEEprom() {}

}  // namespace testprog

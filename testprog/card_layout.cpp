// Selecting a card in the card list: the card's identity and the window laid
// out for what the card has (RadioGroup1Click and the six layout methods).

#include <algorithm>
#include <string>

#include "cardlib/card_functions.h"
#include "cardlib/card_state.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/library_state.h"
#include "testprog/main_window.h"

namespace testprog {

namespace {

// A negative card number would turn into a huge index, so callers check it with IsCardSlot first.
size_t Slot(int32_t Card) { return static_cast<size_t>(Card); }

}  // namespace

// List positions and card numbers may differ, hence the lookup. An entry outside the list, such as
// -1 for no selection, gives -1.
int32_t TForm1::CardOfEntry(int Entry) const {
  if (Entry < 0 || Entry >= static_cast<int>(FListedCards.size())) return -1;
  return FListedCards[static_cast<size_t>(Entry)];
}

int32_t TForm1::SelectedCard() const { return CardOfEntry(RadioGroup1->ItemIndex()); }

bool TForm1::AnyPollingTimerEnabled() const {
  return tmrAD->isActive() || tmrAuto->isActive() || tmrCT->isActive() || tmrTTL->isActive();
}

void TForm1::RadioGroup1Click() {
  // The flag is set while the list is put back below, so a nested call of this handler neither
  // beeps again nor starts a layout.
  if (FRestoringSelection) return;
  RunHandler([this] {
    if (AnyPollingTimerEnabled()) {
      // No other card while a run polls this one: the list goes back to the
      // card the window shows.
      Beep();
      FRestoringSelection = true;
      RadioGroup1->SetItemIndex(FLayoutEntry);
      FRestoringSelection = false;
      return;
    }
    // With nothing selected this is -1 and the layout still runs; the methods that index per-card
    // arrays check the number themselves.
    const int32_t card = SelectedCard();
    cardlib::TCardInfo info;
    cardlib::GetCardInfo(info, card);
    ShowCardIdentity(card, info);

    // Several of these methods ask for the selected card again instead of taking it as an
    // argument, so the list selection must not change until the last one is done.
    SetADChannelCount(info.ADGroup.Count);
    SetDAChannelCount(info.DAGroup.Count);
    SetCounterCount(CounterCount(info));
    SetTTLBitCount(info.TTLGroup.Count);
    LoadAnalogSetup(info);
    EnableTrimControls(info);
    SetTwoTTLGroupMode(info.ModelName);
    // Recorded last, so that a refused selection goes back to an entry whose layout ran to its
    // end.
    FLayoutEntry = RadioGroup1->ItemIndex();
  });
}

void TForm1::ShowCardIdentity(int32_t Card, const cardlib::TCardInfo& Info) {
  std::string ident;
  cardlib::GetDSPIdentText(ident, Card);
  StatusBar1->SetPanelText(0, CardText(ident));
  lblHardwareRevision->setText(Text(HardwareRevisionText(RevisionByte0(Info), RevisionByte1(Info))));

  // The bytes start at zero, so the text has defined numbers even if the call leaves them
  // untouched.
  uint8_t b0 = 0, b1 = 0, b2 = 0;
  cardlib::GetFX2Version(Card, b0, b1, b2);
  StatusBar1->SetPanelText(1, Text(FirmwareText(b0, b1, b2)));
  StatusBar1->SetPanelText(2, Text(AlteraText(cardlib::ReadRegister(Card, cardlib::FPGA_REG_VERSION))));
  std::string driver;
  cardlib::GetDriverVersionText(driver, Card);
  StatusBar1->SetPanelText(3, QStringLiteral("Kernel: ") + CardText(driver));

  lblCardName->setText(CardText(Info.CardName));
  lblCardSerial->setText(CardText(Info.SerialNumber));
  lblHWExtensions->setText(Text(ExtensionMaskText(Info.HWExtensions)));
  lblSWExtensions->setText(Text(ExtensionMaskText(Info.SWExtensions)));
}

// VENTRIX cards handle TTL as two 16-bit groups: ports PA and PB are outputs.
// A port box whose tick changes runs its click handler.
void TForm1::SetTwoTTLGroupMode(const std::string& ModelName) {
  // Set before the boxes, so that a click handler they run already finds the new mode.
  FTwoTTLGroups = HasTwoTTLGroups(ModelName);
  CheckBoxOf(33)->setChecked(FTwoTTLGroups);
  CheckBoxOf(34)->setChecked(FTwoTTLGroups);
  CheckBoxOf(35)->setChecked(false);
  CheckBoxOf(36)->setChecked(false);
  cbbADCConverter->setEnabled(FTwoTTLGroups);
}

void TForm1::SetADChannelCount(int32_t Count) {
  // A count above the number of boxes is clipped; a negative one disables all boxes and is stored
  // as 0 below.
  const int32_t n = std::min(Count, AD_VALUE_BOXES);
  for (int i = 1; i <= AD_VALUE_BOXES; ++i) {
    const bool used = i <= n;
    EditBox(i)->setEnabled(used);
    EditBox(i)->setText(used ? QStringLiteral("-") : QStringLiteral("n/a"));
  }
  FADChannelCount = std::max(n, 0);

  const int32_t card = SelectedCard();
  if (!IsCardSlot(card)) return;
  // Factor and offset are derived from gain and range, so they are worked out again for every
  // stored channel of the card, not just for those with an enabled box.
  for (TChannelSetting& channel : FChannelSettings[Slot(card)]) {
    const TChannelScale scale = ChannelScale(channel.Gain, channel.Range);
    channel.Factor = scale.Factor;
    channel.Offset = scale.Offset;
  }
}

void TForm1::SetDAChannelCount(int32_t Count) {
  const int32_t n = std::min(Count, DA_TRACK_BARS);
  for (int i = 1; i <= DA_TRACK_BARS; ++i) {
    TrackBarOf(i)->setEnabled(i <= n);
    DATextOf(i)->setEnabled(i <= n);
  }
  FDAChannelCount = std::max(n, 0);
}

void TForm1::SetCounterCount(int32_t Count) {
  // Only the count is passed in, so the model name and extensions are fetched here. The encoder
  // check gets the count before it is clipped to the number of boxes.
  cardlib::TCardInfo info;
  cardlib::GetCardInfo(info, SelectedCard());
  if (EncoderOptionsUsable(info.ModelName, Count, cardlib::ExtensionMask(info.HWExtensions))) {
    for (QComboBox* box : {cbbRotaryInterpolation, cbbRotaryCounterEdge, ComboBox4}) {
      // Only a box without a selection gets its first entry; a choice already made survives a
      // change of card. The clear option, in contrast, is ticked each time.
      if (box->currentIndex() < 0) box->setCurrentIndex(0);
    }
    chkRotaryCounterClear->setChecked(true);
    Panel8->setEnabled(true);
  } else {
    Panel8->setEnabled(false);
  }

  const int32_t n = std::min(Count, COUNTER_BOXES);
  for (int i = 1; i <= COUNTER_BOXES; ++i) {
    CounterBox(i)->setEnabled(i <= n);
    CTLabelOf(i)->setEnabled(i <= n);
  }
  FCounterCount = std::max(n, 0);
}

// The input box of bit b, its output box b + 36 and its port box 33 + (b - 1) / 8.
void TForm1::SetTTLBitCount(int32_t Count) {
  const int32_t n = std::min(Count, TTL_BITS);
  // Bit 20, for example, switches box 20, output box 56 and port box 33 + 19 / 8 = 35.
  auto enableBit = [this](int b, bool on) {
    CheckBoxOf(b)->setEnabled(on);
    CheckBoxOf(b + 36)->setEnabled(on);
    CheckBoxOf(33 + (b - 1) / 8)->setEnabled(on);
  };
  // Everything goes off before the usable bits go on, because eight bits share one port box. With
  // 20 usable bits, a single pass would enable port box 35 at bit 17 and disable it again at bit
  // 21.
  for (int b = 1; b <= TTL_BITS; ++b) enableBit(b, false);
  for (int b = 1; b <= std::min(n, TTL_USABLE_BITS); ++b) enableBit(b, true);
  // The stored count is clipped to TTL_BITS only, not to TTL_USABLE_BITS.
  FTTLBitCount = std::max(n, 0);
}

// Loads the card's A/D and D/A values into the per-card tables, then shows unit 0 and DAC 0. The
// tables must be complete before any edit box is written.
void TForm1::LoadAnalogSetup(cardlib::TCardInfo Info) {
  const int32_t card = SelectedCard();
  if (!IsCardSlot(card)) return;
  const size_t slot = Slot(card);

  // Hidden and disabled first, so that nothing of the card before stays usable when this card's
  // kind is unknown.
  for (QGroupBox* group : {grpPCM_ADC0_L, grpPCM_ADC0_R, grpPCM_ADC1_L, grpPCM_ADC1_R}) group->hide();
  for (QRadioButton* button : {rbtnADC12Bit, rbtnADC16Bit, rbtnADC24Bit}) button->setEnabled(false);

  const uint8_t adKind = Info.ADGroup.Kind;
  const bool orderA = cardlib::Library().CardStates[slot].Status == 1;
  // No labels means an unknown A/D kind: the poti labels and the sample rate then keep their
  // former texts. Labels exist for three kinds only, so the last branch of the choice below can
  // only be 24 bits.
  if (const auto labels = PotiLabels(adKind, orderA)) {
    QRadioButton* resolution = adKind == AD_KIND_12_BIT   ? rbtnADC12Bit
                               : adKind == AD_KIND_16_BIT ? rbtnADC16Bit
                                                          : rbtnADC24Bit;
    resolution->setEnabled(true);
    resolution->setChecked(true);
    QLabel* const potiLabels[] = {PotiLabel0, PotiLabel1, PotiLabel2, PotiLabel3};
    for (size_t k = 0; k < 4; ++k) potiLabels[k]->setText(Text((*labels)[k]));
    if (adKind == AD_KIND_24_BIT) {
      for (QGroupBox* group : {grpPCM_ADC0_L, grpPCM_ADC0_R, grpPCM_ADC1_L, grpPCM_ADC1_R}) group->show();
      RadioButton6->setChecked(true);
    }
    Edit33->setText(Text(DefaultSampleRateText(adKind)));
  }

  // Both sets of values are taken before either is shown: showing one runs the
  // change handler that sends the potentiometer words, which carry DAC A's
  // trims too, so the trims must be this card's already.
  for (size_t u = 0; u < 4; ++u) {
    for (size_t k = 0; k < 4; ++k) {
      TTrimValue& poti = FADPoti[slot][u][k];
      // Only the low byte counts: a stored 0x1A5 becomes 0xA5, that is 165, which fits the limits
      // 0 to 255. Current and stored value start out equal.
      poti.Stored = poti.Current = Info.ADPotis[u][k] & 0xFF;
      poti.MaxValue = 255;
      poti.MinValue = 0;
    }
  }
  for (size_t d = 0; d < 4; ++d) {
    for (size_t t = 0; t < 4; ++t) {
      TTrimValue& trim = FDATrim[slot][d][t];
      // Unlike the potentiometer values, the trims are taken as they are, without a mask.
      trim.Current = trim.Stored = Info.DATrims[d][t];
      trim.MaxValue = 255;
      trim.MinValue = 0;
    }
  }
  // The first entry goes with unit 0, whose four values are shown next.
  cbbADCConverter->setCurrentIndex(0);
  QLineEdit* const potiValues[] = {ADPoti0Value, ADPoti1Value, ADPoti2Value, ADPoti3Value};
  for (size_t k = 0; k < 4; ++k) potiValues[k]->setText(QString::number(FADPoti[slot][0][k].Current));

  const uint8_t daKind = Info.DAGroup.Kind;
  // An unknown D/A kind leaves the range list and its selection as they were.
  if (const auto ranges = DARanges(daKind, RevisionByte0(Info), RevisionByte1(Info))) {
    DARangeGroup->ClearItems();
    RadioButton7->setEnabled(daKind == DA_KIND_12_BIT);
    RadioButton8->setEnabled(daKind != DA_KIND_12_BIT);
    (daKind == DA_KIND_12_BIT ? RadioButton7 : RadioButton8)->setChecked(true);
    for (const std::string& item : ranges->Items) DARangeGroup->AddItem(Text(item));
    // The index refers to the items just added, so it can only be set after them.
    DARangeGroup->SetItemIndex(ranges->Selected);
  }

  // Trim 0 is the fine gain and trim 1 the offset, here of the first DAC.
  FineGainDAC->setText(QString::number(FDATrim[slot][0][0].Current));
  OffsetDAC->setText(QString::number(FDATrim[slot][0][1].Current));
  // A card not sent its words since it was opened gets them now, also when
  // its values show as the texts of the card before did and no edit changed.
  if (!TestProg1.PotiWordCache[slot]) ADPoti0ValueChange();
}

// Editing, stepping, saving and resetting are switched together by the hardware id. The result is
// also kept in TestProg1, where it can be read without asking a control.
void TForm1::EnableTrimControls(cardlib::TCardInfo Info) {
  const bool allowed = CalibrationAllowed(HardwareId(RevisionByte0(Info), RevisionByte1(Info)));
  QWidget* const controls[] = {ADPoti0Value,     ADPoti1Value,   ADPoti2Value,   ADPoti3Value,     ADPoti0Down,
                               ADPoti1Down,      ADPoti2Down,    ADPoti3Down,    ADPoti0Up,        ADPoti1Up,
                               ADPoti2Up,        ADPoti3Up,      SaveADPoti,     Button39,         ResetADPoti,
                               ComboBox3,        FineGainDAC,    OffsetDAC,      FineGainDAC_Up,   FineGainDAC_Down,
                               OffsetDAC_Up,     OffsetDAC_Down, SaveDAAbgleich};
  for (QWidget* control : controls) control->setEnabled(allowed);
  TestProg1.TrimControlsEnabled = allowed;
}

}  // namespace testprog

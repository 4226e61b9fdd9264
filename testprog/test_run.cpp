// Start, Stop and the mode switch of a test run: the configuration sequence
// of the selected card (input wiring and D/A range registers, resolution,
// counters, TTL directions, and in automatic mode the channel list, rate and
// start of the acquisition), the stopping sequence and the window's locked
// state during a run. The ticks are in test_run_ticks.cpp.

#include "testprog/test_run.h"

#include <algorithm>

#include "cardlib/ad_acquisition.h"
#include "cardlib/ad_channel_list.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_info.h"
#include "cardlib/counters.h"
#include "cardlib/da_ttl.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "platform/window_services.h"
#include "testprog/card_layout_rules.h"
#include "testprog/run_display_rules.h"

namespace testprog {

namespace {

// FPGA register 4 of the VENTRIX models: the input wiring and the D/A range.
constexpr int32_t FPGA_REG_VENTRIX_MODE = 4;
constexpr uint32_t VENTRIX_DIFFERENTIAL = 1u << 2;
constexpr uint32_t VENTRIX_DA_RANGE = 0x3;
// FPGA register 55 of the other models, from FPGA version 0x020218 on: the D/A range.
constexpr int32_t FPGA_REG_DA_RANGE = 55;
constexpr uint32_t DA_RANGE_BIT = 1u << 1;
constexpr uint32_t FPGA_VERSION_DA_RANGE_REGISTER = 0x020218;

// "Messart" items.
constexpr int32_t WIRING_SINGLE_ENDED = 0;
constexpr int32_t WIRING_DIFFERENTIAL = 1;

// Hardware extension bits that change the sequence.
constexpr uint32_t HW_EXT_SECOND_AD_UNIT = 1u << 8;
constexpr uint32_t HW_EXT_COUNTERS_MODE_3 = 1u << 15;

// The channel descriptor of an automatic run. Word 3 starts at bit 23 and
// moves one bit down with every further channel.
constexpr int32_t DESCRIPTOR_WORD1 = 0x200000;
constexpr int32_t DESCRIPTOR_WORD2 = 1024;
constexpr int32_t DESCRIPTOR_WORD3_START = 0x800000;
constexpr int32_t DESCRIPTOR_WORD4 = 0x800000;
// A unit's channels when two units share the list: single-ended and differential.
constexpr int32_t UNIT_CHANNELS_SINGLE_ENDED = 16;
constexpr int32_t UNIT_CHANNELS_DIFFERENTIAL = 8;

// The counters of a card that can count an encoder: 1 .. 5 on the encoder
// models, 1 and 2 on every other model.
constexpr int32_t FIRST_ENCODER_COUNTER = 1;
constexpr int32_t ENCODER_COUNTERS_ENCODER_MODEL = 5;
constexpr int32_t ENCODER_COUNTERS_OTHER_MODEL = 2;
constexpr int32_t COUNTER_MODE_HW_EXTENSION = 3;

uint32_t WithBits(uint32_t Value, uint32_t Bits, bool On) { return On ? (Value | Bits) : (Value & ~Bits); }


constexpr TRunControl PORT_BOXES[] = {TRunControl::PortA, TRunControl::PortB, TRunControl::PortC, TRunControl::PortD};

}  // namespace

std::string RateRefusedText(const std::string& RateText) {
  return "Fehler: Die Abtastrate \"" + RateText + "\" ist ungültig (1 bis " + std::to_string(cardlib::MAX_AD_RATE) +
         " Hz).";
}

TTestRun::TTestRun(TMainWindowState& State, TTestRunView& View) : FState(State), FView(View) {}

void TTestRun::Start() {
  const int32_t card = FView.SelectedCard();
  if (card < 0) return;
  const TRunSettings settings = FView.RunSettings();
  uint32_t rate = 0;
  if (settings.Automatic) {
    const std::optional<uint32_t> asked = SampleRateFromText(settings.RateText, cardlib::MAX_AD_RATE);
    if (!asked) {
      platform::ShowMessageBox(RateRefusedText(settings.RateText));
      return;
    }
    rate = *asked;
  }

  LockWindow(true);
  FState.FRunning = true;
  cardlib::TCardInfo info;
  cardlib::GetCardInfo(info, card);

  ConfigureInputAndDARange(card, info, settings);
  ConfigureResolution(card, info, settings);
  cardlib::SetDARangeMode(card, -1, static_cast<uint8_t>(settings.DARange));
  ConfigureCounters(card, info, settings);
  ConfigureTTL(card, settings);

  const int32_t inputs = info.ADGroup.Count;
  FState.FADChannelCount = settings.InputWiring == WIRING_DIFFERENTIAL ? inputs / 2 : inputs;
  EnableSaveButtons(false);
  FView.SetADChannelCount(FState.FADChannelCount);
  FMeanSeeded.fill(false);

  TADAverage* average = IsCardSlot(card) ? &FState.TestProg1.ADAverage[static_cast<size_t>(card)] : nullptr;
  if (!settings.Automatic) {
    if (settings.ShowBinary) FView.ShowBinaryWindow(true);
    for (int32_t q = 0; q < 4; ++q) TrackBarChange(q);
    FView.SetTimerInterval(TIMER_AD, SINGLE_VALUE_INTERVAL_MS);
    FView.SetTimerEnabled(TIMER_AD, true);
    if (average != nullptr) average->TickCount = 0;
    return;
  }

  if (settings.ShowBinary) FView.ShowBinaryWindow(false);
  FState.TestProg1.SampleRate = rate;
  if (StartAcquisition(card, info, settings, rate)) {
    FState.FDAChanged = false;
    FView.SetTimerEnabled(TIMER_AUTO, true);
    for (int32_t q = 0; q < 4; ++q) TrackBarChange(q);
    if (average != nullptr) average->TickCount = 0;
    return;
  }
  // The run goes on without its A/D part: counters and TTL are polled.
  const bool hadChannels = FState.FADChannelCount > 0;
  cardlib::StopAD(card);
  cardlib::ClearADChannelList(card);
  FState.FADChannelCount = 0;
  FView.SetTimerEnabled(TIMER_AUTO, false);
  if (hadChannels) platform::ShowMessageBox(AD_NOT_STARTED_TEXT);
}

void TTestRun::ConfigureInputAndDARange(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings) {
  if (IsVentrixModel(Info.ModelName)) {
    const int32_t read = cardlib::ReadRegister(Card, FPGA_REG_VENTRIX_MODE);
    auto value = static_cast<uint32_t>(read);
    if (Settings.InputWiring == WIRING_SINGLE_ENDED) {
      value &= ~VENTRIX_DIFFERENTIAL;
      cardlib::SetADInputMode(Card, 0);
    } else if (Settings.InputWiring == WIRING_DIFFERENTIAL) {
      value |= VENTRIX_DIFFERENTIAL;
      cardlib::SetADInputMode(Card, 1);
    }
    value = WithBits(value, VENTRIX_DA_RANGE, Settings.DARange == 1);
    // A register that could not be read is not written: no failure value goes back into it.
    if (read != cardlib::CARD_ERROR) cardlib::WriteRegister(Card, FPGA_REG_VENTRIX_MODE, static_cast<int32_t>(value));
    return;
  }
  cardlib::SetADInputMode(Card, Settings.InputWiring);
  const int32_t reg11 = cardlib::ReadRegister(Card, cardlib::FPGA_REG_VERSION);
  if (reg11 == cardlib::CARD_ERROR) return;
  if (cardlib::FPGAVersionFromRegister(static_cast<uint32_t>(reg11)) < FPGA_VERSION_DA_RANGE_REGISTER) return;
  const int32_t reg55 = cardlib::ReadRegister(Card, FPGA_REG_DA_RANGE);
  if (reg55 == cardlib::CARD_ERROR) return;
  cardlib::WriteRegister(Card, FPGA_REG_DA_RANGE,
                         static_cast<int32_t>(WithBits(static_cast<uint32_t>(reg55), DA_RANGE_BIT, Settings.DARange != 0)));
}

void TTestRun::ConfigureResolution(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings) {
  switch (Info.ADGroup.Kind) {
    case AD_KIND_12_BIT: cardlib::SetADResolutionMode(Card, 0); break;
    case AD_KIND_16_BIT: cardlib::SetADResolutionMode(Card, 1); break;
    case AD_KIND_24_BIT: cardlib::SetADResolutionMode(Card, Settings.ADC12Bit ? 0 : 1); break;
    default: break;
  }
}

void TTestRun::ConfigureCounters(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings) {
  if (FState.FCounterCount <= 0) return;
  const bool modeThree = (cardlib::ExtensionMask(Info.HWExtensions) & HW_EXT_COUNTERS_MODE_3) != 0;
  const int32_t encoders = IsEncoderModel(Info.ModelName) ? ENCODER_COUNTERS_ENCODER_MODEL : ENCODER_COUNTERS_OTHER_MODEL;
  for (int32_t i = 0; i < FState.FCounterCount; ++i) {
    const bool encoder = i >= FIRST_ENCODER_COUNTER && i < FIRST_ENCODER_COUNTER + encoders;
    if (modeThree) {
      cardlib::ConfigCounter(Card, i, COUNTER_MODE_HW_EXTENSION, 0, 1, 1, 0, 0, 0, 0, 0);
    } else if (Settings.EncoderOptionsEnabled && encoder) {
      cardlib::ConfigCounter(Card, i, cardlib::COUNTER_MODE_ENCODER, 0, 0, Settings.EncoderEdge,
                             Settings.EncoderSWReset ? 1 : 0, Settings.EncoderHWReset ? 1 : 0, Settings.EncoderEdge,
                             Settings.EncoderInterpolation, 0);
    } else {
      cardlib::ConfigCounter(Card, i, Settings.CounterMode, 0, 1, 1, 0, 0, 0, 0, 0);
    }
  }
  FView.SetTimerInterval(TIMER_CT, COUNTER_INTERVAL_MS);
  FView.SetTimerEnabled(TIMER_CT, true);
}

void TTestRun::ConfigureTTL(int32_t Card, const TRunSettings& Settings) {
  if (FState.FTTLBitCount <= 0) return;
  for (int32_t bit = 0; bit < std::min(FState.FTTLBitCount, TTL_BITS); ++bit) {
    const bool output = Settings.PortIsOutput[static_cast<size_t>(bit / 8)];
    cardlib::SetTTLBitDirection(Card, bit, output ? cardlib::TTL_OUTPUT : cardlib::TTL_INPUT);
  }
  FView.SetTimerInterval(TIMER_TTL, TTL_INTERVAL_MS);
  FView.SetTimerEnabled(TIMER_TTL, true);
}

bool TTestRun::StartAcquisition(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings,
                                uint32_t Rate) {
  cardlib::StopAD(Card);
  cardlib::ClearADChannelList(Card);
  cardlib::ClearCounterList(Card);
  if (cardlib::GetUseSWADTeil(Card) != 0) {
    cardlib::EnableSWADPart(Card);
    cardlib::SetSWADParam(Card, 1);
  }
  // A list the processor may hold otherwise than the library would shift
  // every scan: no acquisition on it.
  if (!AddChannels(Card, Info, Settings)) return false;
  cardlib::SetADRate(Card, static_cast<double>(Rate), 1);
  cardlib::ConfigMeasure(Card);
  if (Settings.ExternalClock) cardlib::ConfigClock(Card, false, true, true, false, false);
  FView.SetTimerInterval(TIMER_AUTO, AUTOMATIC_INTERVAL_MS);
  return cardlib::StartAD(Card);
}

bool TTestRun::AddChannels(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings) {
  const bool twoUnits = (IsVentrixModel(Info.ModelName) && Settings.ADC16Bit) ||
                        (cardlib::ExtensionMask(Info.HWExtensions) & HW_EXT_SECOND_AD_UNIT) != 0;
  const int32_t unitChannels =
      Settings.InputWiring == WIRING_DIFFERENTIAL ? UNIT_CHANNELS_DIFFERENTIAL : UNIT_CHANNELS_SINGLE_ENDED;
  const std::array<TChannelSetting, CHANNELS_PER_CARD>* settings =
      IsCardSlot(Card) ? &FState.FChannelSettings[static_cast<size_t>(Card)] : nullptr;

  int32_t word3 = DESCRIPTOR_WORD3_START;
  for (int32_t ch = 0; ch < FState.FADChannelCount; ++ch) {
    const bool unitB = twoUnits && ch >= unitChannels;
    if (twoUnits && ch >= 2 * unitChannels) break;  // channels beyond both units are not added
    const int32_t number = unitB ? ch - unitChannels : ch;
    const cardlib::TChannelDescriptor descriptor{number, DESCRIPTOR_WORD1, DESCRIPTOR_WORD2, word3, DESCRIPTOR_WORD4};
    word3 >>= 1;
    const TChannelSetting channel = settings != nullptr ? (*settings)[static_cast<size_t>(ch)] : DEFAULT_CHANNEL_SETTING;
    const bool added =
        unitB ? cardlib::AddADChannelUnitB(Card, &descriptor, channel.Oversampling, channel.Gain, channel.Range)
              : cardlib::AddADChannel(Card, &descriptor, channel.Oversampling, channel.Gain, channel.Range);
    if (!added) return false;
  }
  return true;
}

void TTestRun::Stop() {
  const int32_t card = FView.SelectedCard();
  FState.FRunning = false;
  cardlib::StopAD(card);
  if (BusyTick()) {
    // The tick belongs further down this very stack (a message box's event
    // loop): it cannot end before this handler does. The rest of Stop runs
    // once it has ended.
    FStopPending = true;
    return;
  }
  FinishStop(card);
}

void TTestRun::FinishStop(int32_t Card) {
  FStopPending = false;
  for (size_t t = 0; t < TIMER_COUNT; ++t) FView.SetTimerEnabled(static_cast<TimerIndex>(t), false);
  cardlib::StopAD(Card);
  LockWindow(false);
}

void TTestRun::TickEnded() {
  if (!FStopPending || BusyTick()) return;
  FStopPending = false;
  FView.Defer([this] {
    if (!FState.FRunning) FinishStop(FView.SelectedCard());
  });
}

void TTestRun::StopSequence() {
  const int32_t card = FView.SelectedCard();
  FState.FRunning = false;
  cardlib::StopAD(card);
  FinishStop(card);
}

void TTestRun::EndForExit() {
  if (!FState.FRunning) return;
  StopSequence();
}

bool TTestRun::BusyTick() const {
  const auto& busy = FState.TestProg1.TimerBusy;
  return std::any_of(busy.begin(), busy.end(), [](bool b) { return b; });
}

void TTestRun::ModeSwitch() {
  const bool automatic = FView.AutomaticChecked();
  for (TRunControl control : {TRunControl::RateEdit, TRunControl::RateLabel, TRunControl::ExternalClock}) {
    FView.SetControlEnabled(control, automatic);
  }
  // A save runs "Laden": never under a run, and on a card that allows it.
  const bool save = !automatic && !FState.FRunning && FState.TestProg1.TrimControlsEnabled;
  FView.SetControlEnabled(TRunControl::SaveADPoti, save);
  FView.SetControlEnabled(TRunControl::SaveDAAbgleich, save);
}

// Locked: "Start", "Laden", the card list, the benchmark and the port
// direction boxes off, "Stop" on; unlocked the reverse, the direction boxes
// back to the state they had.
void TTestRun::LockWindow(bool Locked) {
  FView.SetControlEnabled(TRunControl::Start, !Locked);
  FView.SetControlEnabled(TRunControl::Stop, Locked);
  FView.SetControlEnabled(TRunControl::Load, !Locked);
  FView.SetControlEnabled(TRunControl::CardList, !Locked);
  FView.SetControlEnabled(TRunControl::Benchmark, FView.ControlEnabled(TRunControl::Start));
  if (Locked && !FWindowLocked) {
    for (size_t p = 0; p < 4; ++p) {
      FPortBoxesEnabled[p] = FView.ControlEnabled(PORT_BOXES[p]);
      FView.SetControlEnabled(PORT_BOXES[p], false);
    }
  } else if (!Locked && FWindowLocked) {
    for (size_t p = 0; p < 4; ++p) FView.SetControlEnabled(PORT_BOXES[p], FPortBoxesEnabled[p]);
  }
  FWindowLocked = Locked;
  if (!Locked) EnableSaveButtons(true);
}

void TTestRun::EnableSaveButtons(bool Enabled) {
  if (!FState.TestProg1.TrimControlsEnabled) return;
  FView.SetControlEnabled(TRunControl::SaveADPoti, Enabled);
  FView.SetControlEnabled(TRunControl::SaveDAAbgleich, Enabled);
}

}  // namespace testprog

#pragma once
// The main window's state without its controls: the record types of its
// per-card tables, its own fields, and the variables that its parts share
// (TestProg1), all zero when the window is created. TForm1 holds them; the
// parts of the window that work without widgets (the test run) are given them.

#include <array>
#include <cstdint>
#include <optional>

#include "testprog/card_layout_rules.h"

namespace testprog {

// The display and conversion settings of one A/D channel. A shown value is
// (volts + Offset) * Factor.
struct TChannelSetting {
  int32_t Gain = 0;          // 0..3, index into the channel dialog's gain list
  int32_t Range = 0;         // 0 unipolar 0..10 V, 1 bipolar -10..10 V
  int32_t Oversampling = 0;  // 0..4, index into the dialog's oversampling list
  double Factor = 0.0;
  double Offset = 0.0;       // volts
};

// A channel's settings at program start and after "Reset Settings": no gain,
// bipolar, no oversampling, shown as measured.
inline constexpr TChannelSetting DEFAULT_CHANNEL_SETTING{0, 1, 0, 1.0, 0.0};

// One calibration value.
struct TTrimValue {
  int32_t Stored = 0;   // read from the card record, or saved
  int32_t Current = 0;  // being edited and sent to the card
  int32_t MaxValue = 0;
  int32_t MinValue = 0;
};

// The running means of one card in single-value mode; Mean[p] is channel p - 1.
struct TADAverage {
  int32_t TickCount = 0;
  std::array<double, 257> Mean{};  // elements 1..256
};

// The polling timers, and the indexes of TimerBusy.
enum TimerIndex { TIMER_AD = 0, TIMER_AUTO = 1, TIMER_CT = 2, TIMER_TTL = 3, TIMER_5 = 4 };
inline constexpr size_t TIMER_COUNT = 5;

// The four potentiometer command words last sent to a card's register 31.
using TPotiWords = std::array<uint32_t, 4>;

// The variables that the main window's parts share.
struct TTestProg1 {
  bool TrimControlsEnabled = false;           // the selected card allows calibration
  std::array<bool, TIMER_COUNT> TimerBusy{};  // a timer's handler is doing its work
  // Per card the potentiometer words last sent; none until the card was sent
  // its first ones since it was opened.
  std::array<std::optional<TPotiWords>, CARD_SLOTS> PotiWordCache{};
  uint32_t SampleRate = 0;    // Hz, taken at Start
  uint16_t ReloadNeeded = 0;  // a continuous run went by since the card was reopened
  std::array<TADAverage, CARD_SLOTS> ADAverage{};

  // The card was opened again: what its register 31 holds is not known.
  void ForgetPotiWords(int32_t Card) {
    if (IsCardSlot(Card)) PotiWordCache[static_cast<size_t>(Card)].reset();
  }
};

struct TMainWindowState {
  std::array<std::array<std::array<TTrimValue, 4>, 4>, CARD_SLOTS> FADPoti{};  // [card][unit][poti]
  std::array<std::array<std::array<TTrimValue, 4>, 4>, CARD_SLOTS> FDATrim{};  // [card][DAC][trim]
  std::array<std::array<TChannelSetting, CHANNELS_PER_CARD>, CARD_SLOTS> FChannelSettings{};
  bool FDAChanged = false;      // a track bar moved since the automatic tick wrote the outputs
  bool FRunning = false;        // a test run is active
  int32_t FADChannelCount = 0;  // active A/D channels of the selected card
  int32_t FDAChannelCount = 0;
  int32_t FCounterCount = 0;
  int32_t FTTLBitCount = 0;
  bool FTwoTTLGroups = false;   // TTL as two 16-bit groups

  TTestProg1 TestProg1;
};

}  // namespace testprog

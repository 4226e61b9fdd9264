#pragma once
// The test run of the main window, apart from its widgets: "Start" turns the
// window's settings into a configuration of the selected card and starts the
// polling timers, "Stop" ends the run, the mode switch chooses single values
// or continuous acquisition; each timer tick does its work against the card
// library (single values with their running means, the newest scan of the
// acquisition and the D/A outputs, the counters, the TTL ports); the D/A track
// bars set their outputs and the port direction boxes switch the TTL boxes.
//
// The run works on the window's state (TMainWindowState) and reaches the
// window only through TTestRunView, so that it runs in tests and benchmarks
// without widgets.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "cardlib/card_info.h"
#include "testprog/window_state.h"

namespace testprog {

// The controls a run switches on and off.
enum class TRunControl {
  Start,           // Button1
  Stop,            // Button2
  Load,            // Button38 "Laden"
  CardList,        // RadioGroup1
  Benchmark,       // btnBenchmarkADSingle
  SaveADPoti,
  SaveDAAbgleich,
  RateEdit,        // Edit33
  RateLabel,       // Label41 "Hz"
  ExternalClock,   // CheckBox70 "externer Takt"
  PortA,           // the port direction boxes CheckBox33 .. CheckBox36
  PortB,
  PortC,
  PortD,
};

// What Start reads from the window.
struct TRunSettings {
  int32_t InputWiring = 0;           // "Messart": 0 "Massebezogen", 1 "Differenz"
  int32_t DARange = 0;               // "Spannungsbereich" item index
  bool ADC12Bit = false;             // rbtnADC12Bit checked
  bool ADC16Bit = false;             // rbtnADC16Bit checked
  int32_t CounterMode = 0;           // "Zählermodus" item index
  bool EncoderOptionsEnabled = false;  // Panel8 enabled
  int32_t EncoderEdge = 0;           // cbbRotaryCounterEdge item index
  int32_t EncoderInterpolation = 0;  // cbbRotaryInterpolation item index
  bool EncoderSWReset = false;       // "SW Reset"
  bool EncoderHWReset = false;       // "HW Reset"
  std::array<bool, 4> PortIsOutput{};  // "PA" .. "PD" of "TTL Ausgänge"
  bool Automatic = false;            // "Automatik" checked
  bool ShowBinary = false;           // "Show Binary"
  std::string RateText;              // Edit33
  bool ExternalClock = false;        // "externer Takt"
};

// The window as the run sees it. Channels, D/A channels, counters and bits
// count from 0; the window shows channel c in Edit(c + 1) and so on.
class TTestRunView {
 public:
  virtual ~TTestRunView() = default;

  // The card of the card list's selected entry; -1 for none.
  virtual int32_t SelectedCard() const = 0;
  virtual TRunSettings RunSettings() const = 0;
  virtual bool AutomaticChecked() const = 0;
  virtual bool ShowBinaryChecked() const = 0;
  virtual bool PortIsOutput(int32_t Port) const = 0;
  virtual int32_t TrackBarPosition(int32_t DAChannel) const = 0;
  virtual bool TTLOutputChecked(int32_t Bit) const = 0;
  // The user's decimal separator.
  virtual std::string DecimalSeparator() const = 0;

  virtual bool ControlEnabled(TRunControl Control) const = 0;
  virtual void SetControlEnabled(TRunControl Control, bool Enabled) = 0;
  virtual bool TimerEnabled(TimerIndex Timer) const = 0;
  virtual void SetTimerInterval(TimerIndex Timer, int32_t Ms) = 0;
  virtual void SetTimerEnabled(TimerIndex Timer, bool Enabled) = 0;

  virtual void ShowADValue(int32_t Channel, const std::string& Text) = 0;
  // A channel's line of the bit-pattern window.
  virtual void ShowBitPattern(int32_t Channel, const std::string& Text) = 0;
  virtual void ShowBinaryWindow(bool Shown) = 0;
  virtual void ShowDAText(int32_t DAChannel, const std::string& Text) = 0;
  virtual void ShowCounter(int32_t Index, const std::string& Text) = 0;
  virtual void ShowTTLInput(int32_t Bit, bool On) = 0;
  // The bit's output box enabled and its input box disabled, or the reverse.
  virtual void SetTTLBitIsOutput(int32_t Bit, bool Output) = 0;

  // The window's card layout: the value boxes marked and the selected card's
  // display factors and offsets recomputed for this many active channels.
  virtual void SetADChannelCount(int32_t Count) = 0;
  // Call runs from the event loop, once the handler now running has returned.
  virtual void Defer(std::function<void()> Call) = 0;
};

// Timer intervals of a run.
inline constexpr int32_t SINGLE_VALUE_INTERVAL_MS = 250;
inline constexpr int32_t AUTOMATIC_INTERVAL_MS = 50;
inline constexpr int32_t COUNTER_INTERVAL_MS = 100;
inline constexpr int32_t TTL_INTERVAL_MS = 100;
// The most scans an automatic tick reads; later ones wait for the next tick.
inline constexpr uint32_t MAX_SCANS_PER_TICK = 2048;

// Message texts of a run.
inline constexpr char NO_VALID_AD_STATUS_TEXT[] = "Fehler: Kein gültiger AD-Status ausgelesen";
inline constexpr char OVERFLOW_TEXT[] = "Fehler: Überlauf ist aufgetreten";
inline constexpr char AD_NOT_STARTED_TEXT[] =
    "Fehler: Die A/D-Erfassung konnte nicht gestartet werden. Zähler und TTL laufen weiter.";
// A single conversion that brought no code.
inline constexpr char CONVERSION_FAILED_TEXT[] = "Fehler";
// The rate text is no rate the card runs.
std::string RateRefusedText(const std::string& RateText);

class TTestRun {
 public:
  TTestRun(TMainWindowState& State, TTestRunView& View);

  void Start();       // "Start"
  void Stop();        // "Stop"
  void ModeSwitch();  // "Einzelwerte" / "Automatik"
  // The program ends during a run: the acquisition stops and the timers go
  // off at once, whatever tick is under way.
  void EndForExit();

  void SingleValueTick();  // tmrAD
  void AutomaticTick();    // tmrAuto
  void Timer5Tick();       // Timer5
  void CounterTick();      // tmrCT
  void TTLTick();          // tmrTTL

  // D/A track bar of DAChannel (0..7) moved, or Start applies it.
  void TrackBarChange(int32_t DAChannel);
  // A port direction box was ticked or unticked.
  void PortDirectionClick();

 private:
  void ConfigureInputAndDARange(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings);
  void ConfigureResolution(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings);
  void ConfigureCounters(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings);
  void ConfigureTTL(int32_t Card, const TRunSettings& Settings);
  // Automatic mode: true when the acquisition runs.
  bool StartAcquisition(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings,
                        uint32_t Rate);
  bool AddChannels(int32_t Card, const cardlib::TCardInfo& Info, const TRunSettings& Settings);

  // Every timer off and the window unlocked; the acquisition stopped before
  // and after.
  void StopSequence();
  // The rest of Stop once no tick is at work.
  void FinishStop(int32_t Card);
  // A tick's work, with its busy flag set, while a run is active.
  void RunTick(TimerIndex Timer, const std::function<void()>& Work);
  // A tick that ends: a Stop that waited for it runs now.
  void TickEnded();
  void EndRunWithError(const char* Text);

  // The automatic tick's parts.
  void ShowNewestScan(int32_t Card, uint32_t ScansAvailable);
  void WriteDAOutputs(int32_t Card);
  // The TTL tick's parts.
  bool ShowTTLInputs(int32_t Card, uint32_t& Word);
  void WriteTTLOutputs(int32_t Card, uint32_t InputWord);
  // The word with port Port's eight bits (from FirstBit on) from its output boxes.
  uint32_t WithPortOutputs(uint32_t Word, int32_t Port, int32_t FirstBit) const;

  void LockWindow(bool Locked);
  // The calibration "Save" buttons, when the card allows calibration.
  void EnableSaveButtons(bool Enabled);
  double DisplayValue(int32_t Card, int32_t Channel, int32_t Code) const;
  bool BusyTick() const;

  TMainWindowState& FState;
  TTestRunView& FView;
  // The enabled state of the port direction boxes before the run locked them.
  std::array<bool, 4> FPortBoxesEnabled{};
  bool FWindowLocked = false;
  // A Stop waits for a tick further down the stack.
  bool FStopPending = false;
  // Channels whose running mean has a value of this run.
  std::array<bool, CHANNELS_PER_CARD> FMeanSeeded{};
};

}  // namespace testprog

#pragma once
// TForm1, the test program's main window: every card function is exercised
// from it. Its controls keep their designer names as member and object names;
// numbered families (Edit1..Edit32, CheckBox1..CheckBox68, ...) are arrays
// indexed by the number in the name. The window's own state fields and the
// variables that several of its parts share (TestProg1) are its
// TMainWindowState (window_state.h).
//
// The window is built in main_window_form.cpp and main_window_pages.cpp, the
// card selection and layout are in card_layout.cpp, start-up, card loading and
// shutdown in startup.cpp.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cardlib/card_info.h"
#include "testprog/card_layout_rules.h"
#include "testprog/vcl_controls.h"
#include "testprog/test_run.h"
#include "testprog/window_state.h"

namespace testprog {

class TForm1 final : public QWidget, public TMainWindowState, private TTestRunView {
  Q_OBJECT

 public:
  // Builds the window as designed and runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Start-up (startup.cpp).
  void FormCreate();
  void FormInit();
  // Stops and closes cards 0 to 3; runs before any window exists.
  static void ResetAllCards();

  // The card index of a card-list position, and of the selected entry; -1 for none.
  int32_t CardOfEntry(int Entry) const;
  int32_t SelectedCard() const override;

  // Controls reached by composed name: "Edit" + n, "TrackBar" + n, "DAText" + n,
  // "Counter" + n, "CTLabel" + n, "CheckBox" + n, each within its family's numbers.
  QLineEdit* EditBox(int n) const { return Edit.at(static_cast<size_t>(n)); }
  QSlider* TrackBarOf(int n) const { return TrackBar.at(static_cast<size_t>(n)); }
  QLabel* DATextOf(int n) const { return DAText.at(static_cast<size_t>(n)); }
  QLineEdit* CounterBox(int n) const { return Counter.at(static_cast<size_t>(n)); }
  QLabel* CTLabelOf(int n) const { return CTLabel.at(static_cast<size_t>(n)); }
  QCheckBox* CheckBoxOf(int n) const { return CheckBox.at(static_cast<size_t>(n)); }

  // ---- Controls, by area --------------------------------------------------
  // A/D values: rows 1..32 (channel n - 1).
  QFrame* Panel1 = nullptr;
  std::array<QLabel*, 41> Label{};       // 1..32 channel rows, 33..40 "DA 0".."DA 7"
  std::array<QLineEdit*, 33> Edit{};     // 1..32
  std::array<QPushButton*, 37> Button{};  // 5..36, the "..." buttons of channels 0..31
  // D/A outputs.
  QFrame* Panel2 = nullptr;
  std::array<QSlider*, 9> TrackBar{};  // 1..8
  std::array<QLabel*, 9> DAText{};     // 1..8
  // Counters and encoder options.
  QFrame* Panel4 = nullptr;
  std::array<QLabel*, 6> CTLabel{};      // 1..5
  std::array<QLineEdit*, 6> Counter{};   // 1..5
  QFrame* Panel8 = nullptr;
  QComboBox* cbbRotaryInterpolation = nullptr;
  QComboBox* cbbRotaryCounterEdge = nullptr;
  QCheckBox* chkRotaryCounterClear = nullptr;
  QCheckBox* chkRotaryCounterHWReset = nullptr;
  QComboBox* ComboBox4 = nullptr;
  // TTL: inputs 1..32, port directions 33..36 (on the TTL page), outputs 37..68.
  QFrame* Panel5 = nullptr;
  QFrame* Panel6 = nullptr;
  std::array<QCheckBox*, 69> CheckBox{};
  // Card identity and bit patterns.
  QFrame* Panel7 = nullptr;
  QLabel* lblCardName = nullptr;
  QLabel* lblCardSerial = nullptr;
  QLabel* lblHardwareRevision = nullptr;
  QLabel* lblHWExtensions = nullptr;
  QLabel* lblSWExtensions = nullptr;
  QCheckBox* chkShowBinary = nullptr;
  // Left column: card list and run options.
  TRadioGroup* RadioGroup1 = nullptr;
  TRadioGroup* RadioGroup2 = nullptr;
  QGroupBox* GroupBox1 = nullptr;  // "Messmodus"
  QRadioButton* RadioButton5 = nullptr;
  QRadioButton* RadioButton6 = nullptr;
  QGroupBox* GroupBox2 = nullptr;  // "Abtastrate"
  QLineEdit* Edit33 = nullptr;
  QLabel* Label41 = nullptr;
  QCheckBox* CheckBox70 = nullptr;
  // Settings pages.
  QTabWidget* pgcSettings = nullptr;
  QWidget* tsADCSettings = nullptr;
  QWidget* tsDACSettings = nullptr;
  QWidget* tsTTLSettings = nullptr;
  QWidget* tsCTSettings = nullptr;
  QWidget* tsBenchMark = nullptr;
  // Page "A/D".
  QGroupBox* GroupBox3 = nullptr;  // "Auflösung"
  QRadioButton* rbtnADC12Bit = nullptr;
  QRadioButton* rbtnADC16Bit = nullptr;
  QRadioButton* rbtnADC24Bit = nullptr;
  QGroupBox* GroupBox10 = nullptr;  // "Abgleich", holds the potentiometer rows, the unit box and "Set Correction Value"
  QLabel* PotiLabel0 = nullptr;
  QLabel* PotiLabel1 = nullptr;
  QLabel* PotiLabel2 = nullptr;
  QLabel* PotiLabel3 = nullptr;
  QPushButton* ADPoti0Down = nullptr;
  QPushButton* ADPoti1Down = nullptr;
  QPushButton* ADPoti2Down = nullptr;
  QPushButton* ADPoti3Down = nullptr;
  QLineEdit* ADPoti0Value = nullptr;
  QLineEdit* ADPoti1Value = nullptr;
  QLineEdit* ADPoti2Value = nullptr;
  QLineEdit* ADPoti3Value = nullptr;
  QPushButton* ADPoti0Up = nullptr;
  QPushButton* ADPoti1Up = nullptr;
  QPushButton* ADPoti2Up = nullptr;
  QPushButton* ADPoti3Up = nullptr;
  QPushButton* SaveADPoti = nullptr;
  QPushButton* Button39 = nullptr;  // "Default"
  QPushButton* ResetADPoti = nullptr;
  QPushButton* btnADCorrectionValue = nullptr;
  QComboBox* cbbADCConverter = nullptr;
  QGroupBox* grpPCM_ADC0_L = nullptr;
  QGroupBox* grpPCM_ADC0_R = nullptr;
  QGroupBox* grpPCM_ADC1_R = nullptr;
  QGroupBox* grpPCM_ADC1_L = nullptr;
  QCheckBox* chkADC0_L_Gain = nullptr;
  QCheckBox* chkADC0_L_SE = nullptr;
  QCheckBox* chkADC0_L_DC = nullptr;
  QCheckBox* chkADC0_L_ICP = nullptr;
  QCheckBox* chkADC0_L_HP = nullptr;
  QCheckBox* chkADC0_L_DF = nullptr;
  QCheckBox* chkADC0_R_GAIN = nullptr;
  QCheckBox* chkADC0_R_SE = nullptr;
  QCheckBox* chkADC0_R_DC = nullptr;
  QCheckBox* chkADC0_R_ICP = nullptr;
  QCheckBox* chkADC0_R_HP = nullptr;
  QCheckBox* chkADC0_R_DF = nullptr;
  QCheckBox* chkADC1_R_GAIN = nullptr;
  QCheckBox* chkADC1_R_SE = nullptr;
  QCheckBox* chkADC1_R_DC = nullptr;
  QCheckBox* chkADC1_R_ICP = nullptr;
  QCheckBox* chkADC1_R_HP = nullptr;
  QCheckBox* chkADC1_R_DF = nullptr;
  QCheckBox* chkADC1_L_GAIN = nullptr;
  QCheckBox* chkADC1_L_SE = nullptr;
  QCheckBox* chkADC1_L_DC = nullptr;
  QCheckBox* chkADC1_L_ICP = nullptr;
  QCheckBox* chkADC1_L_HP = nullptr;
  QCheckBox* chkADC1_L_DF = nullptr;
  // Page "D/A".
  QGroupBox* GroupBox8 = nullptr;  // "Auflösung"
  QRadioButton* RadioButton7 = nullptr;
  QRadioButton* RadioButton8 = nullptr;
  TRadioGroup* DARangeGroup = nullptr;
  QGroupBox* GroupBox5 = nullptr;  // "Abgleich"
  QComboBox* ComboBox3 = nullptr;
  QLabel* Label60 = nullptr;  // "Gain"
  QLineEdit* FineGainDAC = nullptr;
  QPushButton* FineGainDAC_Down = nullptr;
  QPushButton* FineGainDAC_Up = nullptr;
  QLabel* Label61 = nullptr;  // "Offset"
  QLineEdit* OffsetDAC = nullptr;
  QPushButton* OffsetDAC_Down = nullptr;
  QPushButton* OffsetDAC_Up = nullptr;
  QPushButton* SaveDAAbgleich = nullptr;
  QPushButton* btnDAAbgleichDefault = nullptr;
  QPushButton* btnDAAbgleichReset = nullptr;
  QLabel* lblDACType = nullptr;
  QFrame* pnlDAC8734_Control = nullptr;
  QCheckBox* chkDAC8734_DB15 = nullptr;
  QCheckBox* chkDAC8734_DB14 = nullptr;
  QCheckBox* chkDAC8734_DB13 = nullptr;
  QCheckBox* chkDAC8734_DB12 = nullptr;
  QCheckBox* chkDAC8734_DB11 = nullptr;
  QCheckBox* chkDAC8734_DB9 = nullptr;
  QCheckBox* chkDAC8734_DB8 = nullptr;
  QCheckBox* chkDAC8734_DB7 = nullptr;
  QCheckBox* chkDAC8734_DB5 = nullptr;
  QCheckBox* chkDAC8734_DB4 = nullptr;
  QCheckBox* chkDAC8734_DB3 = nullptr;
  QCheckBox* chkDAC8734_DB2 = nullptr;
  // Page "TTL".
  QGroupBox* GroupBox7 = nullptr;  // "TTL Ausgänge", holds CheckBox33..36
  // Page "CT".
  TRadioGroup* RadioGroup3 = nullptr;
  // Page "Benchmark".
  QPushButton* btnBenchmarkADSingle = nullptr;
  QLineEdit* edtAvgSingleADSpeed = nullptr;
  QLabel* lblAvgADSingleSpeed = nullptr;
  QLabel* lblBenchMarkState = nullptr;
  // Buttons, load panel, status bar.
  QPushButton* Button37 = nullptr;  // "Reset Settings"
  QPushButton* Button38 = nullptr;  // "Laden"
  QPushButton* Button4 = nullptr;   // "Hilfe"
  QPushButton* Button1 = nullptr;   // "Start"
  QPushButton* Button2 = nullptr;   // "Stop"
  QPushButton* Button3 = nullptr;   // "Beenden"
  QLabel* Panel3 = nullptr;
  TStatusBar* StatusBar1 = nullptr;
  // Timers.
  QTimer* tmrAD = nullptr;
  QTimer* tmrAuto = nullptr;
  QTimer* tmrCT = nullptr;
  QTimer* tmrTTL = nullptr;
  QTimer* Timer5 = nullptr;

 signals:
  // The window was closed (after FormClose); the program ends with it.
  void Closed();

 public slots:
  void RadioGroup1Click();
  void Button3Click();
  void Button38Click();

  // Extension tool tip.
  // The mouse entered lblHWExtensions or lblSWExtensions.
  void OnMouseEnter(QObject* Sender);

  // Channel settings, help and bit-pattern windows.
  // The "..." buttons Button5 .. Button36 of channels 0 .. 31.
  void Button5Click(QObject* Sender);
  void Button37Click();  // "Reset Settings"
  void Button4Click();   // "Hilfe"

  // Benchmark.
  void btnBenchmarkADSingleClick();

  // Test run: start and stop.
  void Button1Click();        // "Start"
  void Button2Click();        // "Stop"
  void RadioButton5Click();   // "Einzelwerte" and "Automatik"

  // Analog input display.
  void tmrADTimer();
  void tmrAutoTimer();
  void Timer5Timer();

  // Counter and TTL pages.
  void CheckBox33Click();     // the port direction boxes CheckBox33 .. CheckBox36
  void tmrCTTimer();
  void tmrTTLTimer();

  // D/A track bars.
  void TrackBar1Change();
  void TrackBar2Change();
  void TrackBar3Change();
  void TrackBar4Change();
  void TrackBar5Change();
  void TrackBar6Change();
  void TrackBar7Change();
  void TrackBar8Change();

  // A/D potentiometer calibration.
  // "+" and "-" of potentiometers 0 .. 3 of the unit shown.
  void SetADPoti0BalanceUpClick();
  void SetADPoti0BalanceDownClick();
  void SetADPoti1BalanceUpClick();
  void SetADPoti1BalanceDownClick();
  void SetADPoti2BalanceUpClick();
  void SetADPoti2BalanceDownClick();
  void SetADPoti3BalanceUpClick();
  void SetADPoti3BalanceDownClick();
  // A change of any of the six calibration edits: the potentiometer words that
  // changed go to register 31.
  void ADPoti0ValueChange();
  void cbbADCConverterChange();
  void ResetADPotiClick();
  void SaveADPotiClick();
  void Button39Click();  // "Default"
  void btnADCorrectionValueClick();
  void WriteBootSequenceToEEprom();

  // D/A trim calibration.
  // "+" and "-" of the fine gain and the offset of the DAC shown.
  void FineGainDAC_DownClick();
  void FineGainDAC_UpClick();
  void OffsetDAC_DownClick();
  void OffsetDAC_UpClick();
  void ComboBox3Change();
  void SaveDAAbgleichClick();
  void btnDAAbgleichDefaultClick();
  void btnDAAbgleichResetClick();
  void chkDAC8734_BitChangeClick();
  void grpPCM_ADC0_Click();
  void grpPCM_ADC1_Click();
  void DA_FineGainValueChange();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Building the window as designed.
  void CreateControls();
  void CreateADValues();
  void CreateDAOutputs();
  void CreateRightColumn();
  void CreateLeftColumn();
  void CreateButtons();
  void CreateSettingsPages();
  void CreateADCPage();
  void CreatePCMGroups();
  void CreateDACPage();
  void CreateSmallPages();
  void CreateTimers();
  void BindEvents();

  // Shutdown.
  void FormClose();

  // Card selection and layout (card_layout.cpp).
  bool AnyPollingTimerEnabled() const;
  void ShowCardIdentity(int32_t Card, const cardlib::TCardInfo& Info);
  void SetTwoTTLGroupMode(const std::string& ModelName);
  void SetADChannelCount(int32_t Count) override;
  void SetDAChannelCount(int32_t Count);
  void SetCounterCount(int32_t Count);
  void SetTTLBitCount(int32_t Count);
  void LoadAnalogSetup(cardlib::TCardInfo Info);
  void EnableTrimControls(cardlib::TCardInfo Info);

  // Start-up of one card index: opens, loads when needed and lists it.
  void StartCard(int32_t Card, const std::string& ProgramFolder);
  void LayOutForCard(const cardlib::TCardInfo& Info);

  // The card index of each card-list entry, in list order.
  std::vector<int32_t> FListedCards;
  // The entry whose card the window is laid out for; -1 before the first.
  int FLayoutEntry = -1;
  // A refused selection is being put back.
  bool FRestoringSelection = false;

  // Extension tool tip.

  // Channel settings, help and bit-pattern windows.
  // The channel settings dialog for one channel (0 .. 31) of the selected card.
  void EditChannelSettings(int32_t Channel);

  // Benchmark.

  // Test run: start and stop, analog input display, counter and TTL pages,
  // D/A track bars (test_run.h); the window's side of it in test_run_window.cpp.
  TTestRun FTestRun{*this, *this};
  QTimer* TimerOf(TimerIndex Timer) const;
  QWidget* ControlOf(TRunControl Control) const;
  TRunSettings RunSettings() const override;
  bool AutomaticChecked() const override;
  bool ShowBinaryChecked() const override;
  bool PortIsOutput(int32_t Port) const override;
  int32_t TrackBarPosition(int32_t DAChannel) const override;
  bool TTLOutputChecked(int32_t Bit) const override;
  std::string DecimalSeparator() const override;
  bool ControlEnabled(TRunControl Control) const override;
  void SetControlEnabled(TRunControl Control, bool Enabled) override;
  bool TimerEnabled(TimerIndex Timer) const override;
  void SetTimerInterval(TimerIndex Timer, int32_t Ms) override;
  void SetTimerEnabled(TimerIndex Timer, bool Enabled) override;
  void ShowADValue(int32_t Channel, const std::string& Text) override;
  void ShowBitPattern(int32_t Channel, const std::string& Text) override;
  void ShowBinaryWindow(bool Shown) override;
  void ShowDAText(int32_t DAChannel, const std::string& Text) override;
  void ShowCounter(int32_t Index, const std::string& Text) override;
  void ShowTTLInput(int32_t Bit, bool On) override;
  void SetTTLBitIsOutput(int32_t Bit, bool Output) override;
  void Defer(std::function<void()> Call) override;

  // A/D potentiometer calibration.
  // One step (up or down) of potentiometer K of the unit shown, sent to the card.
  void StepADPoti(int32_t K, bool Up);
  // The unit the page shows (0 unit A, 1 unit B); -1 for none.
  int32_t ShownADUnit() const;
  // The four edits show the Current values of a unit of a card slot.
  void ShowPotiValues(size_t Slot, size_t Unit);
  std::array<QLineEdit*, 4> PotiEdits() const;
  // The eight step buttons, "Save", "Default" and "Reset".
  std::array<QPushButton*, 11> PotiButtons() const;
  // The polling timers in the order a save pauses them.
  std::array<QTimer*, 5> PollingTimers() const;
  // A calibration value and the block offset of its byte in the card's flash.
  struct TFlashPlace {
    TTrimValue* Value;
    uint16_t Offset;
  };
  // Each value whose Current differs from its Stored goes into the card's
  // flash (its low byte) and counts as stored once the flash holds it, so
  // that the next save tries again what did not get there. False when any
  // did not.
  static bool WriteChangedToFlash(int32_t Card, std::span<const TFlashPlace> Places);

  // D/A trim calibration.
  // One step (up or down) of trim T (fine gain or offset) of the DAC shown, sent to the card.
  void StepDATrim(int32_t T, bool Up);
};

}  // namespace testprog

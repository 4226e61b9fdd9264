// The main window's side of the test run: the handlers of "Start", "Stop",
// the mode buttons, the polling timers, the port direction boxes and the D/A
// track bars, which hand their work to the run (test_run.h), and the window
// as the run sees it.

#include <QLocale>
#include <QTimer>

#include "testprog/binary_window.h"
#include "testprog/main_window.h"

namespace testprog {

void TForm1::Button1Click() {
  RunHandler([this] { FTestRun.Start(); });
}
void TForm1::Button2Click() {
  RunHandler([this] { FTestRun.Stop(); });
}
void TForm1::RadioButton5Click() {
  RunHandler([this] { FTestRun.ModeSwitch(); });
}

void TForm1::tmrADTimer() {
  RunHandler([this] { FTestRun.SingleValueTick(); });
}
void TForm1::tmrAutoTimer() {
  RunHandler([this] { FTestRun.AutomaticTick(); });
}
void TForm1::Timer5Timer() {
  RunHandler([this] { FTestRun.Timer5Tick(); });
}

void TForm1::CheckBox33Click() {
  RunHandler([this] { FTestRun.PortDirectionClick(); });
}
void TForm1::tmrCTTimer() {
  RunHandler([this] { FTestRun.CounterTick(); });
}
void TForm1::tmrTTLTimer() {
  RunHandler([this] { FTestRun.TTLTick(); });
}

void TForm1::TrackBar1Change() {
  RunHandler([this] { FTestRun.TrackBarChange(0); });
}
void TForm1::TrackBar2Change() {
  RunHandler([this] { FTestRun.TrackBarChange(1); });
}
void TForm1::TrackBar3Change() {
  RunHandler([this] { FTestRun.TrackBarChange(2); });
}
void TForm1::TrackBar4Change() {
  RunHandler([this] { FTestRun.TrackBarChange(3); });
}
void TForm1::TrackBar5Change() {
  RunHandler([this] { FTestRun.TrackBarChange(4); });
}
void TForm1::TrackBar6Change() {
  RunHandler([this] { FTestRun.TrackBarChange(5); });
}
void TForm1::TrackBar7Change() {
  RunHandler([this] { FTestRun.TrackBarChange(6); });
}
void TForm1::TrackBar8Change() {
  RunHandler([this] { FTestRun.TrackBarChange(7); });
}

// ---- The window as the run sees it ------------------------------------------

QTimer* TForm1::TimerOf(TimerIndex Timer) const { return PollingTimers().at(static_cast<size_t>(Timer)); }

QWidget* TForm1::ControlOf(TRunControl Control) const {
  switch (Control) {
    case TRunControl::Start: return Button1;
    case TRunControl::Stop: return Button2;
    case TRunControl::Load: return Button38;
    case TRunControl::CardList: return RadioGroup1;
    case TRunControl::Benchmark: return btnBenchmarkADSingle;
    case TRunControl::SaveADPoti: return SaveADPoti;
    case TRunControl::SaveDAAbgleich: return SaveDAAbgleich;
    case TRunControl::RateEdit: return Edit33;
    case TRunControl::RateLabel: return Label41;
    case TRunControl::ExternalClock: return CheckBox70;
    case TRunControl::PortA: return CheckBoxOf(33);
    case TRunControl::PortB: return CheckBoxOf(34);
    case TRunControl::PortC: return CheckBoxOf(35);
    case TRunControl::PortD: return CheckBoxOf(36);
  }
  return nullptr;
}

TRunSettings TForm1::RunSettings() const {
  TRunSettings settings;
  settings.InputWiring = RadioGroup2->ItemIndex();
  settings.DARange = DARangeGroup->ItemIndex();
  settings.ADC12Bit = rbtnADC12Bit->isChecked();
  settings.ADC16Bit = rbtnADC16Bit->isChecked();
  settings.CounterMode = RadioGroup3->ItemIndex();
  settings.EncoderOptionsEnabled = Enabled(Panel8);
  settings.EncoderEdge = cbbRotaryCounterEdge->currentIndex();
  settings.EncoderInterpolation = cbbRotaryInterpolation->currentIndex();
  settings.EncoderSWReset = chkRotaryCounterClear->isChecked();
  settings.EncoderHWReset = chkRotaryCounterHWReset->isChecked();
  for (int32_t p = 0; p < 4; ++p) settings.PortIsOutput[static_cast<size_t>(p)] = PortIsOutput(p);
  settings.Automatic = !RadioButton5->isChecked();
  settings.ShowBinary = chkShowBinary->isChecked();
  settings.RateText = Edit33->text().toStdString();
  settings.ExternalClock = CheckBox70->isChecked();
  return settings;
}

bool TForm1::AutomaticChecked() const { return RadioButton6->isChecked(); }
bool TForm1::ShowBinaryChecked() const { return chkShowBinary->isChecked(); }
bool TForm1::PortIsOutput(int32_t Port) const { return CheckBoxOf(33 + Port)->isChecked(); }
int32_t TForm1::TrackBarPosition(int32_t DAChannel) const { return TrackBarOf(DAChannel + 1)->value(); }
bool TForm1::TTLOutputChecked(int32_t Bit) const { return CheckBoxOf(Bit + 37)->isChecked(); }
std::string TForm1::DecimalSeparator() const { return QLocale::system().decimalPoint().toStdString(); }

bool TForm1::ControlEnabled(TRunControl Control) const { return Enabled(ControlOf(Control)); }
void TForm1::SetControlEnabled(TRunControl Control, bool On) { ControlOf(Control)->setEnabled(On); }

bool TForm1::TimerEnabled(TimerIndex Timer) const { return TimerOf(Timer)->isActive(); }
void TForm1::SetTimerInterval(TimerIndex Timer, int32_t Ms) { TimerOf(Timer)->setInterval(Ms); }
void TForm1::SetTimerEnabled(TimerIndex Timer, bool On) {
  if (On) {
    TimerOf(Timer)->start();
  } else {
    TimerOf(Timer)->stop();
  }
}

void TForm1::ShowADValue(int32_t Channel, const std::string& Text) {
  if (Channel < AD_VALUE_BOXES) EditBox(Channel + 1)->setText(QString::fromStdString(Text));
}

void TForm1::ShowBitPattern(int32_t Channel, const std::string& Text) {
  if (Binary != nullptr && Channel < AD_VALUE_BOXES) {
    Binary->Label[static_cast<size_t>(Channel + 1)]->setText(QString::fromStdString(Text));
  }
}

void TForm1::ShowBinaryWindow(bool Shown) {
  if (Binary != nullptr) Binary->setVisible(Shown);
}

void TForm1::ShowDAText(int32_t DAChannel, const std::string& Text) {
  if (DAChannel < DA_TRACK_BARS) DATextOf(DAChannel + 1)->setText(QString::fromStdString(Text));
}

void TForm1::ShowCounter(int32_t Index, const std::string& Text) {
  if (Index < COUNTER_BOXES) CounterBox(Index + 1)->setText(QString::fromStdString(Text));
}

void TForm1::ShowTTLInput(int32_t Bit, bool On) { CheckBoxOf(Bit + 1)->setChecked(On); }

void TForm1::SetTTLBitIsOutput(int32_t Bit, bool Output) {
  CheckBoxOf(Bit + 37)->setEnabled(Output);
  CheckBoxOf(Bit + 1)->setEnabled(!Output);
}

void TForm1::Defer(std::function<void()> Call) {
  QTimer::singleShot(0, this, [Call = std::move(Call)] { RunHandler(Call); });
}

}  // namespace testprog

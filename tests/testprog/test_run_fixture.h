#pragma once
// The main window's test run on one simulated card in virtual time: the card
// started as the program starts it, the run's settings chosen on the window,
// "Start" and "Stop" pressed, and each polling timer's tick run after its
// interval has passed. What the card's FPGA registers, channel list and ports
// got is read off the simulated card.

#include <QLocale>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cardlib/ioctl_codes.h"
#include "cardlib/request_codes.h"
#include "simcard/request_faults.h"
#include "simcard/sim_card.h"
#include "support/card_records.h"
#include "testprog/window_fixture.h"

namespace testprog_test {

class TestRunTest : public WindowTest {
 protected:
  static constexpr int32_t CARD = 0;

  // Plugs the preset as card 0 and starts the program on it.
  simcard::SimCard& StartWith(const std::string& Preset) { return StartWith(testsupport::PresetNamed(Preset).config); }
  simcard::SimCard& StartWith(const simcard::SimCardConfig& Config) {
    simcard::SimCard& sim = Plug(Config);
    StartUp();
    EXPECT_EQ(Form().SelectedCard(), CARD);
    sim.FpgaUnit().ClearWrites();
    return sim;
  }

  void ChooseSingleValues() { Form().RadioButton5->setChecked(true); }
  void ChooseAutomatic(const QString& Rate = QStringLiteral("1000")) {
    Form().RadioButton6->setChecked(true);
    Form().Edit33->setText(Rate);
  }
  void ChooseMode(bool Automatic) {
    if (Automatic) {
      ChooseAutomatic();
    } else {
      ChooseSingleValues();
    }
  }
  void PressStart() { Form().Button1->click(); }
  void PressStop() { Form().Button2->click(); }

  // One tick of a timer after its interval.
  void TickSingle() { Advance(250, &testprog::TForm1::tmrADTimer); }
  void TickAutomatic() { Advance(50, &testprog::TForm1::tmrAutoTimer); }
  void TickCounters() { Advance(100, &testprog::TForm1::tmrCTTimer); }
  void TickTTL() { Advance(100, &testprog::TForm1::tmrTTLTimer); }
  void Advance(int64_t Ms, void (testprog::TForm1::*Tick)()) {
    clock_.AdvanceMilliseconds(Ms);
    (Form().*Tick)();
  }

  std::string Box(int Channel) { return Form().EditBox(Channel + 1)->text().toStdString(); }
  // The number a value box shows.
  double Value(int Channel) {
    std::string text = Box(Channel);
    const std::string separator = QLocale::system().decimalPoint().toStdString();
    const size_t at = text.find(separator);
    if (at != std::string::npos) text.replace(at, separator.size(), ".");
    return std::stod(text);
  }
  // A value text as the window shows it: the user's decimal separator in Fixed.
  static std::string Shown(const std::string& Fixed) {
    std::string text = Fixed;
    const size_t point = text.find('.');
    if (point != std::string::npos) text.replace(point, 1, QLocale::system().decimalPoint().toStdString());
    return text;
  }

  bool Idle() {
    testprog::TForm1& form = Form();
    return !form.FRunning && testprog::Enabled(form.Button1) && !testprog::Enabled(form.Button2) &&
           testprog::Enabled(form.RadioGroup1) && testprog::Enabled(form.Button38) && !form.tmrAD->isActive() &&
           !form.tmrAuto->isActive() && !form.tmrCT->isActive() && !form.tmrTTL->isActive();
  }

  // The values written to one FPGA register since the last ClearWrites.
  static std::vector<uint32_t> RegisterWrites(const simcard::SimCard& Sim, uint32_t Reg) {
    std::vector<uint32_t> values;
    for (const auto& [reg, value] : Sim.FpgaUnit().Writes()) {
      if (reg == Reg) values.push_back(value);
    }
    return values;
  }

  // The requests that can start a host command, on each of the library's paths.
  static constexpr uint32_t HOST_COMMAND_CODES[] = {cardlib::IOCTL_RQ4_EXCHANGE, cardlib::IOCTL_RQ4_BULK_WRITE,
                                                    cardlib::IOCTL_RQ4_WRITE_HOST_REG,
                                                    cardlib::IOCTL_RQ4_SET_INTERRUPT_VECTOR};

  // Counts from now on the processor requests of a host-command vector that reach the card.
  static void CountHostCommands(simcard::SimCard& Sim, uint8_t Vector, int& Count) {
    for (const uint32_t code : HOST_COMMAND_CODES) {
      simcard::RequestFault watch;
      watch.code = code;
      watch.match = [Vector, &Count](const simcard::RequestView& request) {
        if (request.hostVector == Vector) ++Count;
        return false;
      };
      watch.mode = simcard::FailureMode::FromNowOn;
      Sim.InjectFault(watch);
    }
  }

  // The library tries an exchange this often before it gives up.
  static constexpr uint32_t EXCHANGE_TRIES = 6;

  // The Nth processor request from now with the host-command vector Vector
  // fails as Kind, on whichever path it travels; on the combined path every
  // try of its exchange fails.
  static void FailHostCommand(simcard::SimCard& Sim, uint8_t Vector, uint32_t Nth, simcard::FaultKind Kind) {
    auto seen = std::make_shared<uint32_t>(0);
    for (const uint32_t code : HOST_COMMAND_CODES) {
      simcard::RequestFault fault;
      fault.code = code;
      fault.match = [seen, Vector, Nth](const simcard::RequestView& request) {
        if (request.hostVector != Vector) return false;
        const uint32_t n = ++*seen;
        const uint32_t tries = request.code == cardlib::IOCTL_RQ4_EXCHANGE ? EXCHANGE_TRIES : 1;
        return n >= Nth && n < Nth + tries;
      };
      fault.kind = Kind;
      fault.error = 170;  // busy
      fault.mode = simcard::FailureMode::FromNowOn;
      Sim.InjectFault(fault);
    }
  }
};

}  // namespace testprog_test

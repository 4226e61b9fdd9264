#pragma once
// The calibration pages on one simulated card: the card's flash set up before
// the program starts, the values the window holds for it, what the card's FPGA
// registers and flash got, and a look at the window whenever a flash byte
// write reaches the card.

#include <QComboBox>
#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cardlib/ioctl_codes.h"
#include "simcard/processor.h"
#include "simcard/request_faults.h"
#include "simcard/sim_card.h"
#include "testprog/window_fixture.h"

namespace testprog_test {

// Bytes of a card's information block: offset and byte.
using TFlashBytes = std::vector<std::pair<uint16_t, uint8_t>>;

class CalibrationTest : public WindowTest {
 protected:
  static constexpr int32_t CARD = 0;

  // Plugs the preset as card 0 with these bytes of its information block
  // changed, and starts the program on it.
  simcard::SimCard& StartWith(const std::string& Preset, const TFlashBytes& FlashBytes = {}) {
    simcard::SimCard& sim = PlugPreset(Preset);
    for (const auto& [offset, byte] : FlashBytes) sim.FlashUnit().WriteByte(offset, byte);
    StartUp();
    EXPECT_EQ(Form().SelectedCard(), CARD);
    sim.FpgaUnit().ClearWrites();
    return sim;
  }

  testprog::TTrimValue& Poti(size_t Unit, size_t K) { return Form().FADPoti[CARD][Unit][K]; }
  testprog::TTrimValue& Trim(size_t Dac, size_t T) { return Form().FDATrim[CARD][Dac][T]; }

  // The values written to one FPGA register since the last ClearWrites.
  static std::vector<uint32_t> RegisterWrites(const simcard::SimCard& Sim, uint32_t Reg) {
    std::vector<uint32_t> values;
    for (const auto& [reg, value] : Sim.FpgaUnit().Writes()) {
      if (reg == Reg) values.push_back(value);
    }
    return values;
  }

  static std::vector<uint8_t> FlashBlock(const simcard::SimCard& Sim) {
    const auto& block = Sim.FlashUnit().Block();
    return std::vector<uint8_t>(block.begin(), block.end());
  }

  // Observe runs whenever a system command starts on the card, before the card
  // takes it: in a save that is a flash byte write, the saves' only system
  // command. It must not call the card itself.
  static void ObserveFlashWrites(simcard::SimCard& Sim, const std::function<void()>& Observe) {
    for (const uint32_t code : {cardlib::IOCTL_RQ4_EXCHANGE, cardlib::IOCTL_RQ4_BULK_WRITE}) {
      simcard::RequestFault watch;
      watch.code = code;
      watch.match = [Observe](const simcard::RequestView& request) {
        if (request.hostVector == simcard::HC_SYSTEM) Observe();
        return false;
      };
      watch.mode = simcard::FailureMode::FromNowOn;
      Sim.InjectFault(watch);
    }
  }

  // flashWrites_ counts the flash byte writes that reach the card from now on.
  void CountFlashWrites(simcard::SimCard& Sim) {
    ObserveFlashWrites(Sim, [this] { ++flashWrites_; });
  }
  int flashWrites_ = 0;

  // The user picks an item of a combo box.
  static void Choose(QComboBox* Box, int Index) {
    Box->setCurrentIndex(Index);
    emit Box->activated(Index);
  }

  // The milliseconds of virtual time a call takes.
  template <class Call>
  int64_t ElapsedMs(Call call) {
    const int64_t before = clock_.NowNanoseconds();
    call();
    return (clock_.NowNanoseconds() - before) / 1'000'000;
  }
};

}  // namespace testprog_test

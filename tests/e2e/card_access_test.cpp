// The card functions against the simulated cards: opening, the card record,
// single A/D values, FPGA registers and mode bits, the processor's running
// state and identity, and calibration bytes that outlive the program run.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "cardlib/ad_single.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/card_state.h"
#include "cardlib/flash_access.h"
#include "cardlib/flash_unit.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "platform/clock.h"
#include "platform/device_backend.h"
#include "simcard/card_presets.h"
#include "simcard/sim_bus.h"
#include "support/card_records.h"
#include "support/kernel_loader.h"
#include "support/simulated_cards_fixture.h"

namespace {

using cardlib::CARD_ERROR;
using cardlib::TCardInfo;
using testsupport::CardInfoOf;
using testsupport::StoredRecord;

const simcard::CardPreset& Preset(const std::string& name) { return testsupport::PresetNamed(name); }

// The identification text the tests' kernel carries on card n: three
// characters a word, no filler.
std::string IdentOf(int32_t card) { return "RQ4 Kernel 1.0" + std::to_string(card); }

class CardAccessTest : public testsupport::SimulatedCardsTest {
 protected:
  // Plugs the preset as the next card, opens it and starts its kernel.
  simcard::SimCard& PlugAndStart(const std::string& presetName) {
    simcard::SimCard& card = Plug(Preset(presetName).config);
    Start(static_cast<int32_t>(card.PlugIndex()));
    return card;
  }
  static void Start(int32_t card) {
    ASSERT_EQ(cardlib::OpenCard(card), 1);
    testsupport::BootAndLoadKernel(card, IdentOf(card));
  }
};

TEST_F(CardAccessTest, EveryPresetHandsOutItsRecordAndTheRulesOfLaterCopies) {
  struct Expected {
    std::string preset;
    int32_t cardType;
    int32_t versionRegister;  // register 11: the version with bytes 0 and 2 exchanged
    uint8_t counterRaise;     // extension bit 13 on an FPGA from 0x060510 on
    bool extendedMode;        // extension bit 18
  };
  const Expected table[] = {
      {"nimbo/USB", 42, 0x210508, 2, false},
      {"nimbo/USB Halvorsk", 42, 0x210508, 2, false},
      {"VENTRIX/USB", 44, 0x040215, 0, true},
      {"KV_TR-8/16B/HS", 17, 0x090506, 0, false},
      {"ZE/Inkr6/USB", 60, 0x181102, 0, false},  // bit 13 set, but the FPGA is older
  };
  ASSERT_EQ(std::size(table), simcard::CardPresets().size());

  for (const Expected& e : table) {
    SCOPED_TRACE(e.preset);
    const simcard::CardPreset& preset = Preset(e.preset);
    simcard::SimCard& sim = Plug(preset.config);
    const auto card = static_cast<int32_t>(sim.PlugIndex());
    ASSERT_EQ(cardlib::OpenCard(card), 1);
    const cardlib::TCardState& state = cardlib::Library().CardStates[static_cast<size_t>(card)];
    EXPECT_EQ(state.Status, cardlib::CARD_STATUS_OPENED);
    testsupport::BootAndLoadKernel(card, IdentOf(card));

    EXPECT_EQ(cardlib::ReadRegister(card, cardlib::FPGA_REG_CARD_TYPE) & cardlib::FPGA_CARD_TYPE_MASK, e.cardType);
    EXPECT_EQ(cardlib::ReadRegister(card, cardlib::FPGA_REG_VERSION), e.versionRegister);

    // The first copy: the stored counts, the mode not yet set.
    const simcard::CardInfoFields& fields = preset.config.info;
    const TCardInfo stored = StoredRecord(fields);
    const TCardInfo first = CardInfoOf(card);
    EXPECT_TRUE(first == stored);
    EXPECT_EQ(first.ModelName, fields.modelName);
    EXPECT_EQ(first.SerialNumber, preset.config.serial);
    EXPECT_EQ(first.CustomerName, fields.customerName);
    EXPECT_EQ(first.ADGroup.Count, fields.adGroup.count);
    EXPECT_EQ(first.ADGroup.Kind, fields.adGroup.kind);
    EXPECT_EQ(first.DAGroup.Kind, fields.daGroup.kind);
    EXPECT_EQ(first.CounterGroupA.Count, fields.counterGroupA.count);
    EXPECT_EQ(first.Revisions[0].Revision, fields.revisions[0].revision);
    EXPECT_EQ(first.DATrims, fields.daTrims);
    EXPECT_EQ(first.ADPotis, fields.adPotis);
    EXPECT_EQ(cardlib::ExtensionMask(first.HWExtensions), cardlib::ExtensionMask(fields.hwExtensions));
    EXPECT_TRUE(state.InfoRead);
    EXPECT_EQ(state.FPGAVersion, preset.config.fpga.version);
    EXPECT_FALSE(state.ExtendedMode);

    // Later copies: the counter raise on the copy only, the mode from bit 18.
    TCardInfo raised = stored;
    raised.CounterGroupA.Count = static_cast<uint8_t>(stored.CounterGroupA.Count + e.counterRaise);
    for (int call = 2; call <= 3; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      const TCardInfo later = CardInfoOf(card);
      EXPECT_EQ(later.CounterGroupA.Count, raised.CounterGroupA.Count);
      EXPECT_TRUE(later == raised);
      EXPECT_EQ(state.ExtendedMode, e.extendedMode);
    }
  }
}

TEST_F(CardAccessTest, ARecordThatCouldNotBeReadIsReadOnceTheCardAnswers) {
  const simcard::CardPreset& preset = Preset("VENTRIX/USB");
  Plug(preset.config);
  ASSERT_EQ(cardlib::OpenCard(0), 1);

  // Before the boot the processor serves nothing: the default record, and not
  // for the rest of the run.
  EXPECT_TRUE(CardInfoOf(0) == cardlib::DefaultCardInfo());
  testsupport::BootAndLoadKernel(0, IdentOf(0));
  EXPECT_TRUE(CardInfoOf(0) == StoredRecord(preset.config.info));

  // A card that is not open gets the default record.
  EXPECT_TRUE(CardInfoOf(1) == cardlib::DefaultCardInfo());
}

TEST_F(CardAccessTest, SingleValuesAreTheInputVoltagesForEveryGainAndRange) {
  // The nimbo card takes the combined packets, the KV_TR card the older
  // step-by-step requests. Its converter has 12 bits: steps of 256 codes.
  struct Card {
    std::string preset;
    double codesPerStep;
  };
  for (const Card& c : {Card{"nimbo/USB", 1}, Card{"KV_TR-8/16B/HS", 256}}) {
    SCOPED_TRACE(c.preset);
    simcard::SimCard& sim = PlugAndStart(c.preset);
    const auto card = static_cast<int32_t>(sim.PlugIndex());
    // Within half a step of the converter, and the rounding.
    const double tolerance = (c.codesPerStep / 2 + 1) / 52428.8;
    // Sines of 5 V (periods 1 s and 2 s), the -8..8 V ramp, constants 0.5 V and 1.0 V.
    for (const uint32_t channel : {0u, 1u, 2u, 4u, 6u}) {
      for (int32_t gain = 0; gain <= 3; ++gain) {
        for (const int32_t range : {0, 1}) {
          SCOPED_TRACE("channel " + std::to_string(channel) + ", gain " + std::to_string(gain) + ", range " +
                       std::to_string(range));
          clock_.AdvanceMilliseconds(37);
          const int32_t code = cardlib::ReadADSingle(card, static_cast<int32_t>(channel), 0, gain, range);
          // The input when the card converted it: when its request's last word arrived.
          const int64_t at = sim.CardProcessor()->LastWordNs();
          const double input = sim.World().InputVolts(channel, at) * (1 << gain);
          const double volts = cardlib::CodeToVolts(code);
          // Unipolar: 0..10 V spread over the whole code range, shown as (volts + 10) / 2.
          const double shown = range == 0 ? (volts + 10.0) / 2.0 : volts;
          const double expected = std::clamp(input, range == 0 ? 0.0 : -10.0, 10.0);
          EXPECT_NEAR(shown, expected, range == 0 ? tolerance / 2 : tolerance);
        }
      }
    }

    // Oversampling index 4: the mean of 16 conversions 2 us apart (the
    // conversion time without a delay), on the ramp (8 V/s) a few codes above
    // the single conversion.
    clock_.AdvanceMilliseconds(1000 - platform::MonotonicNanoseconds() / 1'000'000 % 1000);
    const int32_t code = cardlib::ReadADSingle(card, 1, 4, 0, 1);
    const int64_t at = sim.CardProcessor()->LastWordNs();
    double sum = 0.0;
    for (int i = 0; i < 16; ++i) sum += sim.World().InputVolts(1, at + 2000 * i);
    EXPECT_NEAR(cardlib::CodeToVolts(code), sum / 16, tolerance);
  }
}

TEST_F(CardAccessTest, RegistersAreWrittenAndReadBack) {
  PlugAndStart("nimbo/USB");
  EXPECT_EQ(cardlib::WriteRegister(0, 40, 0x123456), 1);
  EXPECT_EQ(cardlib::ReadRegister(0, 40), 0x123456);
  // Only the low 24 bits travel.
  EXPECT_EQ(cardlib::WriteRegister(0, 41, 0x7F654321), 1);
  EXPECT_EQ(cardlib::ReadRegister(0, 41), 0x654321);

  // A status word other than 0: the card type is read-only, register 300 does not exist.
  EXPECT_EQ(cardlib::WriteRegister(0, cardlib::FPGA_REG_CARD_TYPE, 17), CARD_ERROR);
  EXPECT_EQ(cardlib::ReadRegister(0, cardlib::FPGA_REG_CARD_TYPE), 42);
  EXPECT_EQ(cardlib::WriteRegister(0, 300, 1), CARD_ERROR);
  EXPECT_EQ(cardlib::ReadRegister(0, 40), 0x123456);

  // Card 1 is not open.
  EXPECT_EQ(cardlib::ReadRegister(1, 40), CARD_ERROR);
  EXPECT_EQ(cardlib::WriteRegister(1, 40, 1), -1);
}

TEST_F(CardAccessTest, TheModeSettersChangeTheirBitsOfRegister2ByCardType) {
  struct Case {
    std::string preset;
    uint32_t differential, resolution, daRange;
    bool daBitSet;  // D/A kind 1 clears the bit, any other kind sets it
  };
  const Case cases[] = {
      {"nimbo/USB", 1u << 0, 1u << 16, 1u << 5, true},           // type 42, D/A kind 2
      {"VENTRIX/USB", 1u << 19, 1u << 22, 1u << 23, false},      // type 44, D/A kind 1
      {"KV_TR-8/16B/HS", 1u << 19, 1u << 22, 1u << 23, true},    // type 17, D/A kind 3
  };
  constexpr uint32_t layout42 = (1u << 0) | (1u << 5) | (1u << 16);
  constexpr uint32_t layoutOther = (1u << 19) | (1u << 22) | (1u << 23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    const auto card = static_cast<int32_t>(PlugAndStart(c.preset).PlugIndex());
    const uint32_t own = c.differential | c.resolution | c.daRange;
    // The other layout's bits set, so that a setter using them shows; the D/A
    // bit the opposite of what the setter must leave.
    uint32_t mode = (0x123456 | (layout42 | layoutOther)) & ~own;
    if (!c.daBitSet) mode |= c.daRange;
    ASSERT_EQ(cardlib::WriteRegister(card, cardlib::FPGA_REG_MODE, static_cast<int32_t>(mode)), 1);
    const auto mode2 = [&] { return static_cast<uint32_t>(cardlib::ReadRegister(card, cardlib::FPGA_REG_MODE)); };

    EXPECT_EQ(cardlib::SetADInputMode(card, 1), 1);
    EXPECT_EQ(mode2(), mode | c.differential);
    EXPECT_EQ(cardlib::SetADResolutionMode(card, 7), 0);
    EXPECT_EQ(mode2(), mode | c.differential | c.resolution);
    EXPECT_EQ(cardlib::SetDARangeMode(card, -1, 3), 0);
    const uint32_t withDa = c.daBitSet ? mode | c.daRange : mode & ~c.daRange;
    EXPECT_EQ(mode2(), withDa | c.differential | c.resolution);

    // Only bit 0 of the input mode counts; a zero flag clears the resolution bit.
    EXPECT_EQ(cardlib::SetADInputMode(card, 2), 1);
    EXPECT_EQ(cardlib::SetADResolutionMode(card, 0), 0);
    EXPECT_EQ(mode2(), withDa);
    // The range argument never reaches register 2.
    EXPECT_EQ(cardlib::SetDARangeMode(card, 0, 0), 0);
    EXPECT_EQ(mode2(), withDa);
  }
  // Not open: nothing read, nothing written.
  EXPECT_EQ(cardlib::SetADInputMode(9, 1), 0);
  EXPECT_EQ(cardlib::SetADResolutionMode(9, 1), CARD_ERROR);
  EXPECT_EQ(cardlib::SetDARangeMode(9, -1, 0), CARD_ERROR);
}

TEST_F(CardAccessTest, TheRunningStateFollowsTheHostFlag) {
  simcard::SimCard& sim = Plug(Preset("nimbo/USB").config);
  EXPECT_EQ(cardlib::IsDSPRunning(0), 1);  // not open
  ASSERT_EQ(cardlib::OpenCard(0), 1);
  EXPECT_EQ(cardlib::IsDSPRunning(0), 0);
  testsupport::BootAndLoadKernel(0, IdentOf(0));
  EXPECT_EQ(cardlib::IsDSPRunning(0), 0);  // the kernel runs, but the host has not said so

  EXPECT_EQ(cardlib::SetHostFlag(0), 0);
  EXPECT_EQ(cardlib::IsDSPRunning(0), 1);
  EXPECT_EQ(sim.HostRegister(cardlib::HOST_REG_STATUS) & cardlib::HOST_FLAG, cardlib::HOST_FLAG);

  EXPECT_EQ(cardlib::StopDSP(0), 0);
  EXPECT_EQ(cardlib::IsDSPRunning(0), 0);
  EXPECT_EQ(sim.HostRegister(cardlib::HOST_REG_STATUS) & cardlib::HOST_FLAG, 0);
  EXPECT_EQ(cardlib::StopDSP(0), 1);  // nothing left to clear
}

TEST_F(CardAccessTest, TheCardTellsItsVersionsAndIdentity) {
  struct Case {
    std::string preset;
    std::array<uint8_t, 3> firmware;
    std::string driver;
  };
  const Case cases[] = {
      {"nimbo/USB", {5, 7, 1}, "6.2.19"},
      {"KV_TR-8/16B/HS", {5, 6, 6}, "6.2.17"},
      {"ZE/Inkr6/USB", {5, 6, 7}, "6.2.18"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    const auto card = static_cast<int32_t>(PlugAndStart(c.preset).PlugIndex());
    uint8_t b0 = 0, b1 = 0, b2 = 0;
    EXPECT_EQ(cardlib::GetFX2Version(card, b0, b1, b2), 0);
    EXPECT_EQ((std::array<uint8_t, 3>{b0, b1, b2}), c.firmware);
    std::string text;
    cardlib::GetDSPIdentText(text, card);
    EXPECT_EQ(text, IdentOf(card));
    cardlib::GetDriverVersionText(text, card);
    EXPECT_EQ(text, c.driver);

    EXPECT_EQ(cardlib::CloseCard(card), 0);
    cardlib::GetDSPIdentText(text, card);
    EXPECT_EQ(text, "Kein Pointer(Handle) erzeugt! Fehlercode: -100");
    cardlib::GetDriverVersionText(text, card);
    EXPECT_EQ(text, "----");
    EXPECT_EQ(cardlib::GetFX2Version(card, b0, b1, b2), -1);
  }
}

TEST_F(CardAccessTest, ALockHeldByAnotherProgramRefusesEveryRequest) {
  const simcard::CardPreset& preset = Preset("nimbo/USB");
  simcard::SimCard& sim = PlugAndStart(preset.name);
  ASSERT_EQ(cardlib::WriteRegister(0, 40, 0x111111), 1);
  const int32_t mode = cardlib::ReadRegister(0, cardlib::FPGA_REG_MODE);
  ASSERT_NE(mode, CARD_ERROR);
  ASSERT_TRUE(sim.HoldLockByOtherProgram());

  EXPECT_EQ(cardlib::ReadRegister(0, 40), CARD_ERROR);
  EXPECT_EQ(cardlib::WriteRegister(0, 40, 0x222222), CARD_ERROR);
  EXPECT_EQ(cardlib::SetADInputMode(0, 1), 0);
  EXPECT_EQ(cardlib::ReadADSingle(0, 2, 0, 0, 1), CARD_ERROR);
  std::string text;
  cardlib::GetDSPIdentText(text, 0);
  EXPECT_EQ(text, "----");
  cardlib::GetDriverVersionText(text, 0);
  EXPECT_EQ(text, "----");
  EXPECT_EQ(cardlib::WriteFlashByte(0, 3584, 0x01), -1);
  // The block cannot be read either: the default record, read again later.
  EXPECT_TRUE(CardInfoOf(0) == cardlib::DefaultCardInfo());

  sim.ReleaseLockOfOtherProgram();
  EXPECT_EQ(cardlib::ReadRegister(0, 40), 0x111111);
  EXPECT_EQ(cardlib::ReadRegister(0, cardlib::FPGA_REG_MODE), mode) << "the input mode was not written";
  EXPECT_EQ(sim.FlashUnit().ReadByte(3584), preset.config.info.daTrims[0][0]);
  EXPECT_TRUE(CardInfoOf(0) == StoredRecord(preset.config.info));
  EXPECT_EQ(cardlib::ReadADSingle(0, 2, 0, 0, 1), 26214);  // the constant 0.5 V
}

TEST_F(CardAccessTest, CalibrationBytesAndTheProcessorOutliveTheProgramRun) {
  const std::string stateFile = files_.Folder() + "cards.state";
  const simcard::CardPreset& nimbo = Preset("nimbo/USB");
  const simcard::CardPreset& ventrix = Preset("VENTRIX/USB");
  const simcard::CardInfoFields& fields = nimbo.config.info;

  // The D/A trim 1 of DAC 2 and the low byte of potentiometer 3 of unit 1.
  constexpr uint16_t trimOffset = 0xE00 + 4 * 2 + 1;      // 3593
  constexpr uint16_t potiLowOffset = 0xE91 + 8 * 1 + 2 * 3;  // 3743
  constexpr uint16_t potiHighOffset = potiLowOffset - 1;
  TCardInfo written = StoredRecord(fields);
  written.DATrims[2][1] = 0x5A;
  written.ADPotis[1][3] = static_cast<uint16_t>(0x9900 | 0xC3);
  // Copies after the first carry the nimbo card's two more counters.
  TCardInfo writtenLater = written;
  writtenLater.CounterGroupA.Count = static_cast<uint8_t>(written.CounterGroupA.Count + 2);
  TCardInfo ventrixWritten = StoredRecord(ventrix.config.info);
  ventrixWritten.DATrims[0][3] = 0xA7;

  {
    simcard::SimBus run(simcard::SimBusOptions{stateFile});
    platform::ScopedDeviceBackend backend(run);
    run.Plug(nimbo.config);
    run.Plug(ventrix.config);
    Start(0);
    Start(1);

    // Card 0's record is kept already, card 1's is read after the write.
    ASSERT_TRUE(CardInfoOf(0) == StoredRecord(fields));
    EXPECT_EQ(cardlib::WriteFlashByte(0, trimOffset, 0x5A), 0);
    EXPECT_EQ(cardlib::WriteFlashByte(0, potiLowOffset, 0xC3), 0);
    EXPECT_EQ(cardlib::WriteFlashByte(0, potiHighOffset, 0x99), 0);
    EXPECT_EQ(cardlib::WriteFlashByte(1, 0xE00 + 3, 0xA7), 0);
    EXPECT_EQ(cardlib::WriteFlashByte(1, cardlib::CARD_INFO_SIZE, 0xA7), -1);  // beyond the block
    EXPECT_TRUE(CardInfoOf(0) == writtenLater);
    EXPECT_TRUE(CardInfoOf(1) == ventrixWritten);
    EXPECT_EQ(run.Card(0).FlashUnit().ReadByte(trimOffset), 0x5A);
    EXPECT_EQ(run.Card(0).FlashUnit().ReadByte(potiLowOffset), 0xC3);

    EXPECT_EQ(cardlib::SetHostFlag(0), 0);
    ASSERT_EQ(cardlib::IsDSPRunning(0), 1);
    ASSERT_EQ(cardlib::IsDSPRunning(1), 0);
    // The program ends: the library's tables go while this run's cards are still there.
    cardlib::ResetProcessState();
  }

  // The next run of the program, with the same cards plugged in.
  simcard::SimBus run(simcard::SimBusOptions{stateFile});
  platform::ScopedDeviceBackend backend(run);
  run.Plug(nimbo.config);
  run.Plug(ventrix.config);
  ASSERT_EQ(cardlib::OpenCard(0), 1);
  ASSERT_EQ(cardlib::OpenCard(1), 1);

  EXPECT_EQ(cardlib::IsDSPRunning(0), 1);
  EXPECT_EQ(cardlib::IsDSPRunning(1), 0);
  // The kernels are still there without a boot, the flag set or not.
  std::string text;
  cardlib::GetDSPIdentText(text, 0);
  EXPECT_EQ(text, IdentOf(0));
  cardlib::GetDSPIdentText(text, 1);
  EXPECT_EQ(text, IdentOf(1));
  const TCardInfo read = CardInfoOf(0);
  EXPECT_EQ(read.DATrims[2][1], 0x5A);
  EXPECT_EQ(read.ADPotis[1][3], 0x99C3);
  EXPECT_TRUE(read == written);
  EXPECT_TRUE(CardInfoOf(0) == writtenLater);
  EXPECT_TRUE(CardInfoOf(1) == ventrixWritten);

  // A card the file does not know comes fresh.
  simcard::SimCardConfig fresh = nimbo.config;
  fresh.serial = "NBU-1703-0099";
  run.Plug(fresh);
  ASSERT_EQ(cardlib::OpenCard(2), 1);
  EXPECT_EQ(cardlib::IsDSPRunning(2), 0);
}

}  // namespace

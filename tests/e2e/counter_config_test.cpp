// ConfigCounter against the simulated cards: the FPGA registers each card type
// and counter number programs, in their order; the second counter bank's
// shadows kept per card; the modes and counters a layout refuses; and the
// sequence failing as a whole when a register access fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cardlib/card_errors.h"
#include "cardlib/counters.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "platform/win_errors.h"
#include "simcard/card_info_writer.h"
#include "support/running_cards_fixture.h"

namespace {

using cardlib::CARD_ERROR;
using cardlib::ConfigCounter;
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

class CounterConfigTest : public testsupport::RunningCardsTest {
 protected:
  // The card with all its counter registers set first, so that cleared bits show.
  simcard::SimCard& Start(const simcard::SimCardConfig& config) {
    simcard::SimCard& sim = StartCard(config);
    for (uint32_t reg : {64u, 65u, 69u, 70u, 71u, 72u, 74u, 75u, 176u, 177u, 181u, 182u, 183u, 184u, 186u}) {
      sim.FpgaUnit().Write(reg, 0xFFFFFF);
    }
    sim.FpgaUnit().ClearWrites();
    return sim;
  }
  simcard::SimCard& Start(const std::string& preset) { return Start(ConfigOf(preset)); }
  static Writes WritesOf(const simcard::SimCard& sim) {
    return Writes(sim.FpgaUnit().Writes().begin(), sim.FpgaUnit().Writes().end());
  }
};

TEST_F(CounterConfigTest, TheSecondBankOfTypeFortyTwoInModesZeroToThree) {
  simcard::SimCard& sim = Start("nimbo/USB");  // type 42
  // Counter 7: bit 2 of the second bank; mode 1, level 1, Preset1 into 81 + 2 x 2, interrupt on.
  sim.FpgaUnit().Write(176, 0);
  sim.FpgaUnit().ClearWrites();
  EXPECT_EQ(ConfigCounter(0, 7, 1, 111, 222, 1, 0, 0, 0, 0, 1), 0);
  EXPECT_EQ(WritesOf(sim), (Writes{{176, 0x000004}, {177, 0xFFFFFB}, {182, 0xFFFFFF}, {85, 222}, {181, 0xFFFFFF}}));
}

TEST_F(CounterConfigTest, TheFirstBankInEncoderModeWritesTheClearOnlyWhenAsked) {
  simcard::SimCardConfig config = ConfigOf("VENTRIX/USB");
  config.fpga.cardType = 28;
  simcard::SimCard& sim = Start(config);
  // Counter 3, interpolation 1 (code 1 in bits 6-7 of register 74), level 0,
  // edge 1, hardware reset 1 (its bit cleared).
  EXPECT_EQ(ConfigCounter(0, 3, 5, 0, 0, 0, 0, 1, 1, 1, 0), 0);
  EXPECT_EQ(WritesOf(sim), (Writes{{70, 0xFFFFF7}, {72, 0xFFFFF7}, {71, 0xFFFFFF}, {74, 0xFFFF7F}}));
  sim.FpgaUnit().ClearWrites();
  EXPECT_EQ(ConfigCounter(0, 3, 5, 0, 0, 0, 2, 1, 1, 1, 0), 0);
  EXPECT_EQ(WritesOf(sim),
            (Writes{{70, 0xFFFFF7}, {66, 0x08}, {67, 0x08}, {72, 0xFFFFF7}, {71, 0xFFFFFF}, {74, 0xFFFF7F}}));
}

// The second bank's encoder registers are built from shadows - kept per card,
// so a second card of type 42 does not carry the first card's bits.
TEST_F(CounterConfigTest, TheEncoderShadowsBelongToTheirCard) {
  simcard::SimCard& first = Start("nimbo/USB");
  simcard::SimCard& second = Start("nimbo/USB Halvorsk");
  // Counter 5 of card 0: level 1, hardware reset off (HwReset 0 sets its bit), edge 1, 1x (code 2).
  EXPECT_EQ(ConfigCounter(0, 5, 5, 0, 0, 1, 1, 0, 1, 0, 0), 0);
  EXPECT_EQ(WritesOf(first), (Writes{{182, 0x01}, {178, 0x01}, {179, 1}, {184, 0x01}, {183, 0x01}, {186, 0x02}}));
  // Counter 6 of card 1: its own registers from its own (empty) shadows.
  EXPECT_EQ(ConfigCounter(1, 6, 5, 0, 0, 1, 0, 0, 1, 1, 0), 0);
  EXPECT_EQ(WritesOf(second), (Writes{{182, 0x02}, {184, 0x02}, {183, 0x02}, {186, 0x04}}));
  // Card 0 again: its shadows hold counter 5's bits.
  first.FpgaUnit().ClearWrites();
  EXPECT_EQ(ConfigCounter(0, 6, 5, 0, 0, 0, 0, 1, 0, 2, 0), 0);
  EXPECT_EQ(WritesOf(first), (Writes{{182, 0x01}, {184, 0x01}, {183, 0x01}, {186, 0x02}}));
  EXPECT_EQ(cardlib::Library().CounterShadows[1].Level182, 0x02);
}

TEST_F(CounterConfigTest, FixedLayoutCounterZeroInFrequencyModeWithNoPresetIsReset) {
  simcard::SimCard& sim = Start("KV_TR-8/16B/HS");  // type 17: the fixed layout
  const uint32_t mode = sim.FpgaUnit().Read(2);
  sim.ClearPipe0Packets();
  EXPECT_EQ(ConfigCounter(0, 0, 1, 0, 4321, 1, 0, 0, 0, 0, 0), 0);
  // Register 2: level bit 11 set, mode field 0x2000; 64 loses bit 7; the preset is Preset1.
  EXPECT_EQ(WritesOf(sim), (Writes{{64, 0xFFFF7F}, {2, (mode & 0xFFC7FF) | 0x800 | 0x2000}, {81, 4321}}));
  // Preset0 0: the counter is reset by its mask 1.
  const std::vector<uint32_t> words = sim.WordsWritten();
  const std::vector<uint32_t> reset = {7, 1};
  EXPECT_NE(std::search(words.begin(), words.end(), reset.begin(), reset.end()), words.end())
      << "CT_RESET with the mask 1";
}

TEST_F(CounterConfigTest, FixedLayoutCounterOneOnAnExtendedCardWritesItsPresetInTwoWords) {
  simcard::SimCardConfig config = ConfigOf("KV_TR-8/16B/HS");
  simcard::SetExtensionBit(config.info.hwExtensions, simcard::card_info::HW_EXT_EXTENDED_MODE);
  simcard::SimCard& sim = Start(config);
  ASSERT_TRUE(cardlib::Library().CardStates[0].ExtendedMode);
  EXPECT_EQ(ConfigCounter(0, 1, 0, 0x12345678, 0, 1, 0, 0, 0, 0, 0), 0);
  // The low 24 bits, the upper 8, the latch; register 64 with mode 0 and the
  // level bit; the preset once more (its low 24 bits); the latch again.
  EXPECT_EQ(WritesOf(sim), (Writes{{83, 0x345678}, {83, 0x12}, {75, 1}, {64, 0xFF4FFF}, {83, 0x345678}, {75, 1}}));
  EXPECT_EQ(sim.CardProcessor()->Settings().ttlDirections & (1u << 22), 0u) << "TTL bit 22 an input";
}

TEST_F(CounterConfigTest, WhatTheLayoutsRefuseOrLeaveAlone) {
  simcard::SimCardConfig fourAndFour = ConfigOf("KV_TR-8/16B/HS");
  fourAndFour.info.counterGroupA.count = 4;
  fourAndFour.info.counterGroupB.count = 4;
  simcard::SimCard& fixed = Start(fourAndFour);
  EXPECT_EQ(ConfigCounter(0, 3, 5, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(ConfigCounter(0, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(ConfigCounter(0, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0), 0) << "counts 4 and 4: no encoder on counter 4";
  EXPECT_TRUE(WritesOf(fixed).empty());
  EXPECT_EQ(ConfigCounter(0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0), CARD_ERROR);
  EXPECT_EQ(ConfigCounter(0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0), CARD_ERROR);
  EXPECT_EQ(ConfigCounter(0, 6, 5, 0, 0, 0, 0, 0, 0, 0, 0), -1) << "no counter 6";
  EXPECT_EQ(ConfigCounter(0, 0, 6, 1, 0, 0, 0, 0, 0, 0, 0), 0) << "counter 0 takes mode 6, with no mode bit";
  EXPECT_EQ(fixed.FpgaUnit().Read(2) & 0x3000, 0u);

  simcard::SimCard& bank = Start("VENTRIX/USB");  // type 44
  EXPECT_EQ(ConfigCounter(1, 2, 6, 0, 0, 0, 0, 0, 0, 0, 0), CARD_ERROR);
  EXPECT_EQ(ConfigCounter(1, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(ConfigCounter(1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1) << "no bit of the bank for it";
  EXPECT_TRUE(WritesOf(bank).empty());
}

TEST_F(CounterConfigTest, AnOldFpgaHasNoEncoderCountersAndTheRefreshedVersionIsKept) {
  simcard::SimCardConfig config = ConfigOf("KV_TR-8/16B/HS");
  config.fpga.version = 0x021117;
  simcard::SimCard& sim = Start(config);
  cardlib::Library().CardStates[0].FPGAVersion = 0x999999;
  EXPECT_EQ(ConfigCounter(0, 2, 5, 0, 0, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(cardlib::Library().CardStates[0].FPGAVersion, 0x021117u);
  EXPECT_TRUE(WritesOf(sim).empty());
}

// Register 11 whose value does not come: the card keeps the version it has
// (a stored 0x55 would make every later two-word value and counter read take
// the old FPGA's word rule), and nothing is programmed.
TEST_F(CounterConfigTest, AnFpgaVersionThatDoesNotComeIsNotStored) {
  simcard::SimCardConfig config = ConfigOf("KV_TR-8/16B/HS");
  config.fpga.version = 0x150204;
  simcard::SimCard& sim = Start(config);
  ASSERT_EQ(cardlib::Library().CardStates[0].FPGAVersion, 0x150204u);
  simcard::RequestFault lost;
  lost.code = cardlib::IOCTL_RQ4_BULK_READ;
  lost.match = simcard::OnPipe(cardlib::PIPE_REPLY);
  lost.nth = 2;  // the card type's read comes first
  lost.kind = simcard::FaultKind::ReplyLost;
  lost.error = platform::ERROR_BUSY;
  sim.InjectFault(lost);
  EXPECT_EQ(ConfigCounter(0, 2, 5, 0, 0, 0, 0, 0, 0, 0, 0), CARD_ERROR);
  EXPECT_EQ(cardlib::Library().CardStates[0].FPGAVersion, 0x150204u);
  EXPECT_TRUE(WritesOf(sim).empty());
}

// Counter 1 counts on TTL bit 22: when the card does not make it an input,
// the counter is not reported as set up, and nothing more is programmed.
TEST_F(CounterConfigTest, CounterOneWhoseInputBitIsNotMadeAnInputFails) {
  simcard::SimCard& sim = Start("KV_TR-8/16B/HS");
  sim.IgnoreHostCommand(cardlib::HC_TTL_DIRECTION);  // its status never comes
  EXPECT_EQ(ConfigCounter(0, 1, 2, 0, 0, 1, 0, 0, 0, 0, 0), CARD_ERROR);
  EXPECT_TRUE(WritesOf(sim).empty()) << "register 64 is not written";
  EXPECT_EQ(sim.LockOwner(), simcard::LOCK_FREE);
  EXPECT_EQ(ConfigCounter(0, 1, 2, 0, 0, 1, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(sim.CardProcessor()->Settings().ttlDirections & (1u << 22), 0u);
}

TEST_F(CounterConfigTest, TheSequenceRunsUnderOneLockAndFailsAsAWhole) {
  simcard::SimCard& sim = Start("nimbo/USB");
  ASSERT_TRUE(sim.HoldLockByOtherProgram());
  EXPECT_EQ(ConfigCounter(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0), CARD_ERROR);
  sim.ReleaseLockOfOtherProgram();
  EXPECT_EQ(ConfigCounter(3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0), CARD_ERROR) << "not open";
  EXPECT_TRUE(WritesOf(sim).empty());

  // While the sequence runs no other program gets in between its accesses.
  sim.InterleaveOtherProgram(true);
  const uint64_t turns = sim.OtherProgramTurns();
  EXPECT_EQ(ConfigCounter(0, 1, 1, 0, 9, 1, 0, 0, 0, 0, 1), 0);
  EXPECT_LE(sim.OtherProgramTurns(), turns + 1) << "at most before the lock was taken";
  sim.InterleaveOtherProgram(false);

  // A register write whose status does not come ends the sequence.
  sim.FpgaUnit().ClearWrites();
  sim.IgnoreHostCommand(0x43);  // the first write request is never answered
  EXPECT_EQ(ConfigCounter(0, 1, 1, 0, 9, 1, 0, 0, 0, 0, 1), CARD_ERROR);
  EXPECT_TRUE(WritesOf(sim).empty()) << "nothing after the write that failed";
  EXPECT_EQ(sim.LockOwner(), simcard::LOCK_FREE);
}

}  // namespace

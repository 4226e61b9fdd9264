// The mode setters' read-modify-write of FPGA register 2 on the simulated cards:
// which bit each one changes follows the card type in bits 0-5 of register 0
// (type 42 has a layout of its own), the D/A range bit follows the card's D/A
// kind alone, and nothing is written when a register cannot be read.

#include <gtest/gtest.h>

#include <string>

#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/flash_access.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/ioctl_codes.h"
#include "platform/win_errors.h"
#include "simcard/card_presets.h"
#include "support/kernel_loader.h"
#include "support/simulated_cards_fixture.h"

namespace {

using cardlib::CARD_ERROR;
using cardlib::FPGA_REG_MODE;

constexpr int32_t CARD = 0;
constexpr uint32_t ALL_BITS = 0xFFFFFF;
// Where the D/A kind lies in the block: the second byte of the D/A group.
constexpr uint16_t DA_KIND_OFFSET = simcard::card_info::DA_GROUP + 1;

simcard::SimCardConfig PresetConfig(const std::string& name) {
  const simcard::CardPreset* preset = simcard::FindCardPreset(name);
  if (preset == nullptr) ADD_FAILURE() << "no preset " << name;
  return preset != nullptr ? preset->config : simcard::SimCardConfig{};
}

class ModeBitsFixture : public testsupport::SimulatedCardsTest {
 protected:
  // Plugs a card built as `config` as card 0, opens it and starts its kernel.
  simcard::SimCard& Start(const simcard::SimCardConfig& config) {
    simcard::SimCard& sim = Plug(config);
    EXPECT_EQ(cardlib::OpenCard(CARD), 1);
    testsupport::BootAndLoadKernel(CARD, "RQ4 Kernel");
    return sim;
  }
};

struct TypeCase {
  uint32_t cardType;
  uint32_t differential, resolution, daRange;  // the bits of register 2 on that type
};

// A nimbo card with the card type of the case in register 0.
class ModeBitsTest : public ModeBitsFixture, public ::testing::WithParamInterface<TypeCase> {
 protected:
  void SetUp() override {
    simcard::SimCardConfig config = PresetConfig("nimbo/USB");
    config.fpga.cardType = GetParam().cardType;
    sim_ = &Start(config);
  }
  void SetMode(uint32_t value) { ASSERT_EQ(sim_->FpgaUnit().Write(FPGA_REG_MODE, value), simcard::FPGA_WRITE_DONE); }
  uint32_t Mode() const { return sim_->FpgaUnit().Read(FPGA_REG_MODE); }

  simcard::SimCard* sim_ = nullptr;
};

TEST_P(ModeBitsTest, InputModeUsesOnlyBit0OfTheArgument) {
  SetMode(0);
  EXPECT_EQ(cardlib::SetADInputMode(CARD, 1), 1);
  EXPECT_EQ(Mode(), GetParam().differential);
  SetMode(ALL_BITS);
  EXPECT_EQ(cardlib::SetADInputMode(CARD, 2), 1);
  EXPECT_EQ(Mode(), ALL_BITS & ~GetParam().differential);
}

TEST_P(ModeBitsTest, ResolutionModeSetsItsBitForAnyNonZeroFlag) {
  SetMode(0);
  EXPECT_EQ(cardlib::SetADResolutionMode(CARD, 7), 0);
  EXPECT_EQ(Mode(), GetParam().resolution);
  SetMode(ALL_BITS);
  EXPECT_EQ(cardlib::SetADResolutionMode(CARD, 0), 0);
  EXPECT_EQ(Mode(), ALL_BITS & ~GetParam().resolution);
}

TEST_P(ModeBitsTest, DaRangeModeFollowsTheDaKindAlone) {
  struct Case {
    uint8_t kind;
    int32_t channel;
    uint8_t range;
    bool bitSet;
  };
  const Case cases[] = {{1, -1, 0, false}, {1, 0, 3, false}, {2, -1, 0, true}, {2, 3, 1, true}, {3, -1, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << ", channel " << c.channel << ", range "
                                    << int(c.range));
    ASSERT_EQ(cardlib::WriteFlashByte(CARD, DA_KIND_OFFSET, c.kind), 0);
    SetMode(c.bitSet ? 0 : ALL_BITS);
    EXPECT_EQ(cardlib::SetDARangeMode(CARD, c.channel, c.range), 0);
    EXPECT_EQ(Mode(), c.bitSet ? GetParam().daRange : ALL_BITS & ~GetParam().daRange);
  }
}

// Bits 0-5 of register 0 decide: 106 and 170 are type 42 with higher bits set.
INSTANTIATE_TEST_SUITE_P(CardTypes, ModeBitsTest,
                         ::testing::Values(TypeCase{42, 1u << 0, 1u << 16, 1u << 5},
                                           TypeCase{106, 1u << 0, 1u << 16, 1u << 5},
                                           TypeCase{170, 1u << 0, 1u << 16, 1u << 5},
                                           TypeCase{43, 1u << 19, 1u << 22, 1u << 23},
                                           TypeCase{28, 1u << 19, 1u << 22, 1u << 23}),
                         [](const auto& typeCase) { return "Type" + std::to_string(typeCase.param.cardType); });

TEST_F(ModeBitsFixture, NothingIsWrittenWhenARegisterCannotBeRead) {
  // Step by step over bulk packets, so that a lost register value leaves the
  // writes' own packets alone.
  simcard::SimCard& sim = Start(PresetConfig("KV_TR-8/16B/HS"));
  constexpr uint32_t MODE = 0x3F00F0;
  ASSERT_EQ(sim.FpgaUnit().Write(FPGA_REG_MODE, MODE), simcard::FPGA_WRITE_DONE);
  cardlib::TCardInfo info;
  cardlib::GetCardInfo(info, CARD);  // the record is kept: only the setters' reads remain

  ASSERT_TRUE(sim.HoldLockByOtherProgram());
  EXPECT_EQ(cardlib::SetADInputMode(CARD, 1), 0);
  EXPECT_EQ(cardlib::SetADResolutionMode(CARD, 1), CARD_ERROR);
  EXPECT_EQ(cardlib::SetDARangeMode(CARD, -1, 0), CARD_ERROR);
  EXPECT_EQ(sim.FpgaUnit().Read(FPGA_REG_MODE), MODE);
  sim.ReleaseLockOfOtherProgram();

  // The card type's value is lost on its way back.
  sim.FailRequest(cardlib::IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  EXPECT_EQ(cardlib::SetADInputMode(CARD, 1), 0);
  sim.FailRequest(cardlib::IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  EXPECT_EQ(cardlib::SetADResolutionMode(CARD, 1), CARD_ERROR);
  sim.FailRequest(cardlib::IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  EXPECT_EQ(cardlib::SetDARangeMode(CARD, -1, 0), CARD_ERROR);
  EXPECT_EQ(sim.FpgaUnit().Read(FPGA_REG_MODE), MODE);

  // With both values there, the same setter writes.
  EXPECT_EQ(cardlib::SetADInputMode(CARD, 1), 1);
  EXPECT_EQ(sim.FpgaUnit().Read(FPGA_REG_MODE), MODE | cardlib::MODE_DIFFERENTIAL);
}

}  // namespace

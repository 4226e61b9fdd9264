// The card record's copies on the simulated cards: the copy after the one that
// read the block carries two more counters when extension bit 13 is set and the
// FPGA is from 0x060510 on (on the copy only, as a byte), and each later copy
// sets the extended mode from extension bit 18.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/card_state.h"
#include "cardlib/flash_access.h"
#include "cardlib/flash_unit.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "simcard/card_presets.h"
#include "support/card_records.h"
#include "support/kernel_loader.h"
#include "support/simulated_cards_fixture.h"

namespace {

using cardlib::TCardInfo;

// A card of type 42 whose extension bits the tests set as they need.
constexpr const char* BASE_PRESET = "nimbo/USB";

using testsupport::CardInfoOf;
using testsupport::FlashReadCounts;

simcard::SimCardConfig BaseConfig() { return testsupport::PresetNamed(BASE_PRESET).config; }

class CardRecordCopiesTest : public testsupport::SimulatedCardsTest {
 protected:
  // Plugs a card built as `config` as the next card, opens it and starts its kernel.
  simcard::SimCard& PlugAndStart(const simcard::SimCardConfig& config) {
    simcard::SimCard& sim = Plug(config);
    const auto card = static_cast<int32_t>(sim.PlugIndex());
    EXPECT_EQ(cardlib::OpenCard(card), 1);
    testsupport::BootAndLoadKernel(card, "RQ4 Kernel");
    sim.ClearPipe0Packets();
    return sim;
  }
  static cardlib::TCardState& State(int32_t card) { return cardlib::Library().CardStates[static_cast<size_t>(card)]; }
};

TEST_F(CardRecordCopiesTest, LaterCopiesRaiseTheCounterCountOnNewerFpgasAndSetExtendedMode) {
  struct Case {
    uint32_t fpgaVersion;
    uint8_t storedCount;
    uint8_t laterCount;
  };
  const Case cases[] = {
      {0x060510, 4, 6},
      {0x060509, 4, 4},  // one day older: no raise
      {0x070101, 4, 6},
      {0x060510, 0xFF, 1},  // the count is a byte
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "FPGA " << std::hex << c.fpgaVersion << ", count " << int(c.storedCount));
    simcard::SimCardConfig config = BaseConfig();
    config.serial = "NBU-COPY-" + std::to_string(i);  // one interface path per card
    config.fpga.version = c.fpgaVersion;
    config.info.counterGroupA.count = c.storedCount;
    simcard::SetExtensionBit(config.info.hwExtensions, simcard::card_info::HW_EXT_MORE_COUNTERS);
    simcard::SetExtensionBit(config.info.hwExtensions, simcard::card_info::HW_EXT_EXTENDED_MODE);
    simcard::SimCard& sim = PlugAndStart(config);
    const auto card = static_cast<int32_t>(sim.PlugIndex());

    EXPECT_EQ(CardInfoOf(card).CounterGroupA.Count, c.storedCount);
    EXPECT_EQ(State(card).FPGAVersion, c.fpgaVersion);
    EXPECT_FALSE(State(card).ExtendedMode);  // left as it was on the reading call
    for (int call = 2; call <= 3; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      EXPECT_EQ(CardInfoOf(card).CounterGroupA.Count, c.laterCount);
      EXPECT_TRUE(State(card).ExtendedMode);
    }
    EXPECT_EQ(cardlib::Library().CardInfoCache[static_cast<size_t>(card)].CounterGroupA.Count, c.storedCount);
    EXPECT_EQ(FlashReadCounts(sim), std::vector<uint32_t>{cardlib::CARD_INFO_SIZE}) << "the block is read once";
  }
}

TEST_F(CardRecordCopiesTest, ExtendedModeFollowsBit18OnEveryLaterCall) {
  simcard::SimCardConfig config = BaseConfig();
  simcard::SetExtensionBit(config.info.hwExtensions, simcard::card_info::HW_EXT_EXTENDED_MODE, false);
  const auto card = static_cast<int32_t>(PlugAndStart(config).PlugIndex());
  State(card).ExtendedMode = true;
  CardInfoOf(card);
  EXPECT_TRUE(State(card).ExtendedMode) << "the reading call leaves the mode alone";
  CardInfoOf(card);
  EXPECT_FALSE(State(card).ExtendedMode);

  // Bit 18 is bit 2 of the third mask byte; written into the flash, it reaches the next copy.
  constexpr uint16_t BIT_18_BYTE = simcard::card_info::HW_EXTENSIONS + 2;
  ASSERT_EQ(cardlib::WriteFlashByte(card, BIT_18_BYTE, 0x04), 0);
  CardInfoOf(card);
  EXPECT_TRUE(State(card).ExtendedMode);
  ASSERT_EQ(cardlib::WriteFlashByte(card, BIT_18_BYTE, 0x00), 0);
  CardInfoOf(card);
  EXPECT_FALSE(State(card).ExtendedMode);
}

}  // namespace

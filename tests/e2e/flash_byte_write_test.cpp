// Flash bytes written with WriteFlashByte on the simulated cards: the byte lands
// in the card's flash anywhere in the block, a write that failed to start is
// reported and changes nothing, and written bytes reach the kept record, read
// before or after the write.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/flash_access.h"
#include "cardlib/flash_unit.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "platform/win_errors.h"
#include "simcard/card_presets.h"
#include "support/card_records.h"
#include "support/kernel_loader.h"
#include "support/simulated_cards_fixture.h"

namespace {

using cardlib::TCardInfo;

constexpr int32_t CARD = 0;
constexpr const char* PRESET = "nimbo/USB";

using testsupport::FlashReadCounts;
using testsupport::StoredRecord;

const simcard::SimCardConfig& PresetConfig() { return testsupport::PresetNamed(PRESET).config; }
TCardInfo Info() { return testsupport::CardInfoOf(CARD); }

// Offsets in the block: D/A trim 1 of DAC 2, the low byte of potentiometer 3 of
// A/D unit 1, the first character of the model name.
constexpr uint16_t TRIM_OFFSET = 3584 + 4 * 2 + 1;
constexpr uint16_t POTI_LOW_OFFSET = 3728 + 8 * 1 + 2 * 3 + 1;
constexpr uint16_t MODEL_NAME_OFFSET = 132;

class FlashByteWriteTest : public testsupport::SimulatedCardsTest {
 protected:
  // Plugs a card built as `config` as card 0, opens it and starts its kernel.
  simcard::SimCard& Start(const simcard::SimCardConfig& config) {
    simcard::SimCard& sim = Plug(config);
    EXPECT_EQ(cardlib::OpenCard(CARD), 1);
    testsupport::BootAndLoadKernel(CARD, "RQ4 Kernel");
    sim.ClearPipe0Packets();
    return sim;
  }
};

TEST_F(FlashByteWriteTest, TheByteLandsInTheFlashAnywhereInTheBlock) {
  simcard::SimCard& sim = Start(PresetConfig());
  for (const uint16_t offset : {uint16_t{0}, TRIM_OFFSET, uint16_t{cardlib::CARD_INFO_SIZE - 1}}) {
    SCOPED_TRACE(offset);
    const uint8_t wanted = static_cast<uint8_t>(sim.FlashUnit().ReadByte(offset) ^ 0x5A);
    EXPECT_EQ(cardlib::WriteFlashByte(CARD, offset, wanted), 0);
    EXPECT_EQ(sim.FlashUnit().ReadByte(offset), wanted);
  }
}

TEST_F(FlashByteWriteTest, AWriteWhoseRequestFailedToStartIsReportedAndChangesNothing) {
  // Firmware 5.6.6: the request starts with the driver's interrupt-vector request.
  simcard::SimCardConfig config = PresetConfig();
  config.firmware = {5, 6, 6};
  simcard::SimCard& sim = Start(config);
  const uint8_t old = sim.FlashUnit().ReadByte(TRIM_OFFSET);
  const uint8_t wanted = static_cast<uint8_t>(old ^ 0x5A);

  sim.FailRequest(cardlib::IOCTL_RQ4_SET_INTERRUPT_VECTOR, platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(cardlib::WriteFlashByte(CARD, TRIM_OFFSET, wanted), -1);
  EXPECT_EQ(sim.FlashUnit().ReadByte(TRIM_OFFSET), old);
  EXPECT_EQ(sim.LockOwner(), simcard::LOCK_FREE);

  EXPECT_EQ(cardlib::WriteFlashByte(CARD, TRIM_OFFSET, wanted), 0);
  EXPECT_EQ(sim.FlashUnit().ReadByte(TRIM_OFFSET), wanted);
}

TEST_F(FlashByteWriteTest, BytesWrittenAfterTheBlockWasReadShowInLaterCopies) {
  const simcard::SimCardConfig& config = PresetConfig();
  simcard::SimCard& sim = Start(config);
  const TCardInfo stored = StoredRecord(config.info);
  ASSERT_TRUE(Info() == stored);
  ASSERT_EQ(cardlib::WriteFlashByte(CARD, TRIM_OFFSET, 0x5A), 0);
  ASSERT_EQ(cardlib::WriteFlashByte(CARD, POTI_LOW_OFFSET, 0x34), 0);
  ASSERT_EQ(cardlib::WriteFlashByte(CARD, MODEL_NAME_OFFSET, 'Q'), 0);

  TCardInfo expected = stored;
  expected.DATrims[2][1] = 0x5A;
  expected.ADPotis[1][3] = static_cast<uint16_t>((stored.ADPotis[1][3] & 0xFF00) | 0x34);
  expected.ModelName[0] = 'Q';
  // The nimbo card's two more counters, still added once.
  expected.CounterGroupA.Count = static_cast<uint8_t>(stored.CounterGroupA.Count + 2);
  EXPECT_TRUE(Info() == expected);
  EXPECT_EQ(Info().ModelName, "Qimbo/USB");
  EXPECT_EQ(cardlib::BlockBytes(cardlib::Library().CardInfoBlocks[CARD])[TRIM_OFFSET], 0x5A);
  // The block once, then each written byte read back.
  EXPECT_EQ(FlashReadCounts(sim), (std::vector<uint32_t>{cardlib::CARD_INFO_SIZE, 1, 1, 1}));
}

TEST_F(FlashByteWriteTest, AByteWrittenBeforeTheFirstReadComesWithTheBlock) {
  Start(PresetConfig());
  ASSERT_EQ(cardlib::WriteFlashByte(CARD, TRIM_OFFSET, 0x77), 0);
  EXPECT_FALSE(cardlib::Library().CardInfoCached[CARD]);
  EXPECT_EQ(Info().DATrims[2][1], 0x77);
}

}  // namespace

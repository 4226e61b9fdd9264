// Reading the card information block from the card and handing out the record:
// byte-level against the scripted fake driver with a fake processor behind it.

#include "cardlib/flash_access.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/card_info.h"
#include "cardlib/card_state.h"
#include "cardlib/flash_unit.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "support/platform_fixture.h"
#include "tests/cardlib/fake_card_processor.h"

namespace {

using namespace cardlib;
using cardtest::FakeCardProcessor;
using platform::LittleEndianWords;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kCard = 1;

// Offsets of the stored block that these tests write.
constexpr size_t kModelName = 132;
constexpr size_t kCounterGroupA = 120;
constexpr size_t kHWExtensions = 340;

class CardInfoTest : public cardtest::FakeProcessorCardTest {
 protected:
  void OpenCardWithProcessor() { FakeProcessorCardTest::OpenCardWithProcessor(kCard); }

  void Store(size_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) processor_.flash.at(offset + i) = static_cast<uint8_t>(text[i]);
  }
  void Store(size_t offset, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) processor_.flash.at(offset + i) = bytes[i];
  }
  // A card with four counters and hardware extension bits 13 and 18.
  void StoreCardWithExtensions() {
    Store(kModelName, "RQ4-USB-8");
    Store(kCounterGroupA, Bytes{4, 0});
    Store(kHWExtensions, Bytes{0x00, 0x20, 0x04, 0x00});
  }

  TCardInfo Info(int32_t card = kCard) {
    TCardInfo info;
    info.ModelName = "left over";
    GetCardInfo(info, card);
    return info;
  }

  TCardState& State() { return Library().CardStates[kCard]; }

};

// ---------------------------------------------------------------------------
// The default record

TEST_F(CardInfoTest, CardThatIsNotOpenGetsTheDefaultRecordAndNothingIsCached) {
  TCardInfo expected;
  expected.ModelName = "Uninstalled Device";
  expected.Company1 = "Wendrasil GmbH";
  expected.Company2 = "Wendrasil GmbH";
  expected.ADGroup.Count = 64;
  expected.DAGroup.Count = 64;
  expected.TTLGroup.Count = 32;
  expected.CounterGroupA.Count = 16;
  expected.CounterGroupB.Count = 16;
  EXPECT_EQ(DefaultCardInfo(), expected);

  for (int32_t card : {kCard, -1, 16, 17}) EXPECT_EQ(Info(card), expected) << "card " << card;
  EXPECT_FALSE(Library().CardInfoCached[kCard]);
  EXPECT_FALSE(State().InfoRead);
  EXPECT_TRUE(backend_.Requests().empty());

  // Once the card is open its block is read.
  OpenCardWithProcessor();
  Store(kModelName, "RQ4-USB-8");
  EXPECT_EQ(Info().ModelName, "RQ4-USB-8");
  EXPECT_EQ(processor_.flashReads, 1);
}

TEST_F(CardInfoTest, CardSixteenIsTreatedAsNotOpen) {
  backend_.AddInterface(testsupport::UsbCardPath(16));
  config_.deviceNumber = 16;
  ASSERT_EQ(OpenCard(16), 1);
  ASSERT_TRUE(IsCardOpen(16));
  backend_.ClearRequests();
  EXPECT_EQ(Info(16), DefaultCardInfo());
  EXPECT_TRUE(backend_.Requests().empty());
}

// ---------------------------------------------------------------------------
// The block read

TEST_F(CardInfoTest, FirstCallReadsTheBlockUnderTheDeviceLock) {
  OpenCardWithProcessor();
  State().FPGAVersion = 0x060510;
  StoreCardWithExtensions();
  const TCardInfo info = Info();
  EXPECT_EQ(info.ModelName, "RQ4-USB-8");
  EXPECT_TRUE(Library().CardInfoCached[kCard]);
  EXPECT_TRUE(State().InfoRead);

  // HC_READ_FLASH with the address and the count as one combined packet, then
  // the 7174 words in chunks of 15.
  const auto exchanges = backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE);
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].in,
            (Bytes{0x02, 0x01, 0xC4, 0x00, 0x06, 0x05, 0x00, 0x02, 0x00, 0x10, 0xD0, 0x00, 0x06, 0x1C, 0x00, 0x00}));
  EXPECT_EQ(exchanges[0].outSize, 0u);
  const auto packets = Pipe0Packets();
  ASSERT_EQ(packets.size(), 479u);
  EXPECT_EQ(packets.front(), (Bytes{0x07, 0x05, 0x00, 0x0F}));
  EXPECT_EQ(packets.back(), (Bytes{0x07, 0x05, 0x00, 0x04}));

  const auto requests = backend_.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front().code, IOCTL_RQ4_DEVICE_LOCK);
  EXPECT_EQ(requests.front().in, LittleEndianWords({LOCK_ACQUIRE}));
  EXPECT_EQ(requests.back().code, IOCTL_RQ4_DEVICE_LOCK);
  EXPECT_EQ(requests.back().in, LittleEndianWords({LOCK_RELEASE}));
  EXPECT_EQ(processor_.locks, 1);
  EXPECT_EQ(processor_.unlocks, 1);
  EXPECT_TRUE(processor_.AllUnderLock());
}

TEST_F(CardInfoTest, ReadFlashBlockReducesWordsUpToTheFirstMissingOne) {
  OpenCardWithProcessor();
  processor_.flash[0] = 0x11;
  processor_.flash[101] = 0x22;
  processor_.missingFlashWord = 100;
  std::vector<uint32_t> words(CARD_INFO_SIZE, 0);
  EXPECT_FALSE(ReadFlashBlock(kCard, CARD_INFO_ADDRESS, CARD_INFO_SIZE, words));
  EXPECT_EQ(words[0], 0x11u);
  EXPECT_EQ(words[99], 0x00u);
  EXPECT_EQ(words[100], 0x00u);                             // the missing word becomes 0
  EXPECT_EQ(words[101], processor_.flashHighBits | 0x22u);  // behind it: as delivered

  processor_.missingFlashWord.reset();
  EXPECT_TRUE(ReadFlashBlock(kCard, CARD_INFO_ADDRESS, CARD_INFO_SIZE, words));
  EXPECT_EQ(words[101], 0x22u);
  EXPECT_EQ(words[CARD_INFO_SIZE - 1], 0x00u);
}

TEST_F(CardInfoTest, ReadFlashBlockSendsNothingWhenItCannotRead) {
  OpenCardWithProcessor();
  std::vector<uint32_t> words(16, 0);
  EXPECT_FALSE(ReadFlashBlock(16, CARD_INFO_ADDRESS, 16, words));
  EXPECT_FALSE(ReadFlashBlock(-1, CARD_INFO_ADDRESS, 16, words));
  EXPECT_FALSE(ReadFlashBlock(kCard, CARD_INFO_ADDRESS, 17, words));  // more than the buffer holds
  EXPECT_FALSE(ReadFlashBlock(0, CARD_INFO_ADDRESS, 16, words));      // never opened
  EXPECT_TRUE(backend_.Requests().empty());

  processor_.lockReply = 1;  // another program holds the card
  EXPECT_FALSE(ReadFlashBlock(kCard, CARD_INFO_ADDRESS, 16, words));
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_DEVICE_LOCK);
  EXPECT_TRUE(processor_.requests.empty());
}

TEST_F(CardInfoTest, FailedReadGivesTheDefaultRecordAndIsTriedAgain) {
  OpenCardWithProcessor();
  State().FPGAVersion = 0x060510;
  Store(kModelName, "RQ4-USB-8");
  processor_.missingFlashWord = 100;
  EXPECT_EQ(Info(), DefaultCardInfo());
  EXPECT_FALSE(Library().CardInfoCached[kCard]);
  EXPECT_EQ(Info(), DefaultCardInfo());
  EXPECT_EQ(processor_.flashReads, 2);

  processor_.missingFlashWord.reset();
  EXPECT_EQ(Info().ModelName, "RQ4-USB-8");
  EXPECT_EQ(Info().ModelName, "RQ4-USB-8");
  EXPECT_EQ(processor_.flashReads, 3);
}

// ---------------------------------------------------------------------------
// Copies, counters and extended mode

struct CopyCase {
  uint32_t fpgaVersion;
  uint8_t laterCount;
};

class CardInfoCopyTest : public CardInfoTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CardInfoCopyTest, LaterCopiesRaiseTheCounterCountOnNewerFpgasAndSetExtendedMode) {
  OpenCardWithProcessor();
  State().FPGAVersion = GetParam().fpgaVersion;
  StoreCardWithExtensions();

  const TCardInfo first = Info();
  EXPECT_EQ(first.CounterGroupA.Count, 4);
  EXPECT_FALSE(State().ExtendedMode);  // left as it was on the reading call
  for (int call = 2; call <= 3; ++call) {
    EXPECT_EQ(Info().CounterGroupA.Count, GetParam().laterCount) << "call " << call;
    EXPECT_TRUE(State().ExtendedMode);
  }
  EXPECT_EQ(Library().CardInfoCache[kCard].CounterGroupA.Count, 4);
  EXPECT_EQ(processor_.flashReads, 1);
  EXPECT_TRUE(processor_.RequestsWithVector(cardtest::VEC_READ_REGISTER).empty());
}

INSTANTIATE_TEST_SUITE_P(FpgaVersions, CardInfoCopyTest,
                         ::testing::Values(CopyCase{0x060510, 6}, CopyCase{0x060509, 4}, CopyCase{0x070101, 6}));

TEST_F(CardInfoTest, ExtendedModeFollowsBit18OnEveryLaterCall) {
  OpenCardWithProcessor();
  State().FPGAVersion = 0x060510;
  State().ExtendedMode = true;
  Store(kHWExtensions, Bytes{0x00, 0x20, 0x00, 0x00});  // bit 13 only
  Info();
  EXPECT_TRUE(State().ExtendedMode);
  Info();
  EXPECT_FALSE(State().ExtendedMode);
}

TEST_F(CardInfoTest, CounterCountWrapsAsAByte) {
  OpenCardWithProcessor();
  State().FPGAVersion = 0x060510;
  StoreCardWithExtensions();
  Store(kCounterGroupA, Bytes{0xFF});
  Info();
  EXPECT_EQ(Info().CounterGroupA.Count, 1);
}

// ---------------------------------------------------------------------------
// FPGA version

TEST_F(CardInfoTest, FpgaVersionComesFromRegister11WithBytes0And2Exchanged) {
  OpenCardWithProcessor();
  StoreCardWithExtensions();
  processor_.registers[11] = 0x210508;
  const TCardInfo first = Info();
  EXPECT_EQ(State().FPGAVersion, 0x080521u);
  EXPECT_EQ(first.CounterGroupA.Count, 4);
  EXPECT_EQ(Info().CounterGroupA.Count, 6);  // 0x080521 is a newer FPGA
  const auto reads = processor_.RequestsWithVector(cardtest::VEC_READ_REGISTER);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].words, (std::vector<uint32_t>{11}));
  EXPECT_TRUE(processor_.AllUnderLock());
}

TEST_F(CardInfoTest, AFailedVersionReadIsNotStoredAndIsAskedAgain) {
  OpenCardWithProcessor();
  processor_.answerRegisterReads = false;
  processor_.registers[11] = 0x100706;
  Info();
  EXPECT_EQ(State().FPGAVersion, 0u);
  Info();
  EXPECT_EQ(State().FPGAVersion, 0u);
  processor_.answerRegisterReads = true;
  Info();
  EXPECT_EQ(State().FPGAVersion, 0x060710u);
  Info();
  EXPECT_EQ(processor_.RequestsWithVector(cardtest::VEC_READ_REGISTER).size(), 3u);
  EXPECT_EQ(processor_.flashReads, 1);
}

// ---------------------------------------------------------------------------
// Flash writes reach the kept record

TEST_F(CardInfoTest, AByteWrittenToTheFlashShowsInLaterCopies) {
  OpenCardWithProcessor();
  State().FPGAVersion = 0x060510;
  StoreCardWithExtensions();
  Info();
  ASSERT_EQ(WriteFlashByte(kCard, 3593, 0x5A), 0);  // DAC 2, trim 1
  ASSERT_EQ(WriteFlashByte(kCard, 3743, 0x34), 0);  // unit 1, potentiometer 3, low byte
  ASSERT_EQ(WriteFlashByte(kCard, kModelName, 'Q'), 0);
  ASSERT_EQ(processor_.flash[3593], 0x5A);

  const TCardInfo info = Info();
  EXPECT_EQ(info.DATrims[2][1], 0x5A);
  EXPECT_EQ(info.ADPotis[1][3], 0x0034);
  EXPECT_EQ(info.ModelName, "QQ4-USB-8");
  EXPECT_EQ(info.CounterGroupA.Count, 6);  // the copy rule still applies once
  EXPECT_EQ(BlockBytes(Library().CardInfoBlocks[kCard])[3593], 0x5A);
  EXPECT_EQ(processor_.flashReads, 1 + 3) << "the block once, and each written byte read back";
}

TEST_F(CardInfoTest, AByteWrittenBeforeTheFirstReadComesWithTheBlock) {
  OpenCardWithProcessor();
  ASSERT_EQ(WriteFlashByte(kCard, 3584, 0x77), 0);
  EXPECT_FALSE(Library().CardInfoCached[kCard]);
  EXPECT_EQ(Info().DATrims[0][0], 0x77);
}

TEST_F(CardInfoTest, ANewProgramRunStartsWithEveryTableEmptyAndTheCardClosed) {
  OpenCardWithProcessor();
  Info();
  ASSERT_TRUE(Library().CardInfoCached[kCard]);
  ResetProcessState();
  EXPECT_FALSE(Library().CardInfoCached[kCard]);
  EXPECT_EQ(Library().AdapterTable[kCard], nullptr);
  EXPECT_FALSE(backend_.ClosedHandles().empty()) << "the open device was closed";
  EXPECT_EQ(Library().CardStates[kCard].Status, 0);
}

// ---------------------------------------------------------------------------
// The system value

TEST_F(CardInfoTest, QuerySystemValueGivesTheValueWordUnlessTheReplyMeansNone) {
  OpenCardWithProcessor();
  struct Case {
    uint32_t reply;
    uint32_t value;
    int32_t result;
  };
  const Case cases[] = {
      {0x000000, 0x001234, 0x1234}, {0x000001, 0x800000, -8388608}, {0x07071A, 0x001234, 0},
      {0x01131A, 0x001234, 0},      {0x12051A, 0x001234, 0},
  };
  for (const Case& c : cases) {
    processor_.queryReply = c.reply;
    processor_.queryValue = c.value;
    EXPECT_EQ(QuerySystemValue(kCard), c.result) << std::hex << c.reply;
  }
  const auto queries = processor_.RequestsWithVector(cardtest::VEC_SYSTEM);
  ASSERT_EQ(queries.size(), 5u);
  EXPECT_EQ(queries[0].words, (std::vector<uint32_t>{cardtest::SYSCMD_QUERY_VALUE}));
  EXPECT_TRUE(processor_.AllUnderLock());
  EXPECT_EQ(processor_.unlocks, 5);
}

TEST_F(CardInfoTest, QuerySystemValueRefusesBadCardsAndABusyLock) {
  OpenCardWithProcessor();
  EXPECT_EQ(QuerySystemValue(16), -1);
  EXPECT_EQ(QuerySystemValue(-1), -1);
  EXPECT_EQ(QuerySystemValue(0), 0);  // not open: the request fails
  processor_.lockReply = 1;
  EXPECT_EQ(QuerySystemValue(kCard), -1);
  EXPECT_TRUE(processor_.requests.empty());
}

}  // namespace

// Reading the card information block from the card and handing out the record,
// the FPGA version read and the system value: byte-level against the scripted
// fake driver. The copy rules on the card's own block and FPGA version, and
// flash bytes written into the kept record, are shown on the simulated cards
// (tests/e2e/card_record_copies_test.cpp, tests/e2e/flash_byte_write_test.cpp).

#include "cardlib/flash_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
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
#include "support/request_bytes.h"

namespace {

using namespace cardlib;
using platform::DeviceReply;
using platform::DeviceRequest;
using platform::LittleEndianWordAt;
using platform::LittleEndianWords;
using testsupport::Bytes;
using testsupport::Success;
using testsupport::WordBytes;

constexpr int32_t CARD = 1;

// Offsets of the stored block that these tests write.
constexpr size_t MODEL_NAME = 132;
constexpr size_t COUNTER_GROUP_A = 120;
constexpr size_t HW_EXTENSIONS = 340;

// Bits above the byte of each flash word as the card delivers it.
constexpr uint32_t FLASH_WORD_HIGH_BITS = 0x00A500;

const Bytes FLASH_READ_START{0x02, 0x01, 0xC4};
const Bytes REGISTER_READ_START{0x02, 0x01, 0xC2};
const Bytes SYSTEM_REQUEST_START{0x02, 0x01, 0xF3};

class CardInfoTest : public testsupport::ScriptedCardTest {
 protected:
  // Opens the card. From then on the fake grants every lock (unless a lock reply
  // is queued) and hands out the words of `replies_` in order to every read of
  // reply words - an exchange with a reply part, a read of the reply pipe - as
  // many as the read asks for. Once they are used up, reads bring nothing.
  void OpenScripted() {
    testsupport::ScriptedCardConfig config;
    config.deviceNumber = CARD;
    ASSERT_EQ(OpenScriptedCard(CARD, config), 0u);
    backend_.SetResponder([this](const DeviceRequest& r) { return Answer(r); });
  }

  void Store(size_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) block_.at(offset + i) = static_cast<uint8_t>(text[i]);
  }
  void Store(size_t offset, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) block_.at(offset + i) = bytes[i];
  }
  // A card with four counters and hardware extension bits 13 and 18.
  void StoreCardWithExtensions() {
    Store(MODEL_NAME, "RQ4-USB-8");
    Store(COUNTER_GROUP_A, Bytes{4, 0});
    Store(HW_EXTENSIONS, Bytes{0x00, 0x20, 0x04, 0x00});
  }
  // The words of one read of the whole block; `missing` is a word the USB
  // controller could not fetch.
  void QueueBlock(std::optional<size_t> missing = std::nullopt) {
    for (size_t i = 0; i < block_.size(); ++i) {
      replies_.push_back(missing == i ? static_cast<uint32_t>(CARD_ERROR) : (FLASH_WORD_HIGH_BITS | block_[i]));
    }
  }

  TCardInfo Info(int32_t card = CARD) {
    TCardInfo info;
    info.ModelName = "left over";
    GetCardInfo(info, card);
    return info;
  }

  TCardState& State() { return Library().CardStates[CARD]; }

  // The exchanges since the last ClearRequests whose packet starts with `start`.
  std::vector<DeviceRequest> Exchanges(const Bytes& start) const {
    std::vector<DeviceRequest> found;
    for (const DeviceRequest& r : backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE)) {
      if (r.in.size() >= start.size() && std::equal(start.begin(), start.end(), r.in.begin())) found.push_back(r);
    }
    return found;
  }
  // Whether every exchange went out between a lock acquire and its release.
  bool AllExchangesUnderTheLock() const {
    bool locked = false;
    for (const DeviceRequest& r : backend_.Requests()) {
      if (r.code == IOCTL_RQ4_DEVICE_LOCK) locked = LittleEndianWordAt(r.in, 0) == LOCK_ACQUIRE;
      if (r.code == IOCTL_RQ4_EXCHANGE && !locked) return false;
    }
    return !locked;
  }

  std::array<uint8_t, CARD_INFO_SIZE> block_{};
  std::deque<uint32_t> replies_;

 private:
  std::optional<DeviceReply> Answer(const DeviceRequest& r) {
    if (r.code == IOCTL_RQ4_DEVICE_LOCK) return Success(WordBytes({0}));
    const bool readsWords = (r.code == IOCTL_RQ4_BULK_READ && LittleEndianWordAt(r.in, 0) == PIPE_REPLY) ||
                            (r.code == IOCTL_RQ4_EXCHANGE && r.outSize > 0);
    if (!readsWords) return std::nullopt;
    std::vector<uint32_t> words;
    while (words.size() < r.outSize / 4 && !replies_.empty()) {
      words.push_back(replies_.front());
      replies_.pop_front();
    }
    return Success(WordBytes(words));
  }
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

  for (int32_t card : {CARD, -1, 16, 17}) EXPECT_EQ(Info(card), expected) << "card " << card;
  EXPECT_FALSE(Library().CardInfoCached[CARD]);
  EXPECT_FALSE(State().InfoRead);
  EXPECT_TRUE(backend_.Requests().empty());

  // Once the card is open its block is read.
  OpenScripted();
  Store(MODEL_NAME, "RQ4-USB-8");
  QueueBlock();
  EXPECT_EQ(Info().ModelName, "RQ4-USB-8");
  EXPECT_EQ(Exchanges(FLASH_READ_START).size(), 1u);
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
  OpenScripted();
  State().FPGAVersion = 0x060510;
  StoreCardWithExtensions();
  QueueBlock();
  const TCardInfo info = Info();
  EXPECT_EQ(info.ModelName, "RQ4-USB-8");
  EXPECT_TRUE(Library().CardInfoCached[CARD]);
  EXPECT_TRUE(State().InfoRead);
  // Every word lands in the kept block as its low byte.
  EXPECT_TRUE(std::ranges::equal(BlockBytes(Library().CardInfoBlocks[CARD]), block_));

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

  // One lock around all of it.
  const auto locks = backend_.RequestsWithCode(IOCTL_RQ4_DEVICE_LOCK);
  ASSERT_EQ(locks.size(), 2u);
  const auto requests = backend_.Requests();
  EXPECT_EQ(requests.front().in, LittleEndianWords({LOCK_ACQUIRE}));
  EXPECT_EQ(requests.back().in, LittleEndianWords({LOCK_RELEASE}));
}

TEST_F(CardInfoTest, ReadFlashBlockReducesWordsUpToTheFirstMissingOne) {
  OpenScripted();
  block_[0] = 0x11;
  block_[101] = 0x22;
  QueueBlock(100);
  std::vector<uint32_t> words(CARD_INFO_SIZE, 0);
  EXPECT_FALSE(ReadFlashBlock(CARD, CARD_INFO_ADDRESS, CARD_INFO_SIZE, words));
  EXPECT_EQ(words[0], 0x11u);
  EXPECT_EQ(words[99], 0x00u);
  EXPECT_EQ(words[100], 0x00u);                        // the missing word becomes 0
  EXPECT_EQ(words[101], FLASH_WORD_HIGH_BITS | 0x22u);  // behind it: as delivered

  QueueBlock();
  EXPECT_TRUE(ReadFlashBlock(CARD, CARD_INFO_ADDRESS, CARD_INFO_SIZE, words));
  EXPECT_EQ(words[101], 0x22u);
  EXPECT_EQ(words[CARD_INFO_SIZE - 1], 0x00u);
}

TEST_F(CardInfoTest, ReadFlashBlockSendsNothingWhenItCannotRead) {
  OpenScripted();
  std::vector<uint32_t> words(16, 0);
  EXPECT_FALSE(ReadFlashBlock(16, CARD_INFO_ADDRESS, 16, words));
  EXPECT_FALSE(ReadFlashBlock(-1, CARD_INFO_ADDRESS, 16, words));
  EXPECT_FALSE(ReadFlashBlock(CARD, CARD_INFO_ADDRESS, 17, words));  // more than the buffer holds
  EXPECT_FALSE(ReadFlashBlock(0, CARD_INFO_ADDRESS, 16, words));     // never opened
  EXPECT_TRUE(backend_.Requests().empty());

  backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({1})));  // another program holds the card
  EXPECT_FALSE(ReadFlashBlock(CARD, CARD_INFO_ADDRESS, 16, words));
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_DEVICE_LOCK);
}

TEST_F(CardInfoTest, FailedReadGivesTheDefaultRecordAndIsTriedAgain) {
  OpenScripted();
  State().FPGAVersion = 0x060510;
  Store(MODEL_NAME, "RQ4-USB-8");
  QueueBlock(100);
  EXPECT_EQ(Info(), DefaultCardInfo());
  EXPECT_FALSE(Library().CardInfoCached[CARD]);
  QueueBlock(100);
  EXPECT_EQ(Info(), DefaultCardInfo());
  EXPECT_EQ(Exchanges(FLASH_READ_START).size(), 2u);

  QueueBlock();
  EXPECT_EQ(Info().ModelName, "RQ4-USB-8");
  EXPECT_EQ(Info().ModelName, "RQ4-USB-8");
  EXPECT_EQ(Exchanges(FLASH_READ_START).size(), 3u);
}

// ---------------------------------------------------------------------------
// FPGA version

TEST_F(CardInfoTest, FpgaVersionComesFromRegister11WithBytes0And2Exchanged) {
  OpenScripted();
  StoreCardWithExtensions();
  QueueBlock();
  replies_.push_back(0x210508);  // register 11
  const TCardInfo first = Info();
  EXPECT_EQ(State().FPGAVersion, 0x080521u);
  EXPECT_EQ(first.CounterGroupA.Count, 4);
  EXPECT_EQ(Info().CounterGroupA.Count, 6);  // 0x080521 is a newer FPGA
  const auto reads = Exchanges(REGISTER_READ_START);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].in,
            (Bytes{0x02, 0x01, 0xC2, 0x00, 0x06, 0x05, 0x00, 0x01, 0x0B, 0x00, 0x00, 0x00, 0x07, 0x05, 0x00, 0x01}));
  EXPECT_TRUE(AllExchangesUnderTheLock());
}

TEST_F(CardInfoTest, AFailedVersionReadIsNotStoredAndIsAskedAgain) {
  OpenScripted();
  QueueBlock();
  // Twice a word the controller could not fetch.
  replies_.push_back(static_cast<uint32_t>(CARD_ERROR));
  Info();
  EXPECT_EQ(State().FPGAVersion, 0u);
  replies_.push_back(static_cast<uint32_t>(CARD_ERROR));
  Info();
  EXPECT_EQ(State().FPGAVersion, 0u);
  replies_.push_back(0x100706);
  Info();
  EXPECT_EQ(State().FPGAVersion, 0x060710u);
  Info();
  EXPECT_EQ(Exchanges(REGISTER_READ_START).size(), 3u);
  EXPECT_EQ(Exchanges(FLASH_READ_START).size(), 1u);
}

// ---------------------------------------------------------------------------
// A new program run

TEST_F(CardInfoTest, ANewProgramRunStartsWithEveryTableEmptyAndTheCardClosed) {
  OpenScripted();
  QueueBlock();
  Info();
  ASSERT_TRUE(Library().CardInfoCached[CARD]);
  ResetProcessState();
  EXPECT_FALSE(Library().CardInfoCached[CARD]);
  EXPECT_EQ(Library().AdapterTable[CARD], nullptr);
  EXPECT_FALSE(backend_.ClosedHandles().empty()) << "the open device was closed";
  EXPECT_EQ(Library().CardStates[CARD].Status, 0);
}

// ---------------------------------------------------------------------------
// The system value

TEST_F(CardInfoTest, QuerySystemValueGivesTheValueWordUnlessTheReplyMeansNone) {
  OpenScripted();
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
    replies_ = {c.reply, c.value};
    EXPECT_EQ(QuerySystemValue(CARD), c.result) << std::hex << c.reply;
    EXPECT_TRUE(replies_.empty()) << "the reply word and the value word were both read";
  }
  // HC_SYSTEM with SYS_QUERY_VALUE and the read of the reply word; the value is read next.
  const auto queries = Exchanges(SYSTEM_REQUEST_START);
  ASSERT_EQ(queries.size(), 5u);
  EXPECT_EQ(queries[0].in,
            (Bytes{0x02, 0x01, 0xF3, 0x00, 0x06, 0x05, 0x00, 0x01, 0x0E, 0x00, 0x00, 0x00, 0x07, 0x05, 0x00, 0x01}));
  EXPECT_TRUE(AllExchangesUnderTheLock());
  EXPECT_EQ(backend_.RequestsWithCode(IOCTL_RQ4_DEVICE_LOCK).size(), 2u * 5);
}

TEST_F(CardInfoTest, QuerySystemValueRefusesBadCardsAndABusyLock) {
  OpenScripted();
  EXPECT_EQ(QuerySystemValue(16), -1);
  EXPECT_EQ(QuerySystemValue(-1), -1);
  EXPECT_EQ(QuerySystemValue(0), 0);  // not open: the request fails
  EXPECT_TRUE(backend_.Requests().empty());
  backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({1})));  // held by another program
  EXPECT_EQ(QuerySystemValue(CARD), -1);
  EXPECT_EQ(backend_.Requests().size(), 1u) << "nothing but the lock request";
}

}  // namespace

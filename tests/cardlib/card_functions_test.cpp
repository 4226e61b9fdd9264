// Opening and closing cards, the identity texts and the flash byte write,
// byte-level against the scripted fake driver.

#include "cardlib/card_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_state.h"
#include "cardlib/flash_unit.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "support/platform_fixture.h"
#include "support/request_bytes.h"

namespace {

using namespace cardlib;
using platform::LittleEndianWords;
using testsupport::Bytes;
using testsupport::ScriptedCardConfig;
using testsupport::Success;
using testsupport::UsbCardPath;
using testsupport::WordBytes;

// Exercises the open count of a card, its identity texts and the write of one flash byte, by
// comparing results and the exact requests the fake driver recorded. Cards are opened either with
// PlugIn and OpenCard, when the open itself is under test, or with OpenScripted, when only later
// requests matter. Replies are queued per request code before the call and have to stand in the
// order in which the call will ask for them. A call that gets the lock uses two lock replies, one
// for the acquire and one for the release.
constexpr int32_t CARD = 2;
// The block holds 7174 bytes, so this is 7173, the highest offset WriteFlashByte accepts; 7174 is
// the first one refused.
constexpr uint16_t LAST_OFFSET = CARD_INFO_SIZE - 1;

const char* const NO_HANDLE = "Kein Pointer(Handle) erzeugt! Fehlercode: -100";

class CardFunctionsTest : public testsupport::ScriptedCardTest {
 protected:
  // Publishes the card's interface; the fixture's driver answers the open.
  void PlugIn(int32_t card, const ScriptedCardConfig& config = {}) {
    config_ = config;
    // The device must report the number of the card being opened, or OpenCard fails, so the number
    // in the passed config is overwritten.
    config_.deviceNumber = card;
    backend_.AddInterface(UsbCardPath(card));
  }
  void OpenScripted() {
    ScriptedCardConfig config;
    config.deviceNumber = CARD;
    ASSERT_EQ(OpenScriptedCard(CARD, config), 0u);
  }
  // A reply of 0 grants the request, 1 means that another program holds the card.
  void QueueLockReply(uint32_t reply) { backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({reply}))); }
};

// ---------------------------------------------------------------------------
// OpenCard and CloseCard

TEST_F(CardFunctionsTest, CardIndexesOutsideTheAdapterTableAreRefused) {
  // With a device present, the refusals below come from the index and not from missing hardware.
  // 17 is the first index past the table, since card 16 can still be opened.
  PlugIn(CARD);
  EXPECT_EQ(OpenCard(-1), 0);
  EXPECT_EQ(OpenCard(17), 0);
  EXPECT_EQ(CloseCard(-1), 0);
  EXPECT_EQ(CloseCard(17), 0);
  EXPECT_EQ(CloseCard(CARD), 0);  // never opened
  for (const auto& slot : Library().AdapterTable) EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(backend_.OpenAttempts().empty());
}

TEST_F(CardFunctionsTest, OpensAreCountedAndTheLastCloseClosesTheDevice) {
  PlugIn(CARD);
  EXPECT_EQ(OpenCard(CARD), 1);
  EXPECT_EQ(Library().CardStates[CARD].Status, CARD_STATUS_OPENED);
  EXPECT_EQ(OpenCard(CARD), 1);
  EXPECT_EQ(Library().AdapterTable[CARD]->FOpenCount, 2);
  EXPECT_EQ(backend_.OpenAttempts().size(), 1u);

  // CloseCard returns 1 while opens remain: the count goes from 2 to 1 and the handle stays. The
  // next close returns 0 and closes the device, and so does a close of a card already closed
  // return 0, without a second closed handle.
  EXPECT_EQ(CloseCard(CARD), 1);
  EXPECT_TRUE(IsCardOpen(CARD));
  EXPECT_TRUE(backend_.ClosedHandles().empty());
  EXPECT_EQ(CloseCard(CARD), 0);
  EXPECT_FALSE(IsCardOpen(CARD));
  EXPECT_EQ(backend_.ClosedHandles().size(), 1u);
  EXPECT_EQ(CloseCard(CARD), 0);
  EXPECT_EQ(Library().CardStates[CARD].Status, CARD_STATUS_OPENED);  // closing leaves Status alone
  EXPECT_NE(Library().AdapterTable[CARD], nullptr);                   // the adapter stays
}

TEST_F(CardFunctionsTest, OpenAsksTheUsbSpeedOnce) {
  PlugIn(CARD);
  ASSERT_EQ(OpenCard(CARD), 1);
  const auto packets = Pipe0Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], (Bytes{0xFF}));
  // Clearing the list first lets the second open show that it only raises the count and sends
  // nothing.
  backend_.ClearRequests();
  ASSERT_EQ(OpenCard(CARD), 1);
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(CardFunctionsTest, StatusRecordsTheOutcomeOfTheLastOpen) {
  PlugIn(CARD);
  ASSERT_EQ(OpenCard(CARD), 1);
  ASSERT_EQ(CloseCard(CARD), 0);
  // The interface is still there but answers with another number, so the open is refused. The
  // failure does not stick: once the number fits again, the same call succeeds and Status changes
  // back.
  config_.deviceNumber = CARD + 1;  // the only device is now another card
  EXPECT_EQ(OpenCard(CARD), 0);
  EXPECT_EQ(Library().CardStates[CARD].Status, CARD_STATUS_FAILED);
  config_.deviceNumber = CARD;
  EXPECT_EQ(OpenCard(CARD), 1);
  EXPECT_EQ(Library().CardStates[CARD].Status, CARD_STATUS_OPENED);
}

TEST_F(CardFunctionsTest, CardSixteenOpensWithoutACardState) {
  PlugIn(16);
  EXPECT_EQ(OpenCard(16), 1);
  EXPECT_TRUE(IsCardOpen(16));
  // Index 16 has an adapter slot but no card state, so no entry of the state table may change when
  // it is opened.
  for (const TCardState& state : Library().CardStates) EXPECT_EQ(state.Status, 0);
  EXPECT_EQ(CloseCard(16), 0);
}

// ---------------------------------------------------------------------------
// Identity texts

TEST_F(CardFunctionsTest, IdentityTextsOfACardThatIsNotOpen) {
  std::string text = "old";
  GetDSPIdentText(text, CARD);
  EXPECT_EQ(text, NO_HANDLE);
  text = "old";
  GetDriverVersionText(text, CARD);
  EXPECT_EQ(text, "----");
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(CardFunctionsTest, IdentityTextsWhileAnotherProgramHoldsTheLock) {
  OpenScripted();
  // One refusal for each of the two calls. A lock that was not granted must not be released, or
  // the other program could lose its hold.
  QueueLockReply(1);
  QueueLockReply(1);
  std::string text;
  GetDSPIdentText(text, CARD);
  EXPECT_EQ(text, "----");
  GetDriverVersionText(text, CARD);
  EXPECT_EQ(text, "----");
  // Two lock requests that were refused, and nothing else: no request, no release.
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_EQ(r.in, LittleEndianWords({LOCK_ACQUIRE}));
}

TEST_F(CardFunctionsTest, DspIdentTextIsOneProcessorRequestUnderTheLock) {
  OpenScripted();
  QueueLockReply(0);
  backend_.Queue(IOCTL_RQ4_EXCHANGE, Success(WordBytes({3})));  // the count
  // Each word carries three characters, the highest byte first: 0x524134 is "RA4", 0x2D5553 is
  // "-US" and 0x420000 is "B" with two zero bytes. Those zeros stay in the text, so the expected
  // string is built with its length of 9.
  backend_.Queue(IOCTL_RQ4_EXCHANGE, Success(WordBytes({0x524134, 0x2D5553, 0x420000})));
  QueueLockReply(0);
  std::string text;
  GetDSPIdentText(text, CARD);
  EXPECT_EQ(text, std::string("RA4-USB\0\0", 9));

  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
  // HC_SYSTEM with the command word SYS_IDENT_TEXT and the read of the count, then the words.
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_EXCHANGE);
  EXPECT_EQ(requests[1].in,
            (Bytes{0x02, 0x01, 0xF3, 0x00, 0x06, 0x05, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x07, 0x05, 0x00, 0x01}));
  EXPECT_EQ(requests[2].code, IOCTL_RQ4_EXCHANGE);
  EXPECT_EQ(requests[2].in, (Bytes{0x07, 0x05, 0x00, 0x03}));
  // The count of 3 from the first exchange sets the size of the second: three words of 4 bytes.
  EXPECT_EQ(requests[2].outSize, 12u);
  EXPECT_EQ(requests[3].in, LittleEndianWords({LOCK_RELEASE}));
}

TEST_F(CardFunctionsTest, DriverVersionTextIsMajorMinorBuildInDecimal) {
  struct Case {
    uint16_t major, minor, build;
    const char* text;
  };
  const Case cases[] = {{6, 2, 19, "6.2.19"}, {10, 0, 5, "10.0.5"}, {6, 2, 18, "6.2.18"}};
  for (const Case& c : cases) {
    ScriptedCardConfig config;
    config.deviceNumber = CARD;
    config.driverMajor = c.major;
    config.driverMinor = c.minor;
    config.driverBuild = c.build;
    ASSERT_EQ(OpenScriptedCard(CARD, config), 0u);
    QueueLockReply(0);
    QueueLockReply(0);
    std::string text;
    GetDriverVersionText(text, CARD);
    EXPECT_EQ(text, c.text);
    const auto requests = backend_.Requests();
    ASSERT_EQ(requests.size(), 2u);  // the version comes from the open, not from the card
    EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
    EXPECT_EQ(requests[1].in, LittleEndianWords({LOCK_RELEASE}));
    // The version is taken when the card is opened, so the card has to be closed before the next
    // case can bring in another one.
    Library().AdapterTable[CARD]->ForceClose();
  }
}

// ---------------------------------------------------------------------------
// WriteFlashByte

TEST_F(CardFunctionsTest, WriteFlashByteSendsAddressAndByteThenReadsTheByteBackUnderTheLock) {
  OpenScripted();
  QueueLockReply(0);
  // Only the low byte counts in the comparison: 0xA7 matches the byte written, and the 0xA5 above
  // it does no harm.
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes({0x00A5A7})));  // the flash word read back
  QueueLockReply(0);
  EXPECT_EQ(WriteFlashByte(CARD, 0xE9F, 0xA7), 0);

  // The write, then the byte read back from the flash, under one lock.
  const auto exchanges = backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE);
  ASSERT_EQ(exchanges.size(), 2u);
  // The write names the byte by its offset in the block, 0x0E9F, sent low byte first as 9F 0E 00
  // 00, and the value follows as a word of its own.
  EXPECT_EQ(exchanges[0].in, (Bytes{0x02, 0x01, 0xF3, 0x00, 0x06, 0x05, 0x00, 0x01, 0x0F, 0x00, 0x00, 0x00,
                                    0x06, 0x05, 0x00, 0x02, 0x9F, 0x0E, 0x00, 0x00, 0xA7, 0x00, 0x00, 0x00}));
  EXPECT_EQ(exchanges[0].outSize, 0u);
  // The read-back needs the full flash address instead: 0xD01000 + 0xE9F = 0xD01E9F, followed by a
  // count of 1.
  EXPECT_EQ(exchanges[1].in, (Bytes{0x02, 0x01, 0xC4, 0x00, 0x06, 0x05, 0x00, 0x02, 0x9F, 0x1E, 0xD0, 0x00,
                                    0x01, 0x00, 0x00, 0x00}));
  const auto requests = backend_.Requests();
  // In order: acquire, write, read command, request for one word, the read itself, release.
  ASSERT_EQ(requests.size(), 6u);  // the inner lock of the read-back sends nothing
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
  EXPECT_EQ(requests[3].outOnEntry, (Bytes{0x07, 0x05, 0x00, 0x01})) << "the flash word is read step by step";
  EXPECT_EQ(requests[4].code, IOCTL_RQ4_BULK_READ);
  EXPECT_EQ(requests[5].in, LittleEndianWords({LOCK_RELEASE}));

  // The last byte of the block is written and read back like any other.
  backend_.ClearRequests();
  QueueLockReply(0);
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes({0x000001})));
  QueueLockReply(0);
  EXPECT_EQ(WriteFlashByte(CARD, LAST_OFFSET, 0x01), 0);
  const auto last = backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE);
  ASSERT_EQ(last.size(), 2u);
  // The first 16 bytes are the same as in the write above, so only the offset and the value are
  // compared. In the read command the address starts after 8 bytes.
  EXPECT_EQ(Bytes(last[0].in.begin() + 16, last[0].in.end()), WordBytes({LAST_OFFSET, 0x01}));
  EXPECT_EQ(Bytes(last[1].in.begin() + 8, last[1].in.end()),
            WordBytes({static_cast<uint32_t>(CARD_INFO_ADDRESS) + LAST_OFFSET, 1}));
}

TEST_F(CardFunctionsTest, WriteFlashByteReportsEveryFailure) {
  OpenScripted();
  EXPECT_EQ(WriteFlashByte(CARD, 7174, 0x01), -1);  // outside the block
  EXPECT_EQ(WriteFlashByte(CARD, 0xFFFF, 0x01), -1);
  EXPECT_EQ(WriteFlashByte(0, 0x100, 0x01), -1);     // not open
  EXPECT_EQ(WriteFlashByte(16, 0x100, 0x01), -1);
  // Offset and card are checked before the lock is asked for, so these four calls leave no trace
  // on the driver.
  EXPECT_TRUE(backend_.Requests().empty());

  QueueLockReply(1);  // held by another program
  EXPECT_EQ(WriteFlashByte(CARD, 0x100, 0x01), -1);
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 1u) << "nothing but the lock request";
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
}

}  // namespace

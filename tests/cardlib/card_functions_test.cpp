// Opening and closing cards, the identity texts and the flash byte write,
// byte-level against the scripted fake driver.

#include "cardlib/card_functions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_state.h"
#include "cardlib/flash_unit.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"
#include "tests/cardlib/fake_card_processor.h"

namespace {

using namespace cardlib;
using cardtest::FakeCardProcessor;
using platform::LittleEndianWords;
using Bytes = std::vector<uint8_t>;
using testsupport::ScriptedCardConfig;
using testsupport::UsbCardPath;

constexpr int32_t kCard = 2;
constexpr uint16_t kLastOffset = CARD_INFO_SIZE - 1;

const char* const kNoHandle = "Kein Pointer(Handle) erzeugt! Fehlercode: -100";

class CardFunctionsTest : public cardtest::FakeProcessorCardTest {
 protected:
  // Publishes the card's interface; the fixture's driver answers the open.
  void PlugIn(int32_t card, const ScriptedCardConfig& config = {}) {
    config_ = config;
    config_.deviceNumber = card;
    backend_.AddInterface(UsbCardPath(card));
  }
  void OpenCardWithProcessor(ScriptedCardConfig config = {}) {
    FakeProcessorCardTest::OpenCardWithProcessor(kCard, config);
  }

};

// ---------------------------------------------------------------------------
// OpenCard and CloseCard

TEST_F(CardFunctionsTest, CardIndexesOutsideTheAdapterTableAreRefused) {
  PlugIn(kCard);
  EXPECT_EQ(OpenCard(-1), 0);
  EXPECT_EQ(OpenCard(17), 0);
  EXPECT_EQ(CloseCard(-1), 0);
  EXPECT_EQ(CloseCard(17), 0);
  EXPECT_EQ(CloseCard(kCard), 0);  // never opened
  for (const auto& slot : Library().AdapterTable) EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(backend_.OpenAttempts().empty());
}

TEST_F(CardFunctionsTest, OpensAreCountedAndTheLastCloseClosesTheDevice) {
  PlugIn(kCard);
  EXPECT_EQ(OpenCard(kCard), 1);
  EXPECT_EQ(Library().CardStates[kCard].Status, CARD_STATUS_OPENED);
  EXPECT_EQ(OpenCard(kCard), 1);
  EXPECT_EQ(Library().AdapterTable[kCard]->FOpenCount, 2);
  EXPECT_EQ(backend_.OpenAttempts().size(), 1u);

  EXPECT_EQ(CloseCard(kCard), 1);
  EXPECT_TRUE(IsCardOpen(kCard));
  EXPECT_TRUE(backend_.ClosedHandles().empty());
  EXPECT_EQ(CloseCard(kCard), 0);
  EXPECT_FALSE(IsCardOpen(kCard));
  EXPECT_EQ(backend_.ClosedHandles().size(), 1u);
  EXPECT_EQ(CloseCard(kCard), 0);
  EXPECT_EQ(Library().CardStates[kCard].Status, CARD_STATUS_OPENED);  // closing leaves Status alone
  EXPECT_NE(Library().AdapterTable[kCard], nullptr);                   // the adapter stays
}

TEST_F(CardFunctionsTest, OpenAsksTheUsbSpeedOnce) {
  PlugIn(kCard);
  ASSERT_EQ(OpenCard(kCard), 1);
  const auto packets = Pipe0Packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], (Bytes{0xFF}));
  backend_.ClearRequests();
  ASSERT_EQ(OpenCard(kCard), 1);
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(CardFunctionsTest, StatusRecordsTheOutcomeOfTheLastOpen) {
  PlugIn(kCard);
  ASSERT_EQ(OpenCard(kCard), 1);
  ASSERT_EQ(CloseCard(kCard), 0);
  config_.deviceNumber = kCard + 1;  // the only device is now another card
  EXPECT_EQ(OpenCard(kCard), 0);
  EXPECT_EQ(Library().CardStates[kCard].Status, CARD_STATUS_FAILED);
  config_.deviceNumber = kCard;
  EXPECT_EQ(OpenCard(kCard), 1);
  EXPECT_EQ(Library().CardStates[kCard].Status, CARD_STATUS_OPENED);
}

TEST_F(CardFunctionsTest, CardSixteenOpensWithoutACardState) {
  PlugIn(16);
  EXPECT_EQ(OpenCard(16), 1);
  EXPECT_TRUE(IsCardOpen(16));
  for (const TCardState& state : Library().CardStates) EXPECT_EQ(state.Status, 0);
  EXPECT_EQ(CloseCard(16), 0);
}

// ---------------------------------------------------------------------------
// Identity texts

TEST_F(CardFunctionsTest, IdentityTextsOfACardThatIsNotOpen) {
  std::string text = "old";
  GetDSPIdentText(text, kCard);
  EXPECT_EQ(text, kNoHandle);
  text = "old";
  GetDriverVersionText(text, kCard);
  EXPECT_EQ(text, "----");
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(CardFunctionsTest, IdentityTextsWhileAnotherProgramHoldsTheLock) {
  OpenCardWithProcessor();
  processor_.lockReply = 1;
  std::string text;
  GetDSPIdentText(text, kCard);
  EXPECT_EQ(text, "----");
  GetDriverVersionText(text, kCard);
  EXPECT_EQ(text, "----");
  EXPECT_TRUE(processor_.requests.empty());
  EXPECT_EQ(processor_.unlocks, 0);
}

TEST_F(CardFunctionsTest, DspIdentTextComesFromTheProcessorUnderTheLock) {
  OpenCardWithProcessor();
  processor_.identWords = {0x524134, 0x2D5553, 0x420000};
  std::string text;
  GetDSPIdentText(text, kCard);
  EXPECT_EQ(text, std::string("RA4-USB\0\0", 9));
  ASSERT_EQ(processor_.requests.size(), 1u);
  EXPECT_EQ(processor_.requests[0].vector, cardtest::VEC_SYSTEM);
  EXPECT_EQ(processor_.requests[0].words, (std::vector<uint32_t>{cardtest::SYSCMD_IDENT_TEXT}));
  EXPECT_TRUE(processor_.AllUnderLock());
  EXPECT_EQ(processor_.unlocks, 1);
  EXPECT_FALSE(processor_.locked);
}

TEST_F(CardFunctionsTest, DriverVersionTextIsMajorMinorBuildInDecimal) {
  struct Case {
    uint16_t major, minor, build;
    const char* text;
  };
  const Case cases[] = {{6, 2, 19, "6.2.19"}, {10, 0, 5, "10.0.5"}, {6, 2, 18, "6.2.18"}};
  for (const Case& c : cases) {
    ScriptedCardConfig config;
    config.deviceNumber = kCard;
    config.driverMajor = c.major;
    config.driverMinor = c.minor;
    config.driverBuild = c.build;
    ASSERT_EQ(OpenScriptedCard(kCard, config), 0u);
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, platform::DeviceReply{0, LittleEndianWords({0}), std::nullopt});
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, platform::DeviceReply{0, LittleEndianWords({0}), std::nullopt});
    std::string text;
    GetDriverVersionText(text, kCard);
    EXPECT_EQ(text, c.text);
    const auto requests = backend_.Requests();
    ASSERT_EQ(requests.size(), 2u);  // the version comes from the open, not from the card
    EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
    EXPECT_EQ(requests[1].in, LittleEndianWords({LOCK_RELEASE}));
    Library().AdapterTable[kCard]->ForceClose();
  }
}

// ---------------------------------------------------------------------------
// WriteFlashByte

TEST_F(CardFunctionsTest, WriteFlashByteSendsAddressAndByteUnderTheLock) {
  OpenCardWithProcessor();
  EXPECT_EQ(WriteFlashByte(kCard, 0xE9F, 0xA7), 0);
  EXPECT_EQ(processor_.flash[0xE9F], 0xA7);

  // The write, then the byte read back from the flash, under one lock.
  const auto exchanges = backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE);
  ASSERT_EQ(exchanges.size(), 2u);
  EXPECT_EQ(exchanges[0].in, (Bytes{0x02, 0x01, 0xF3, 0x00, 0x06, 0x05, 0x00, 0x01, 0x0F, 0x00, 0x00, 0x00,
                                    0x06, 0x05, 0x00, 0x02, 0x9F, 0x0E, 0x00, 0x00, 0xA7, 0x00, 0x00, 0x00}));
  EXPECT_EQ(exchanges[0].outSize, 0u);
  EXPECT_EQ(exchanges[1].in, (Bytes{0x02, 0x01, 0xC4, 0x00, 0x06, 0x05, 0x00, 0x02, 0x9F, 0x1E, 0xD0, 0x00,
                                    0x01, 0x00, 0x00, 0x00}));
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 6u);  // the inner lock of the read-back sends nothing
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
  EXPECT_EQ(requests[3].outOnEntry, (Bytes{0x07, 0x05, 0x00, 0x01})) << "the flash word is read step by step";
  EXPECT_EQ(requests[4].code, IOCTL_RQ4_BULK_READ);
  EXPECT_EQ(requests[5].in, LittleEndianWords({LOCK_RELEASE}));

  EXPECT_EQ(WriteFlashByte(kCard, kLastOffset, 0x01), 0);
  EXPECT_EQ(processor_.flash[kLastOffset], 0x01);
}

TEST_F(CardFunctionsTest, WriteFlashByteReportsEveryFailure) {
  OpenCardWithProcessor();
  EXPECT_EQ(WriteFlashByte(kCard, 7174, 0x01), -1);  // outside the block
  EXPECT_EQ(WriteFlashByte(kCard, 0xFFFF, 0x01), -1);
  EXPECT_EQ(WriteFlashByte(0, 0x100, 0x01), -1);     // not open
  EXPECT_EQ(WriteFlashByte(16, 0x100, 0x01), -1);
  EXPECT_TRUE(backend_.Requests().empty());

  processor_.lockReply = 1;
  EXPECT_EQ(WriteFlashByte(kCard, 0x100, 0x01), -1);
  ASSERT_EQ(backend_.Requests().size(), 1u);
  EXPECT_TRUE(processor_.requests.empty());
  EXPECT_EQ(processor_.flash[0x100], 0x00);
}

TEST_F(CardFunctionsTest, WriteFlashByteReportsARequestThatFailedToStart) {
  ScriptedCardConfig config;
  config.firmware[2] = 6;  // 5.6.6: requests go step by step
  OpenCardWithProcessor(config);
  backend_.QueueFailure(IOCTL_RQ4_SET_INTERRUPT_VECTOR, platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WriteFlashByte(kCard, 0x100, 0x01), -1);
  EXPECT_EQ(processor_.unlocks, 1);
  EXPECT_EQ(processor_.flash[0x100], 0x00);

  EXPECT_EQ(WriteFlashByte(kCard, 0x100, 0x02), 0);
  EXPECT_EQ(processor_.flash[0x100], 0x02);
}

}  // namespace

// Replies that come short or not at all, against the scripted fake driver: a
// short reply is a failure, the command bytes of an exchange are never read as
// its reply, a reply that was not read whole is dropped from the pipe; the
// busy flag and the device lock survive an exception; the one-thread rule.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_functions.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1.h"
#include "cardlib/library_state.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"
#include "support/request_bytes.h"

namespace {

using namespace cardlib;
using platform::DeviceReply;
using platform::DeviceRequest;
using platform::LittleEndianWordAt;
using platform::LittleEndianWords;
using testsupport::Bytes;
using testsupport::ScriptedCardConfig;
using testsupport::Success;

constexpr int32_t CARD = 0;

// A reply with fewer bytes than the request asked for.
DeviceReply Short(Bytes out) {
  const auto size = static_cast<uint32_t>(out.size());
  return Success(std::move(out), size);
}

class TransferIntegrityTest : public testsupport::ScriptedCardTest {
 protected:
  TUSBAdapter& Adapter() { return *Library().AdapterTable[CARD]; }
  size_t PipeDrops() const {
    size_t drops = 0;
    for (const DeviceRequest& r : backend_.RequestsWithCode(IOCTL_RQ4_ABORT_PIPE)) {
      if (LittleEndianWordAt(r.in, 0) == static_cast<uint32_t>(PIPE_REPLY)) ++drops;
    }
    return drops;
  }
};

TEST_F(TransferIntegrityTest, AnExchangeNeverReadsItsOwnCommandBytesAsTheReply) {
  // Speed and version queries that come back empty before the true answer: a
  // full-speed card with firmware 5.6.6 must not pass for a high-speed one with
  // firmware 0x100000 (the bytes 0xFF and 0x10 of the commands).
  ScriptedCardConfig config;
  config.speedByte = 0x00;
  config.firmware[2] = 6;
  backend_.Queue(IOCTL_RQ4_EXCHANGE, Short({}));
  backend_.Queue(IOCTL_RQ4_EXCHANGE, Short({}));
  backend_.Queue(IOCTL_RQ4_EXCHANGE, Short({}));
  ASSERT_EQ(OpenScriptedCard(CARD, config), 0u);
  EXPECT_FALSE(Adapter().FHighSpeed);
  EXPECT_EQ(Adapter().FFirmwareVersion, 0x050606u);
}

TEST_F(TransferIntegrityTest, AnExchangeWhoseRepliesAllComeShortFails) {
  ASSERT_EQ(OpenScriptedCard(CARD), 0u);
  // The lock is granted; every exchange comes back without a reply byte.
  backend_.SetResponder([](const DeviceRequest& r) -> std::optional<DeviceReply> {
    if (r.code == IOCTL_RQ4_DEVICE_LOCK) return Success(LittleEndianWords({0}));
    return std::nullopt;
  });
  EXPECT_EQ(ReadRegister(CARD, FPGA_REG_VERSION), CARD_ERROR) << "not the packet's own start bytes";
  const std::vector<std::string> lines = DebugLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("[USB] i/o control failed. try again...ERROR00000018 ", 0), 0u) << lines[0];

  std::string text;
  GetDSPIdentText(text, CARD);
  EXPECT_EQ(text, "----");

  std::array<uint8_t, 8> buf{1, 2, 3, 4, 5, 6, 7, 8};
  backend_.SetResponder([](const DeviceRequest& r) { return Success(Bytes(r.outSize, 0xCC)); });
  backend_.Queue(IOCTL_RQ4_EXCHANGE, Short({0xAA}));
  EXPECT_EQ(Adapter().Exchange(buf, 8, 4), 0) << "the second try comes whole";
  EXPECT_EQ(buf, (std::array<uint8_t, 8>{0xCC, 0xCC, 0xCC, 0xCC, 0, 0, 0, 0}));
  buf = {1, 2, 3, 4, 5, 6, 7, 8};
  backend_.SetResponder([](const DeviceRequest&) { return DeviceReply{platform::ERROR_BUSY, {}, std::nullopt}; });
  EXPECT_EQ(Adapter().Exchange(buf, 8, 4), ERR_TRANSFER_FAILED);
  EXPECT_EQ(buf, (std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 0})) << "no command byte is left as a reply";
}

TEST_F(TransferIntegrityTest, AShortPipeReadIsAFailureAndTheRestOfTheReplyIsDropped) {
  ASSERT_EQ(OpenScriptedCard(CARD), 0u);
  backend_.Queue(IOCTL_RQ4_BULK_READ, Short({0x66, 0x66}));
  std::array<uint8_t, 4> buf{9, 9, 9, 9};
  EXPECT_EQ(Adapter().PipeRead(PIPE_REPLY, buf.data(), 4), platform::ERROR_BAD_LENGTH);
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(PipeDrops(), 1u);
  EXPECT_TRUE(Adapter().IsOpen());

  // The level-1 reads: the bytes read are reported as before, and the word
  // functions' words that did not come whole are no words.
  backend_.ClearRequests();
  backend_.Queue(IOCTL_RQ4_BULK_READ, Short({0x66, 0x66}));
  EXPECT_EQ(DSP_To_Long(CARD), CARD_ERROR) << "two bytes of a code are not a code";
  EXPECT_EQ(PipeDrops(), 1u);
  backend_.Queue(IOCTL_RQ4_BULK_READ, Short({1, 0, 0, 0, 2, 0}));
  std::array<uint32_t, 2> words{7, 7};
  EXPECT_EQ(DSP_To_Array(CARD, words.data(), 2), 2);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(PipeDrops(), 2u);
}

TEST_F(TransferIntegrityTest, AReadCommandWhoseWriteFailedDropsWhatItsReplyMayHaveLeft) {
  ASSERT_EQ(OpenScriptedCard(CARD), 0u);
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  EXPECT_EQ(DSP_To_Long(CARD), CARD_ERROR);
  EXPECT_TRUE(backend_.RequestsWithCode(IOCTL_RQ4_BULK_READ).empty()) << "no read follows a failed command";
  EXPECT_EQ(PipeDrops(), 1u);
}

TEST_F(TransferIntegrityTest, AnExceptionInsideACommandLeavesNeitherTheBusyFlagNorTheLock) {
  ASSERT_EQ(OpenScriptedCard(CARD), 0u);
  bool locked = false;
  bool raise = true;
  backend_.SetResponder([&](const DeviceRequest& r) -> std::optional<DeviceReply> {
    if (r.code == IOCTL_RQ4_SET_INTERRUPT_VECTOR && raise) throw std::runtime_error("out of memory");
    if (r.code == IOCTL_RQ4_BULK_READ) return Success(Bytes(r.outSize, 0));
    if (r.code != IOCTL_RQ4_DEVICE_LOCK) return std::nullopt;
    const uint32_t word = LittleEndianWordAt(r.in, 0);
    if (word == LOCK_ACQUIRE) locked = true;
    if (word == LOCK_RELEASE) locked = false;
    return Success(LittleEndianWords({word == LOCK_QUERY ? (locked ? 1u : 0u) : 0u}));
  });
  uint32_t reply = 0;
  EXPECT_THROW(Adapter().LockedProcessCommand(116, 4, nullptr, 0, &reply, 1), std::runtime_error);
  EXPECT_EQ(Adapter().FBusy, 0);
  EXPECT_FALSE(locked);
  EXPECT_EQ(Adapter().FLockDepth, 0);

  raise = false;
  EXPECT_EQ(Adapter().LockedProcessCommand(116, 4, nullptr, 0, &reply, 1), 0u) << "not refused as busy";
}

TEST_F(TransferIntegrityTest, OnlyTheOutermostLockPairReachesTheDriver) {
  ASSERT_EQ(OpenScriptedCard(CARD), 0u);
  backend_.SetResponder([](const DeviceRequest&) { return Success(LittleEndianWords({0})); });
  EXPECT_EQ(LockCard(CARD), 0);
  EXPECT_EQ(Adapter().LockDevice(), 0u);
  EXPECT_EQ(LockCard(CARD), 0);
  EXPECT_EQ(UnlockCard(CARD), 0);
  EXPECT_EQ(Adapter().UnlockDevice(), 0u);
  EXPECT_EQ(backend_.Requests().size(), 1u) << "the inner pairs send nothing";
  EXPECT_EQ(UnlockCard(CARD), 0);
  const std::vector<DeviceRequest> requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
  EXPECT_EQ(requests[1].in, LittleEndianWords({LOCK_RELEASE}));

  // A refused lock is not counted; a release without an acquire still goes out.
  backend_.SetResponder([](const DeviceRequest&) { return Success(LittleEndianWords({1})); });
  EXPECT_EQ(LockCard(CARD), 1);
  EXPECT_EQ(Adapter().FLockDepth, 0);
  UnlockCard(CARD);
  EXPECT_EQ(backend_.Requests().size(), 4u);
}

#ifndef NDEBUG
TEST(LibraryStateDeathTest, ASecondThreadIsCaughtInADebugBuild) {
  Library();  // the first user is this thread
  EXPECT_DEATH(
      {
        std::thread other([] { Library(); });
        other.join();
      },
      "more than one thread");
}
#endif

}  // namespace

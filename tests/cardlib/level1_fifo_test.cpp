// Byte-level tests of the driver FIFOs, the USB controller's acquisition
// packets, the speed cache, the versions and the adapter's debug output.

#include "cardlib/level1_fifo.h"
#include "cardlib/library_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/level1.h"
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
using testsupport::Success;
using testsupport::Failure;
using Lines = std::vector<std::string>;
using testsupport::ScriptedCardConfig;

// Slot number that indexes AdapterTable, ChunkSizes and HighSpeedCache. The expected debug lines
// spell it out as "[ADAPTER0]", so another value here needs those texts changed as well.
constexpr int32_t CARD = 0;

// Drives the library against three shared fakes: backend_ records requests and hands out queued
// replies per request code, clock_ supplies the time and debug_ collects output lines. Records
// pile up during a test, so loops that compare whole lists must clear them between cases.
class FifoTest : public testsupport::ScriptedCardTest {
 protected:
  // Opens the card and leaves the request record empty, which tests rely on when they expect no
  // request at all. The default 0x80 makes it a high-speed card. A failing ASSERT here leaves just
  // this helper; the calling test runs on.
  void OpenCard(uint8_t speedByte = 0x80) {
    ScriptedCardConfig config;
    config.speedByte = speedByte;
    ASSERT_EQ(OpenScriptedCard(CARD, config), 0u);
  }
  // Card `card`, found by its device number.
  uint32_t OpenNumberedCard(int32_t card) {
    // The scripted device must report the same number as the slot that looks for it. The result is
    // returned so that the caller can assert on it in its own body.
    ScriptedCardConfig config;
    config.deviceNumber = card;
    return OpenScriptedCard(card, config);
  }
  // A card that is created but not open.
  static void CreateClosedCard(int32_t card) {
    // Puts a fresh adapter into the slot and destroys whichever one was there. The index is not
    // checked here, so the number has to be a valid slot; a negative one would turn into a huge
    // index.
    Library().AdapterTable[static_cast<size_t>(card)] = std::make_unique<TUSBAdapter>();
  }

  std::vector<DeviceRequest> Requests(uint32_t code) const { return backend_.RequestsWithCode(code); }
};

// ---------------------------------------------------------------------------
// USB-controller stream packets

TEST_F(FifoTest, SetFrequencySendsTheTimerReloadAndItsLine) {
  OpenCard();
  struct Case {
    int32_t hz;
    Bytes packet;
    const char* line;
  };
  // The reload is 65535 - 1000000 * 2 / hz, sent as 0x72, high byte, low byte. For 5000 Hz that is
  // 65535 - 400 = 65135 = 0xFE6F. For 31 Hz it is 65535 - 64516.13, rounded to 1019 = 0x03FB.
  const Case cases[] = {
      {5000, {0x72, 0xFE, 0x6F},
       "[ADAPTER0] FX2-Frequenz: 5000   CountBasis: 0xFFFF   Mult.: 1000000   Faktor: 2.00   Result: 65135 (0xFE6F)"},
      {1000, {0x72, 0xF8, 0x2F},
       "[ADAPTER0] FX2-Frequenz: 1000   CountBasis: 0xFFFF   Mult.: 1000000   Faktor: 2.00   Result: 63535 (0xF82F)"},
      // 65535 - 62.5: the half goes to the even neighbour.
      {32000, {0x72, 0xFF, 0xC0},
       "[ADAPTER0] FX2-Frequenz: 32000   CountBasis: 0xFFFF   Mult.: 1000000   Faktor: 2.00   Result: 65472 (0xFFC0)"},
      {31, {0x72, 0x03, 0xFB},
       "[ADAPTER0] FX2-Frequenz: 31   CountBasis: 0xFFFF   Mult.: 1000000   Faktor: 2.00   Result: 1019 (0x03FB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(FX2_SetFrequency(CARD, c.hz), 0);
    EXPECT_EQ(Pipe0Packets(), std::vector<Bytes>({c.packet}));
    EXPECT_EQ(DebugLines(), Lines({c.line}));
    // The checks above compare the complete lists, so packets and lines of this case must be gone
    // before the next one.
    backend_.ClearRequests();
    debug_.Clear();
  }
}

TEST_F(FifoTest, SetFrequencyRefusesFrequenciesTheTimerCannotTake) {
  OpenCard();
  // Zero cannot be divided by, -5 is negative, and 30 Hz would need 2000000 / 30 = 66667 ticks,
  // more than the 65535 the 16-bit timer offers. The test above shows 31 Hz still fits.
  for (int32_t hz : {0, -5, 30}) {
    SCOPED_TRACE(hz);
    EXPECT_EQ(FX2_SetFrequency(CARD, hz), CARD_ERROR);
  }
  // The refusal comes before the packet and before the debug line, so neither may appear.
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(FifoTest, StreamPackets) {
  OpenCard();
  EXPECT_EQ(FX2_SetPacketSize(CARD, 512, 1), 0);
  // Two different bytes reveal the order: 0x1234 goes out as 0x12, 0x34.
  EXPECT_EQ(FX2_SetPacketSize(CARD, 0x1234, 0), 0);
  EXPECT_EQ(FX2_StartAD(CARD), 0);
  EXPECT_EQ(FX2_StopAD(CARD), 0);
  // The size is sent twice, high byte first, followed by the last argument as one byte. Start and
  // stop are single command bytes. The list also fixes the order of sending.
  EXPECT_EQ(Pipe0Packets(), std::vector<Bytes>({{0x70, 0x02, 0x00, 0x02, 0x00, 0x01},
                                                {0x70, 0x12, 0x34, 0x12, 0x34, 0x00},
                                                {0x71},
                                                {0x74}}));
}

TEST_F(FifoTest, StreamPacketsReportNothing) {
  OpenCard();
  // A busy error does not close the card, so both calls below still reach the driver and each
  // leaves a request behind.
  backend_.FailAlways(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  // The result is 0 although the write failed; a caller cannot learn from it whether the stream
  // really started.
  EXPECT_EQ(FX2_StartAD(CARD), 0);
  EXPECT_EQ(FX2_SetFrequency(CARD, 5000), 0);
  CreateClosedCard(4);
  EXPECT_EQ(FX2_StopAD(4), 0);
  EXPECT_EQ(FX2_SetPacketSize(4, 512, 1), 0);
  EXPECT_EQ(backend_.Requests().size(), 2u);  // nothing for the card that is not open
}

// ---------------------------------------------------------------------------
// Speed cache and versions

TEST_F(FifoTest, IsHighSpeedAsksOnceAndThenAnswersFromTheCache) {
  OpenCard(0x80);
  // A value that differs from the default makes it visible that asking for the speed also resets
  // the chunk size of the card.
  Library().ChunkSizes[CARD] = 7;
  EXPECT_EQ(IsHighSpeed(CARD), 1);
  EXPECT_EQ(Pipe0Packets(), std::vector<Bytes>({{0xFF}}));
  ASSERT_EQ(Requests(IOCTL_RQ4_BULK_READ).size(), 1u);
  // The controller answers the 0xFF command with a single byte, the speed byte.
  EXPECT_EQ(Requests(IOCTL_RQ4_BULK_READ)[0].outSize, 1u);
  EXPECT_EQ(Library().ChunkSizes[CARD], DEFAULT_CHUNK_SIZE);
  EXPECT_EQ(Library().HighSpeedCache[CARD], 1);

  backend_.ClearRequests();
  EXPECT_EQ(IsHighSpeed(CARD), 1);
  // The cache outlives a close and a new open.
  OpenAdapter(CARD)->ForceClose();
  // Answered with the adapter closed, which works because the cache is looked at before the
  // question whether the card is open.
  EXPECT_EQ(IsHighSpeed(CARD), 1);
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(FifoTest, IsHighSpeedAtFullSpeedAndAfterAFailedRead) {
  // 0x7F is the value directly below 0x80, which pins the boundary between full speed and high
  // speed.
  OpenCard(0x7F);
  EXPECT_EQ(IsHighSpeed(CARD), 0);
  EXPECT_EQ(Library().HighSpeedCache[CARD], 0);

  ASSERT_EQ(OpenNumberedCard(1), 0u);  // high speed, but its reply is lost
  // The queued failure takes the place of the reply that would have reported high speed.
  backend_.Queue(IOCTL_RQ4_BULK_READ, Failure(platform::ERROR_BUSY));
  EXPECT_EQ(IsHighSpeed(1), 0);
  backend_.ClearRequests();
  EXPECT_EQ(IsHighSpeed(1), 0);  // the failure stays cached
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(FifoTest, IsHighSpeedOfCardsWithoutAnAnswer) {
  CreateClosedCard(3);
  EXPECT_EQ(IsHighSpeed(3), 0);
  // A card that is not open must not leave an answer in the cache; a stored 0 would make it count
  // as full speed after it is opened, and the last part of this test would fail.
  EXPECT_EQ(Library().HighSpeedCache[3], -1);  // asked again once it is open
  // -1 and 17 lie on either side of the slots 0 to 16 and must be turned away before the tables
  // are indexed.
  EXPECT_EQ(IsHighSpeed(-1), 0);
  EXPECT_EQ(IsHighSpeed(17), 0);

  ASSERT_EQ(OpenNumberedCard(16), 0u);
  ASSERT_TRUE(IsCardOpen(16));
  EXPECT_EQ(IsHighSpeed(16), 0);  // no cache entry: answered as for a card that is not open
  EXPECT_TRUE(backend_.Requests().empty());

  // Opening replaces the unopened adapter from above. The cache entry was left unasked, so this
  // call sends the 0xFF command and finds high speed.
  ASSERT_EQ(OpenNumberedCard(3), 0u);
  EXPECT_EQ(IsHighSpeed(3), 1);
  EXPECT_EQ(Pipe0Packets(), std::vector<Bytes>({{0xFF}}));
}

TEST_F(FifoTest, GetDriverVersion) {
  OpenCard();
  // One byte per part of the version: 0x06, 0x02, 0x13 stand for 6.2.19.
  EXPECT_EQ(GetDriverVersion(CARD), 0x060213);
  CreateClosedCard(2);
  EXPECT_EQ(GetDriverVersion(2), 0);
  EXPECT_EQ(GetDriverVersion(-1), 0);
}

TEST_F(FifoTest, ReadFX2VersionWritesTheCommandDelay) {
  OpenCard();
  // 1.2346 ms pass while the controller answers.
  backend_.SetResponder([this](const DeviceRequest& r) -> std::optional<DeviceReply> {
    // Time moves during the write alone, so the measured delay has to start before the command
    // goes out. 1234600 ns are 1.2346 ms, printed with three decimals as 1.235.
    if (r.code == IOCTL_RQ4_BULK_WRITE) clock_.Advance(1'234'600);
    // No reply from here means that the queued or the default reply is used, so the read below
    // still gets its three bytes.
    return std::nullopt;
  });
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success({5, 6, 8}));
  // Starting from 9 shows that each output is really written, by the reply here and with zeros in
  // the failure test.
  uint8_t b0 = 9, b1 = 9, b2 = 9;
  EXPECT_EQ(ReadFX2Version(CARD, b0, b1, b2), 0);
  EXPECT_EQ((std::vector<uint8_t>{b0, b1, b2}), Bytes({5, 6, 8}));
  EXPECT_EQ(Pipe0Packets(), std::vector<Bytes>({{0x10}}));
  ASSERT_EQ(Requests(IOCTL_RQ4_BULK_READ).size(), 1u);
  EXPECT_EQ(Requests(IOCTL_RQ4_BULK_READ)[0].outSize, 3u);
  EXPECT_EQ(DebugLines(), Lines({"[USBWDS] Command Delay: 1.235 ms"}));
}

TEST_F(FifoTest, ReadFX2VersionFailures) {
  OpenCard();
  uint8_t b0 = 9, b1 = 9, b2 = 9;
  // The command goes out and its answer is lost. The clock stands still, so the delay line shows
  // 0.000, and the outputs are zeroed instead of keeping their 9.
  backend_.Queue(IOCTL_RQ4_BULK_READ, Failure(platform::ERROR_BUSY));
  EXPECT_EQ(ReadFX2Version(CARD, b0, b1, b2), ERR_TRANSFER_FAILED);
  EXPECT_EQ((std::vector<uint8_t>{b0, b1, b2}), Bytes({0, 0, 0}));
  EXPECT_EQ(DebugLines(), Lines({"[USBWDS] Command Delay: 0.000 ms"}));  // written also when the read fails

  debug_.Clear();
  b0 = b1 = b2 = 9;
  // With the command itself failing there is no delay to report, so the line is missing here.
  backend_.Queue(IOCTL_RQ4_BULK_WRITE, Failure(platform::ERROR_BUSY));
  EXPECT_EQ(ReadFX2Version(CARD, b0, b1, b2), ERR_TRANSFER_FAILED);
  EXPECT_EQ((std::vector<uint8_t>{b0, b1, b2}), Bytes({0, 0, 0}));
  EXPECT_TRUE(DebugLines().empty());

  b0 = b1 = b2 = 9;
  CreateClosedCard(2);
  // A card that is not open gives -1, and even then the outputs are cleared.
  EXPECT_EQ(ReadFX2Version(2, b0, b1, b2), -1);
  EXPECT_EQ((std::vector<uint8_t>{b0, b1, b2}), Bytes({0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Processor packet size

TEST_F(FifoTest, SetDSPPacketSizeRunsUnderTheDeviceLock) {
  OpenCard();
  // A reply word of 0 grants the lock. Without it the function would give up before the exchange.
  backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(LittleEndianWords({0})));
  EXPECT_EQ(SetDSPPacketSize(CARD, 171), 1);
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_DEVICE_LOCK);
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_EXCHANGE);
  // After the first four bytes follow two word packets, each made of 6, 5, 0, a count of 1 and a
  // four-byte little-endian word: first 20, then the requested 171.
  EXPECT_EQ(requests[1].in, Bytes({2, 1, 0xF4, 0, 6, 5, 0, 1, 20, 0, 0, 0, 6, 5, 0, 1, 171, 0, 0, 0}));
  // The release must come last, after the exchange, or another user of the device could get in
  // between.
  EXPECT_EQ(requests[2].code, IOCTL_RQ4_DEVICE_LOCK);
  EXPECT_EQ(requests[2].in, LittleEndianWords({LOCK_RELEASE}));
}

TEST_F(FifoTest, SetDSPPacketSizeGivesUpWhenTheCardIsBusyOrNotOpen) {
  OpenCard();
  // A reply of 1 means the lock is held elsewhere. Nothing was acquired, so neither an exchange
  // nor a release may follow.
  backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(LittleEndianWords({1})));
  EXPECT_EQ(SetDSPPacketSize(CARD, 171), 0);
  EXPECT_EQ(backend_.Requests().size(), 1u);  // the refused lock request only

  CreateClosedCard(2);
  backend_.ClearRequests();
  EXPECT_EQ(SetDSPPacketSize(2, 171), 0);
  EXPECT_TRUE(backend_.Requests().empty());
}

// ---------------------------------------------------------------------------
// EP6 FIFO set-up

TEST_F(FifoTest, EP6FifoInitRaisesSmallSizes) {
  OpenCard();
  // Sizes below 102400 are raised to it, larger ones pass unchanged. -5 checks that the comparison
  // is signed; taken as unsigned it would be a huge number and would slip through.
  for (auto [asked, sent] : {std::pair{1000, 102400}, std::pair{500000, 500000}, std::pair{-5, 102400}}) {
    SCOPED_TRACE(asked);
    // The function returns the number of bytes the driver reports, so a reply with a count of 0 is
    // needed to get the 0 expected below.
    backend_.Queue(IOCTL_RQ4_EP6_FIFO_INIT, Success({}, 0));
    EXPECT_EQ(EP6FifoInit(CARD, asked), 0);
    const auto requests = Requests(IOCTL_RQ4_EP6_FIFO_INIT);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].in, LittleEndianWords({static_cast<uint32_t>(sent)}));
    EXPECT_EQ(requests[0].outSize, 0u);
    EXPECT_EQ(DebugLines(), Lines({"[ADAPTER0] ep6 fifo init with " + std::to_string(sent)}));
    backend_.ClearRequests();
    debug_.Clear();
  }
}

TEST_F(FifoTest, FifoLifecycleRequestsPassTheBytesReturnedAndWriteTheirLines) {
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    uint32_t code;
    // Each call writes one line, either this one or the failure text, depending on how the request
    // ended.
    const char* done;
    const char* failed;
  };
  const Case cases[] = {
      {"init", [] { return EP6FifoInit(CARD, 0); }, IOCTL_RQ4_EP6_FIFO_INIT, "[ADAPTER0] ep6 fifo init with 102400",
       "[ADAPTER0] ep6 fifo init failed!!!"},
      {"deinit", [] { return EP6FifoDeinit(CARD); }, IOCTL_RQ4_EP6_FIFO_DEINIT, "[ADAPTER0] ep6 fifo deinit",
       "[ADAPTER0] ep6 fifo deinit failed!!!"},
      {"reset", [] { return EP6FifoReset(CARD); }, IOCTL_RQ4_EP6_FIFO_RESET, "[ADAPTER0] ep6 fifo reset",
       "[ADAPTER0] ep6 fifo reset failed!!!"},
  };
  OpenCard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.Queue(c.code, Success({}, 12));  // whatever the driver reports is passed on
    EXPECT_EQ(c.call(), 12);
    backend_.Queue(c.code, Failure(platform::ERROR_BUSY));
    EXPECT_EQ(c.call(), CARD_ERROR);
    // Two calls, two lines: had the success line been written before the request, the failing call
    // would show both texts.
    EXPECT_EQ(DebugLines(), Lines({c.done, c.failed}));
    // Filtered by code, and each case has its own code, so the request record needs no clearing in
    // this loop.
    EXPECT_EQ(Requests(c.code).size(), 2u);
    debug_.Clear();
  }
}

TEST_F(FifoTest, ValueRequestsSendTheirCodeAndValue) {
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    uint32_t code;
    Bytes in;
  };
  // Option and frame size send their argument as one little-endian word, while start and stop
  // carry no input.
  const Case cases[] = {
      {"ep6 option", [] { return EP6FifoOption(CARD, 0); }, IOCTL_RQ4_EP6_OPTION, LittleEndianWords({0})},
      {"ep6 start", [] { return EP6FifoStart(CARD); }, IOCTL_RQ4_EP6_START, {}},
      {"ep6 stop", [] { return EP6FifoStop(CARD); }, IOCTL_RQ4_EP6_STOP, {}},
      {"ep6 frame size", [] { return EP6SetFrameSize(CARD, 10); }, IOCTL_RQ4_EP6_SET_FRAME_SIZE,
       LittleEndianWords({10})},
      {"ep4 option", [] { return EP4FifoOption(CARD, 3); }, IOCTL_RQ4_EP4_OPTION, LittleEndianWords({3})},
      {"ep4 frame size", [] { return EP4SetFrameSize(CARD, 6); }, IOCTL_RQ4_EP4_SET_FRAME_SIZE,
       LittleEndianWords({6})},
  };
  OpenCard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No reply is queued for this first call, so the default success of the fake driver answers
    // it.
    EXPECT_EQ(c.call(), 0);
    backend_.Queue(c.code, Failure(platform::ERROR_BUSY));
    EXPECT_EQ(c.call(), CARD_ERROR);
    const auto requests = backend_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].code, c.code);
    EXPECT_EQ(requests[0].in, c.in);
    EXPECT_EQ(requests[0].outSize, 0u);
    // The check above looks at the unfiltered record, so it has to be emptied for the next case.
    backend_.ClearRequests();
  }
  // Unlike the lifecycle functions above, these write no line, not even for the failed calls.
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(FifoTest, AnExceptionDuringARequestIsAFailure) {
  OpenCard();
  // Throws on whichever request arrives. The exception must be caught inside the library and
  // become the ordinary failure value; escaping, it would end the test.
  backend_.SetResponder([](const DeviceRequest&) -> std::optional<DeviceReply> {
    throw std::runtime_error("driver stand-in failed");
  });
  int32_t flag = 5;
  uint32_t values[4] = {};
  EXPECT_EQ(EP6FifoStart(CARD), CARD_ERROR);
  EXPECT_EQ(EP6FifoStop(CARD), CARD_ERROR);
  EXPECT_EQ(EP6FifoOption(CARD, 0), CARD_ERROR);
  EXPECT_EQ(EP6FifoStatus(CARD, flag, nullptr, nullptr), CARD_ERROR);
  EXPECT_EQ(EP6FifoRead(CARD, values, 4), CARD_ERROR);
  // The flag started at 5; a failed status call clears it so that no stale value is taken for an
  // answer.
  EXPECT_EQ(flag, 0);
}

TEST_F(FifoTest, BlockSizesAreCappedByTheUsbSpeed) {
  struct Case {
    uint8_t speedByte;
    uint32_t asked;
    uint32_t sent;
  };
  // The cap is 4096 at high speed and 64 at full speed; smaller sizes pass unchanged. 0xFFFFFFFF
  // must be treated as unsigned, since as -1 it would get below the cap.
  const Case cases[] = {
      {0x80, 5000, 4096}, {0x80, 4096, 4096}, {0x80, 0xFFFFFFFFu, 4096}, {0x80, 100, 100},
      {0x00, 5000, 64},   {0x00, 0xFFFFFFFFu, 64}, {0x00, 64, 64},       {0x00, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "speed " << int{c.speedByte} << " size " << c.asked);
    // The cached speed survives a close. Without this reset the rows with speed byte 0x00 would
    // still be capped at 4096.
    Library().HighSpeedCache.fill(SPEED_NOT_ASKED);
    // The card must be closed to be opened again with another speed byte. In the first round there
    // is no open adapter, hence the null check.
    if (TUSBAdapter* open = OpenAdapter(CARD)) open->ForceClose();
    OpenCard(c.speedByte);
    EXPECT_EQ(EP6SetBlockSize(CARD, c.asked), 0);
    EXPECT_EQ(EP4SetBlockSize(CARD, c.asked), 0);
    // Picked out by code because the first size call also sends the speed query, which lands in
    // the same record.
    const auto ep6 = Requests(IOCTL_RQ4_EP6_SET_BLOCK_SIZE);
    const auto ep4 = Requests(IOCTL_RQ4_EP4_SET_BLOCK_SIZE);
    ASSERT_EQ(ep6.size(), 1u);
    ASSERT_EQ(ep4.size(), 1u);
    EXPECT_EQ(ep6[0].in, LittleEndianWords({c.sent}));
    EXPECT_EQ(ep4[0].in, LittleEndianWords({c.sent}));
    const std::string size = std::to_string(c.sent);
    // The literal is split after \x9F because the following e is a hex digit and would be read as
    // part of the escape. The EP4 text has no adapter prefix.
    EXPECT_EQ(DebugLines(),
              Lines({"[ADAPTER0] ep6 blocksize: " + size, "\xC3\x84ndere Blockgr\xC3\xB6\xC3\x9F" "e EP4 auf " + size}));
  }
}

TEST_F(FifoTest, BlockSizeFailures) {
  OpenCard();
  backend_.Queue(IOCTL_RQ4_EP6_SET_BLOCK_SIZE, Failure(platform::ERROR_BUSY));
  backend_.Queue(IOCTL_RQ4_EP4_SET_BLOCK_SIZE, Failure(platform::ERROR_BUSY));
  EXPECT_EQ(EP6SetBlockSize(CARD, 512), CARD_ERROR);
  EXPECT_EQ(EP4SetBlockSize(CARD, 512), CARD_ERROR);
  // EP6 replaces its size line by a failure line. EP4 announces the size whatever the outcome, so
  // its text looks the same as on success.
  EXPECT_EQ(DebugLines(),
            Lines({"[ADAPTER0] set ep6 blocksize: failed", "\xC3\x84ndere Blockgr\xC3\xB6\xC3\x9F" "e EP4 auf 512"}));
}

TEST_F(FifoTest, EP4FifoAllocAnnouncesItsSize) {
  OpenCard();
  backend_.Queue(IOCTL_RQ4_EP4_FIFO_ALLOC, Success({}, 0));
  EXPECT_EQ(EP4FifoAlloc(CARD, 1000), 0);
  backend_.Queue(IOCTL_RQ4_EP4_FIFO_ALLOC, Failure(platform::ERROR_BUSY));
  EXPECT_EQ(EP4FifoAlloc(CARD, 200000), CARD_ERROR);
  const auto requests = Requests(IOCTL_RQ4_EP4_FIFO_ALLOC);
  ASSERT_EQ(requests.size(), 2u);
  // 1000 is raised to the minimum of 102400 as for EP6, whereas 200000 is sent as asked. The line
  // appears for the failed allocation too.
  EXPECT_EQ(requests[0].in, LittleEndianWords({102400}));
  EXPECT_EQ(requests[1].in, LittleEndianWords({200000}));
  EXPECT_EQ(DebugLines(), Lines({"Allokiere EP4-FIFO mit 102400 Werten", "Allokiere EP4-FIFO mit 200000 Werten"}));
}

TEST_F(FifoTest, FifoFunctionsOnACardThatIsNotOpen) {
  CreateClosedCard(CARD);
  uint32_t values[2] = {};
  int32_t flag = 3;
  // Each function must notice the closed card before it sends or announces something; the empty
  // lists below prove this also for those that write a line on failure when the card is open.
  for (int32_t result :
       {EP6FifoInit(CARD, 0), EP6FifoDeinit(CARD), EP6FifoReset(CARD), EP6FifoRead(CARD, values, 2),
        EP6FifoStatus(CARD, flag, nullptr, nullptr), EP6FifoOption(CARD, 0), EP6FifoStart(CARD),
        EP6FifoStop(CARD), EP6SetBlockSize(CARD, 64), EP6SetFrameSize(CARD, 2), EP4FifoAlloc(CARD, 0),
        EP4FifoOption(CARD, 0), EP4SetBlockSize(CARD, 64), EP4SetFrameSize(CARD, 2),
        AdapterDebugOut(CARD, "text")}) {
    EXPECT_EQ(result, CARD_ERROR);
  }
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_TRUE(DebugLines().empty());
}

// ---------------------------------------------------------------------------
// EP6 FIFO reads and status

// A driver FIFO that hands out consecutive values, up to what it holds.
class FifoReadTest : public FifoTest {
 protected:
  // The card is opened first and the responder installed afterwards, so opening runs on the
  // scripted replies of the base fixture.
  void SetUp() override {
    OpenCard();
    backend_.SetResponder([this](const DeviceRequest& r) -> std::optional<DeviceReply> {
      if (r.code != IOCTL_RQ4_EP6_FIFO_READ) return std::nullopt;
      // One entry is used up per read request. It is taken before held_ and next_ change, so a
      // failed request costs no values.
      if (!failures_.empty()) {
        const uint32_t error = failures_.front();
        failures_.erase(failures_.begin());
        if (error != 0) return Failure(error);
      }
      const uint32_t wanted = LittleEndianWordAt(r.in, 0);
      // Hands out what is left when less is held than wanted; with nothing held the reply is
      // empty, which ends a read.
      const uint32_t n = std::min(wanted, held_);
      Bytes out;
      for (uint32_t i = 0; i < n; ++i) {
        // Four bytes per value, lowest byte first.
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(next_ >> shift));
        ++next_;
      }
      held_ -= n;
      return Success(std::move(out));
    });
  }

  // The values each read request asked for.
  std::vector<uint32_t> Asked() const {
    std::vector<uint32_t> asked;
    for (const DeviceRequest& r : Requests(IOCTL_RQ4_EP6_FIFO_READ)) {
      asked.push_back(LittleEndianWordAt(r.in, 0));
      // Checks on the way that each request offers room for exactly four bytes per value asked
      // for.
      EXPECT_EQ(r.outSize, 4 * asked.back());
    }
    return asked;
  }

  // Values the driver can still deliver; next_ below is the number the next one will carry, so
  // gaps and repeats show up in the buffer.
  uint32_t held_ = 0;
  uint32_t next_ = 0;
  std::vector<uint32_t> failures_;  // per request, 0 = answered
};

TEST_F(FifoReadTest, ReadsAreSplitIntoRequestsOf16384Values) {
  held_ = 50000;
  // One element more than is read; it must keep its mark, or the read ran past the end.
  std::vector<uint32_t> buffer(40001, 0xFFFFFFFF);
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 40000), 160000);
  // 40000 values are 16384 + 16384 + 7232, and the result above counts bytes: 40000 * 4 = 160000.
  EXPECT_EQ(Asked(), std::vector<uint32_t>({16384, 16384, 7232}));
  // ASSERT rather than EXPECT, so a shifted sequence stops at its first wrong value instead of
  // reporting thousands.
  for (uint32_t i = 0; i < 40000; ++i) ASSERT_EQ(buffer[i], i);
  EXPECT_EQ(buffer[40000], 0xFFFFFFFFu);
}

TEST_F(FifoReadTest, ReadEndsWhenTheDriverHasNoMore) {
  uint32_t buffer[8] = {};
  EXPECT_EQ(EP6FifoRead(CARD, buffer, 8), 0);
  EXPECT_EQ(Asked(), std::vector<uint32_t>({8}));

  backend_.ClearRequests();
  held_ = 20000;
  std::vector<uint32_t> big(40000);
  // A short reply does not end the read, an empty one does. 16384 + 3616 = 20000 values arrive,
  // which are 80000 bytes, and the third request finds nothing.
  EXPECT_EQ(EP6FifoRead(CARD, big.data(), 40000), 80000);
  EXPECT_EQ(Asked(), std::vector<uint32_t>({16384, 16384, 16384}));  // 16384, then 3616, then none
}

TEST_F(FifoTest, AFailedFirstReadRequestTellsAGoneDeviceFromOtherFailures) {
  struct Case {
    uint32_t error;
    int32_t result;
  };
  // Three of the errors count as ordinary failures; the remaining ones mean that the device is
  // gone and give -1.
  const Case cases[] = {
      {platform::ERROR_BUSY, CARD_ERROR},          {platform::ERROR_INVALID_PARAMETER, CARD_ERROR},
      {platform::ERROR_GEN_FAILURE, CARD_ERROR},   {platform::ERROR_INVALID_FUNCTION, -1},
      {platform::ERROR_FILE_NOT_FOUND, -1},        {platform::ERROR_INVALID_HANDLE, -1},
      {platform::ERROR_BAD_UNIT, -1},              {platform::ERROR_NOT_READY, -1},
      {platform::ERROR_BAD_COMMAND, -1},           {platform::STATUS_UNSUCCESSFUL, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    if (!IsCardOpen(CARD)) OpenCard();  // most of these errors close the device
    backend_.Queue(IOCTL_RQ4_EP6_FIFO_READ, Failure(c.error));
    uint32_t buffer[4] = {};
    EXPECT_EQ(EP6FifoRead(CARD, buffer, 4), c.result);
    // A card still open after the failure must read normally: 4 values, 16 bytes. A failure left
    // pending would come back here instead.
    if (IsCardOpen(CARD)) {
      // Reported at once: nothing is left pending for the next read.
      backend_.Queue(IOCTL_RQ4_EP6_FIFO_READ, Success(LittleEndianWords({1, 2, 3, 4})));
      EXPECT_EQ(EP6FifoRead(CARD, buffer, 4), 16);
    }
  }
}

TEST_F(FifoReadTest, AFailedLaterRequestKeepsTheValuesAndReportsTheFailureNext) {
  held_ = 50000;
  // The first request is answered, the second fails. The call still returns the 16384 values it
  // has, as 65536 bytes, and keeps the error for the next call.
  failures_ = {0, platform::ERROR_BUSY};
  std::vector<uint32_t> buffer(40000);
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 40000), 4 * 16384);
  EXPECT_EQ(buffer[16383], 16383u);
  EXPECT_EQ(Asked().size(), 2u);

  backend_.ClearRequests();
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 10), CARD_ERROR);
  // The stored failure is handed over without asking the driver.
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 10), 40);  // reported once
  EXPECT_EQ(buffer[0], 16384u);                          // nothing was lost
}

TEST_F(FifoReadTest, AGoneDeviceInALaterRequestIsReportedNext) {
  held_ = 50000;
  // Two answered requests give 2 * 16384 = 32768 values before the third one finds the device gone
  // and closes the card.
  failures_ = {0, 0, platform::ERROR_NOT_READY};
  std::vector<uint32_t> buffer(40000);
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 40000), 4 * 32768);
  EXPECT_FALSE(IsCardOpen(CARD));
  backend_.ClearRequests();
  // The pending result is looked at before the open state; otherwise this call would return
  // CARD_ERROR and the caller would not learn that the device is gone.
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 10), -1);
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 10), CARD_ERROR);  // now simply not open
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(FifoReadTest, ANewFifoDropsAPendingFailure) {
  held_ = 50000;
  failures_ = {0, platform::ERROR_BUSY};
  std::vector<uint32_t> buffer(40000);
  // Asks for 16384 and then 3616 values. The second request fails and leaves an error pending,
  // which the reset has to discard.
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 20000), 4 * 16384);
  EXPECT_EQ(EP6FifoReset(CARD), 0);
  EXPECT_EQ(EP6FifoRead(CARD, buffer.data(), 10), 40);
}

TEST_F(FifoTest, EP6FifoStatusSplitsTheFlagFromTheCount) {
  OpenCard();
  struct Case {
    uint32_t status;
    int32_t count;
    int32_t flag;
  };
  // Bit 31 of the status word is the flag and the lower 31 bits are the count: 0x80000010 gives
  // flag 1 and count 16, 0x7FFFFFFF gives the largest count without the flag.
  for (const Case& c : {Case{0x80000010u, 16, 1}, Case{0x7FFFFFFFu, 0x7FFFFFFF, 0}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.status);
    backend_.Queue(IOCTL_RQ4_EP6_FIFO_STATUS, Success(LittleEndianWords({c.status})));
    int32_t flag = 7;
    EXPECT_EQ(EP6FifoStatus(CARD, flag, nullptr, nullptr), c.count);
    EXPECT_EQ(flag, c.flag);
  }
  const auto requests = Requests(IOCTL_RQ4_EP6_FIFO_STATUS);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].in.empty());
  EXPECT_EQ(requests[0].outSize, 4u);

  backend_.Queue(IOCTL_RQ4_EP6_FIFO_STATUS, Failure(platform::ERROR_BUSY));
  // Preset to 7 again to show that a failed request clears the flag instead of leaving it alone.
  int32_t flag = 7;
  EXPECT_EQ(EP6FifoStatus(CARD, flag, nullptr, nullptr), CARD_ERROR);
  EXPECT_EQ(flag, 0);
}

// ---------------------------------------------------------------------------
// Debug output

TEST_F(FifoTest, AdapterDebugOut) {
  CreateClosedCard(CARD);
  EXPECT_EQ(AdapterDebugOut(CARD, "nicht offen"), CARD_ERROR);
  // 17 is past the last slot and gets the same answer as a card that is not open.
  EXPECT_EQ(AdapterDebugOut(17, "nicht offen"), CARD_ERROR);
  EXPECT_TRUE(DebugLines().empty());

  OpenCard();
  EXPECT_EQ(AdapterDebugOut(CARD, "Karte 0 bereit"), 0);
  // Text beyond 1007 characters is cut off, and the result is 0 all the same.
  EXPECT_EQ(AdapterDebugOut(CARD, std::string(1200, 'x')), 0);
  // The explicit length keeps the embedded zero in the string; the output stops there, so just
  // "vor" arrives.
  EXPECT_EQ(AdapterDebugOut(CARD, std::string("vor\0nach", 8)), 0);
  EXPECT_EQ(DebugLines(), Lines({"Karte 0 bereit", std::string(1007, 'x'), "vor"}));
}

}  // namespace

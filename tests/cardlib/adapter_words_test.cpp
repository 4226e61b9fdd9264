// TUSBAdapter's word packets, host-command start and packet exchange, byte for
// byte against the scripted fake driver.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"
#include "support/request_bytes.h"

namespace {

using namespace cardlib;
using platform::DeviceReply;
using platform::DeviceRequest;
using platform::LittleEndianWords;
using testsupport::ScriptedCardConfig;
using testsupport::Bytes;
using testsupport::Success;
using testsupport::WordBytes;
using testsupport::WordPacket;
using testsupport::Sequence;

// The count goes high byte first, so 15 becomes 0x00, 0x0F. The data words themselves travel low
// byte first, so the two orders must not be mixed up.
Bytes ReadCommand(uint32_t n) {
  return {FX2_CMD_READ_WORDS, HOST_REG_DATA, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// Each test opens slot 0 of the library against the scripted driver and then works on the adapter
// through a borrowed pointer. AdapterTable keeps the ownership, so adapter_ must be fetched again
// after every open.
class AdapterWordsTest : public testsupport::ScriptedCardTest {
 protected:
  // ASSERT_EQ returns only from this helper, not from the test that called it. After a failed open
  // adapter_ therefore keeps its previous value, null in a fresh test.
  void Open(const ScriptedCardConfig& config = {}) {
    ASSERT_EQ(OpenScriptedCard(0, config), 0u);
    adapter_ = Library().AdapterTable[0].get();
  }
  void OpenAtSpeed(bool high) {
    ScriptedCardConfig config;
    // The adapter takes its speed from this byte: 0x80 gives high speed, 0x00 full speed. The
    // assertion after the open guards the premise of the speed tests, whose packet sizes depend on
    // it.
    config.speedByte = high ? 0x80 : 0x00;
    Open(config);
    ASSERT_EQ(adapter_->FHighSpeed, high);
  }
  void OpenWithDriverBuild(uint16_t build) {
    ScriptedCardConfig config;
    config.driverBuild = build;
    Open(config);
  }

  TUSBAdapter* adapter_ = nullptr;
};

// ---------------------------------------------------------------------------
// Writing words

TEST_F(AdapterWordsTest, WordPacketsHold7WordsAtFullSpeedAnd127AtHighSpeed) {
  struct Case {
    bool highSpeed;
    size_t count;
    std::vector<size_t> packets;
  };
  // The counts sit on and just past the packet limits: 7 words still fit one full-speed packet
  // while 8 need a second of one word, and 300 at high speed split into 127 + 127 + 46.
  const Case cases[] = {
      {false, 7, {7}},   {false, 8, {7, 1}},     {false, 15, {7, 7, 1}},        {true, 1, {1}},
      {true, 127, {127}}, {true, 128, {127, 1}}, {true, 300, {127, 127, 46}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.highSpeed ? "high" : "full") + " speed, " + std::to_string(c.count) + " words");
    OpenAtSpeed(c.highSpeed);
    const std::vector<uint32_t> words = Sequence(0x00A1B2C3, c.count);
    // No reply is queued for these writes; the scripted driver lets a request without a queued
    // reply succeed, which many tests here rely on.
    EXPECT_EQ(adapter_->WriteWords(words.data(), static_cast<uint32_t>(c.count)), 0u);

    std::vector<Bytes> expected;
    size_t at = 0;
    for (size_t n : c.packets) {
      // Each expected packet carries its own slice of the words: for 15 at full speed, indexes 0
      // to 6, 7 to 13 and 14.
      expected.push_back(WordPacket(std::vector<uint32_t>(words.begin() + at, words.begin() + at + n)));
      at += n;
    }
    EXPECT_EQ(Pipe0Packets(), expected);
    // The total must equal the packet count, so no extra request may accompany the words, and the
    // traffic of opening the card is not in the log.
    EXPECT_EQ(backend_.Requests().size(), c.packets.size());
    // Slot 0 has to be released here, because the next case opens it again at another speed.
    adapter_->Close();
  }
}

// A packet is a 4-byte header plus 4 bytes per word: 4 + 4 * 7 = 32 at full speed and 4 + 4 * 127
// = 512 at high speed.
TEST_F(AdapterWordsTest, FullPacketsAre32And512Bytes) {
  const std::vector<uint32_t> words = Sequence(1, 127);
  for (const bool high : {false, true}) {
    SCOPED_TRACE(high ? "high speed" : "full speed");
    OpenAtSpeed(high);
    const uint32_t count = high ? 127 : 7;
    ASSERT_EQ(adapter_->WriteWords(words.data(), count), 0u);
    const std::vector<Bytes> packets = Pipe0Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), high ? 512u : 32u);
    EXPECT_EQ(Bytes(packets[0].begin(), packets[0].begin() + 4),
              (Bytes{0x06, 0x05, 0x00, static_cast<uint8_t>(count)}));
    adapter_->Close();
  }
}

// A count of zero succeeds before the pointer matters, so null is refused only when words are
// really wanted. Refused arguments send nothing and leave the error flag alone, unlike a failed
// transfer.
TEST_F(AdapterWordsTest, NoWordsOrNoBuffer) {
  Open();
  const uint32_t word = 5;
  EXPECT_EQ(adapter_->WriteWords(nullptr, 0), 0u);
  EXPECT_EQ(adapter_->WriteWords(&word, 0), 0u);
  EXPECT_EQ(adapter_->WriteWords(nullptr, 3), platform::ERROR_INVALID_PARAMETER);
  uint32_t buf = 0;
  EXPECT_EQ(adapter_->ReadWords(&buf, 0), 0u);
  EXPECT_EQ(adapter_->ReadWords(nullptr, 0), 0u);
  EXPECT_EQ(adapter_->ReadWords(nullptr, 2), platform::ERROR_INVALID_PARAMETER);
  // A negative count is refused even though the buffer is usable.
  EXPECT_EQ(adapter_->ReadWords(&buf, -1), platform::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_FALSE(adapter_->FErrorFlag);
}

TEST_F(AdapterWordsTest, AFailedPacketStopsTheWordsAndSetsTheErrorFlag) {
  OpenAtSpeed(false);
  const std::vector<uint32_t> words = Sequence(0x10, 20);  // 7 + 7 + 6
  backend_.Queue(IOCTL_RQ4_BULK_WRITE, Success());
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  // The driver's busy error is not passed on: WriteWords reports a timeout for a failed packet,
  // whereas ReadWords returns the driver's own code.
  EXPECT_EQ(adapter_->WriteWords(words.data(), 20), platform::ERROR_TIMEOUT);
  EXPECT_TRUE(adapter_->FErrorFlag);
  // The failed second packet is logged too, so two entries mean that the last 6 words were never
  // sent. The card stays open after this kind of failure.
  EXPECT_EQ(Pipe0Packets().size(), 2u);
  EXPECT_TRUE(IsCardOpen(0));

  // A failure in the last, partial packet counts the same.
  backend_.ClearRequests();
  // The flag is cleared by hand so that the next check proves the single-word write sets it again.
  adapter_->FErrorFlag = false;
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  EXPECT_EQ(adapter_->WriteWord(0x123456), platform::ERROR_TIMEOUT);
  EXPECT_TRUE(adapter_->FErrorFlag);
  // One word still makes a full header with count 1, and 0x123456 follows low byte first as 56 34
  // 12 00.
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x06, 0x05, 0x00, 0x01, 0x56, 0x34, 0x12, 0x00}}));
}

// ---------------------------------------------------------------------------
// Reading words

TEST_F(AdapterWordsTest, ReadsGoInChunksOf15Words) {
  Open();
  // Starting at 0x00800000 sets bit 23 in the words, so a 24-bit sign extension would turn the
  // first into 0xFF800000 and fail the comparison.
  const std::vector<uint32_t> words = Sequence(0x00800000, 40);
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes({words.begin(), words.begin() + 15})));
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes({words.begin() + 15, words.begin() + 30})));
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes({words.begin() + 30, words.end()})));
  // One element more than is read serves as a guard: it must still hold the fill value afterwards.
  std::vector<uint32_t> buf(41, 0xEEEEEEEE);
  EXPECT_EQ(adapter_->ReadWords(buf.data(), 40), 0u);
  EXPECT_EQ(std::vector<uint32_t>(buf.begin(), buf.begin() + 40), words);  // as they came, not sign-extended
  EXPECT_EQ(buf[40], 0xEEEEEEEEu);

  const std::vector<DeviceRequest> requests = backend_.Requests();
  // 40 words take three chunks of 15, 15 and 10, each a command write followed by its own read,
  // hence six requests in strict alternation.
  ASSERT_EQ(requests.size(), 6u);
  const uint32_t chunks[] = {15, 15, 10};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[2 * i].code, IOCTL_RQ4_BULK_WRITE);
    // For a bulk write the input holds only the word 0, and the bytes to send lie in the output
    // buffer, which is why the command is looked for in outOnEntry.
    EXPECT_EQ(requests[2 * i].in, LittleEndianWords({0}));
    EXPECT_EQ(requests[2 * i].outOnEntry, ReadCommand(chunks[i]));
    EXPECT_EQ(requests[2 * i + 1].code, IOCTL_RQ4_BULK_READ);
    EXPECT_EQ(requests[2 * i + 1].in, LittleEndianWords({1}));
    // Each read asks for exactly its chunk, 4 bytes per word: 60, 60 and 40.
    EXPECT_EQ(requests[2 * i + 1].outSize, 4 * chunks[i]);
  }
}

TEST_F(AdapterWordsTest, AFailedChunkIsTheResultEvenWhenLaterChunksSucceed) {
  constexpr uint32_t FILL = 0xEEEEEEEE;
  struct Case {
    const char* name;
    int failingChunk;
    bool writeFails;
    uint32_t error;
    uint32_t result;
    size_t requests;
  };
  // A chunk that fails is followed by a request that drops what waits in the reply pipe.
  const Case cases[] = {
      {"all chunks succeed", -1, false, 0, 0, 6},
      {"first read fails", 0, false, platform::ERROR_BUSY, platform::ERROR_BUSY, 7},
      {"middle command fails", 1, true, platform::ERROR_BUSY_DRIVE, platform::ERROR_BUSY_DRIVE, 6},
      {"last read fails", 2, false, platform::ERROR_BUSY, platform::ERROR_BUSY, 7},
      // The device is closed by the first failure, once the reply pipe is
      // dropped on its handle; the later chunks give 6 and nothing more is
      // sent. Last: it leaves replies queued.
      {"first read fails hard", 0, false, platform::ERROR_GEN_FAILURE, platform::ERROR_GEN_FAILURE, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!IsCardOpen(0)) Open();
    backend_.ClearRequests();
    // One command per chunk; a read for each chunk whose command went out.
    for (int chunk = 0; chunk < 3; ++chunk) {
      const uint32_t n = chunk < 2 ? 15 : 10;
      const DeviceReply good = Success(WordBytes(Sequence(100 * static_cast<uint32_t>(chunk + 1), n)));
      const DeviceReply bad{c.error, {}, std::nullopt};
      const bool failing = chunk == c.failingChunk;
      backend_.Queue(IOCTL_RQ4_BULK_WRITE, failing && c.writeFails ? bad : Success());
      if (!(failing && c.writeFails)) backend_.Queue(IOCTL_RQ4_BULK_READ, failing ? bad : good);
    }
    std::vector<uint32_t> buf(40, FILL);
    EXPECT_EQ(adapter_->ReadWords(buf.data(), 40), c.result);
    EXPECT_EQ(backend_.Requests().size(), c.requests);
    if (c.failingChunk == 0) {
      EXPECT_EQ(buf[0], 0u);  // a failed read is zero-filled
      EXPECT_EQ(buf[14], 0u);
    }
    if (c.failingChunk == 1) {
      EXPECT_EQ(buf[15], FILL);  // no read was made for it
    }
    if (c.failingChunk != 0) {
      EXPECT_EQ(buf[0], 100u);
    }
    if (c.result != platform::ERROR_GEN_FAILURE && c.failingChunk != 2) {
      EXPECT_EQ(buf[30], 300u);
    }
  }
}

TEST_F(AdapterWordsTest, ByteCountsFromTheDeviceNeverReachBeyondTheCallersBuffer) {
  Open();
  // The driver claims far more bytes than were asked for.
  backend_.Queue(IOCTL_RQ4_BULK_READ, DeviceReply{0, WordBytes({0x00112233, 0x44556677}), 4096u});
  // The outer elements are guards around the one word that is read; the second word of the reply
  // must not reach words[2].
  std::array<uint32_t, 3> words{0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
  EXPECT_EQ(adapter_->ReadWord(words[1]), 0u);
  EXPECT_EQ(words, (std::array<uint32_t, 3>{0xEEEEEEEE, 0x00112233, 0xEEEEEEEE}));

  backend_.Queue(IOCTL_RQ4_EXCHANGE, DeviceReply{0, {0x80, 0x81, 0x82}, 4096u});
  std::array<uint8_t, 4> buf{FX2_CMD_GET_SPEED, 0xEE, 0xEE, 0xEE};
  // The span has room for two bytes but only one reply byte is asked for, so the limit is the
  // requested length and not the span's size.
  EXPECT_EQ(adapter_->Exchange(std::span<uint8_t>(buf).first(2), 1, 1), 0);
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x80, 0xEE, 0xEE, 0xEE}));
  adapter_->Close();

  // Build 17 exchanges through a bulk write and a bulk read, so the same limit has to hold on this
  // second path.
  OpenWithDriverBuild(17);  // bulk path
  backend_.Queue(IOCTL_RQ4_BULK_READ, DeviceReply{0, {0x7F, 0x7E}, 4096u});
  buf = {FX2_CMD_GET_SPEED, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(adapter_->Exchange(std::span<uint8_t>(buf).first(2), 1, 1), 0);
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x7F, 0xEE, 0xEE, 0xEE}));
}

// ---------------------------------------------------------------------------
// Host-command start

TEST_F(AdapterWordsTest, TheVectorGoesAsPacketOrRequestByInterfaceVersion) {
  // The two values lie on either side of the switch: 0x40003 still sends the vector as a bulk
  // packet, 0x40004 uses the dedicated request.
  for (const uint32_t interfaceVersion : {0x40003u, 0x40004u}) {
    SCOPED_TRACE(interfaceVersion);
    ScriptedCardConfig config;
    config.driverBuild = 18;  // keeps the reported interface version
    config.interfaceVersion = interfaceVersion;
    Open(config);
    ASSERT_EQ(adapter_->FInterfaceVersion, interfaceVersion);

    EXPECT_EQ(adapter_->SetInterruptVector(116), 0u);
    EXPECT_EQ(adapter_->FInterruptVector, 116);
    const std::vector<DeviceRequest> requests = backend_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    if (interfaceVersion == 0x40003u) {
      // The packet's last byte is the vector with the top bit set as start bit: 116 is 0x74, and
      // 0x74 | 0x80 is 0xF4.
      EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x02, 0x01, 0xF4}}));
    } else {
      EXPECT_EQ(requests[0].code, IOCTL_RQ4_SET_INTERRUPT_VECTOR);
      // The dedicated request carries the plain 116 without the start bit.
      EXPECT_EQ(requests[0].in, LittleEndianWords({116}));
      EXPECT_TRUE(requests[0].outNull);
    }
    adapter_->Close();
  }
}

TEST_F(AdapterWordsTest, TheBulkVectorByteKeepsSevenBitsAndTheStartBit) {
  ScriptedCardConfig config;
  config.driverBuild = 18;
  config.interfaceVersion = 0;
  Open(config);
  // 0xF3 already has the top bit and goes out unchanged, while 5 gains it and becomes 0x85.
  EXPECT_EQ(adapter_->SetInterruptVector(0xF3), 0u);
  EXPECT_EQ(adapter_->SetInterruptVector(5), 0u);
  // The field keeps the plain vector, not the byte that was sent.
  EXPECT_EQ(adapter_->FInterruptVector, 5);
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{0x02, 0x01, 0xF3}, {0x02, 0x01, 0x85}}));
}

TEST_F(AdapterWordsTest, TheCommandWordFollowsOnlyAStartedVector) {
  Open();
  EXPECT_EQ(adapter_->SetInterruptVectorAndCommand(116, 4), 0u);
  // By default the vector goes by its own request, so the command word is the only packet on pipe
  // 0.
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{WordPacket({4})}));

  backend_.ClearRequests();
  backend_.QueueFailure(IOCTL_RQ4_SET_INTERRUPT_VECTOR, platform::ERROR_BUSY);
  // The error of the vector request is returned as it came, and the command word is held back
  // because the vector was not started.
  EXPECT_EQ(adapter_->SetInterruptVectorAndCommand(116, 4), platform::ERROR_BUSY);
  EXPECT_TRUE(Pipe0Packets().empty());
}

// ---------------------------------------------------------------------------
// Exchange

TEST_F(AdapterWordsTest, ExchangeRefusesArgumentsOutsideItsBuffers) {
  Open();
  // With 300 bytes the buffer is large enough for 257 command bytes, so that refusal comes from
  // the 256-byte limit and not from the buffer's size.
  std::array<uint8_t, 300> big{};
  std::array<uint8_t, 4> small{0xFF, 0, 0, 0};
  EXPECT_EQ(adapter_->Exchange(small, 0, 1), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(adapter_->Exchange(std::span<uint8_t>(), 1, 0), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(adapter_->Exchange(big, 257, 0), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(adapter_->Exchange(small, 5, 0), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(adapter_->Exchange(small, 1, 5), ERR_INVALID_ARGUMENT);
  EXPECT_EQ(adapter_->Exchange(small, 1, -1), ERR_INVALID_ARGUMENT);
  // Bad arguments are turned away before the first try, so there is neither a request nor a retry
  // line.
  EXPECT_TRUE(backend_.Requests().empty());
  EXPECT_TRUE(DebugLines().empty());

  // 256 command bytes are the most, and they go out whole.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  // Copied before the call because Exchange may write to the buffer that holds the command.
  const Bytes sent(big.begin(), big.begin() + 256);
  EXPECT_EQ(adapter_->Exchange(big, 256, 0), 0);
  const auto requests = backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].in, sent);
}

TEST_F(AdapterWordsTest, NewerDriversExchangeInOneRequest) {
  OpenWithDriverBuild(18);  // 0x060212
  std::array<uint8_t, 8> buf{0x07, 0x05, 0x00, 0x01, 0xEE, 0xEE, 0xEE, 0xEE};
  backend_.Queue(IOCTL_RQ4_EXCHANGE, Success({0x11, 0x22, 0x33, 0x00}));
  EXPECT_EQ(adapter_->Exchange(buf, 4, 4), 0);
  // The reply overwrites the command from the start of the buffer, and bytes past the reply length
  // stay as they were.
  EXPECT_EQ(buf, (std::array<uint8_t, 8>{0x11, 0x22, 0x33, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}));

  // The command now consists of the first two reply bytes, 0x11 and 0x22, since both share one
  // buffer.
  EXPECT_EQ(adapter_->Exchange(buf, 2, 0), 0);
  const std::vector<DeviceRequest> requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_EXCHANGE);
  EXPECT_EQ(requests[0].in, (Bytes{0x07, 0x05, 0x00, 0x01}));
  EXPECT_EQ(requests[0].outSize, 4u);
  EXPECT_EQ(requests[1].in, (Bytes{0x11, 0x22}));
  EXPECT_EQ(requests[1].outSize, 0u);
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(AdapterWordsTest, OlderDriversExchangeWithABulkWriteAndABulkRead) {
  OpenWithDriverBuild(17);  // 0x060211
  std::array<uint8_t, 4> buf{0x07, 0x05, 0x00, 0x01};
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success({0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(adapter_->Exchange(buf, 4, 4), 0);
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x44, 0x33, 0x22, 0x11}));
  std::vector<DeviceRequest> requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_BULK_WRITE);
  EXPECT_EQ(requests[0].in, LittleEndianWords({0}));
  EXPECT_EQ(requests[0].outOnEntry, (Bytes{0x07, 0x05, 0x00, 0x01}));
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_BULK_READ);
  EXPECT_EQ(requests[1].in, LittleEndianWords({1}));
  EXPECT_EQ(requests[1].outSize, 4u);

  // No reply: nothing is read, and the command bytes are cleared.
  backend_.ClearRequests();
  buf = {0x71, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(adapter_->Exchange(buf, 2, 0), 0);
  // Only the two command bytes are zeroed; the rest of the buffer is kept.
  EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x00, 0x00, 0xCD, 0xEF}));
  EXPECT_EQ(backend_.Requests().size(), 1u);

  backend_.ClearRequests();
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  // Unlike the single-request path, the bulk path does not retry: one failure ends the exchange,
  // and no debug line is written.
  EXPECT_EQ(adapter_->Exchange(buf, 1, 1), ERR_TRANSFER_FAILED);
  // No read after a failed write; what its reply may have left in the pipe is dropped.
  ASSERT_EQ(backend_.Requests().size(), 2u);
  EXPECT_EQ(backend_.Requests()[1].code, IOCTL_RQ4_ABORT_PIPE);
  backend_.QueueFailure(IOCTL_RQ4_BULK_READ, platform::ERROR_BUSY);
  EXPECT_EQ(adapter_->Exchange(buf, 1, 1), ERR_TRANSFER_FAILED);
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(AdapterWordsTest, AnExchangeIsTriedSixTimesWithALinePerFailure) {
  Open();
  std::array<uint8_t, 4> buf{0x07, 0x05, 0x00, 0x01};
  backend_.FailAlways(IOCTL_RQ4_EXCHANGE, platform::ERROR_BUSY);
  EXPECT_EQ(adapter_->Exchange(buf, 4, 4), ERR_TRANSFER_FAILED);
  EXPECT_EQ(backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE).size(), 6u);
  // Each line holds the error as eight hex digits, 0xAA for ERROR_BUSY, followed by the command
  // bytes.
  EXPECT_EQ(DebugLines(),
            std::vector<std::string>(6, "[USB] i/o control failed. try again...ERROR000000AA 07050001"));
  EXPECT_TRUE(IsCardOpen(0));
}

TEST_F(AdapterWordsTest, AnExchangeThatSucceedsAtTheThirdTryWritesTwoLines) {
  Open();
  std::array<uint8_t, 3> buf{FX2_CMD_GET_VERSION, 0, 0};
  backend_.QueueFailure(IOCTL_RQ4_EXCHANGE, platform::ERROR_BUSY_DRIVE);
  backend_.QueueFailure(IOCTL_RQ4_EXCHANGE, platform::ERROR_INVALID_PARAMETER);
  backend_.Queue(IOCTL_RQ4_EXCHANGE, Success({1, 2, 3}));
  EXPECT_EQ(adapter_->Exchange(buf, 1, 3), 0);
  EXPECT_EQ(buf, (std::array<uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE).size(), 3u);
  // Every try sends the command itself, not what a failed try left in the buffer.
  for (const DeviceRequest& r : backend_.Requests()) EXPECT_EQ(r.in, Bytes{FX2_CMD_GET_VERSION});
  // The codes differ per try, 0x8E and then 0x57, so each line reports its own failure rather than
  // the first or last one.
  EXPECT_EQ(DebugLines(), (std::vector<std::string>{"[USB] i/o control failed. try again...ERROR0000008E 10",
                                                    "[USB] i/o control failed. try again...ERROR00000057 10"}));
}

TEST_F(AdapterWordsTest, AfterAHardFailureTheRemainingTriesFailAtOnceAndStillWriteTheirLines) {
  Open();
  std::array<uint8_t, 1> buf{FX2_CMD_GET_SPEED};
  backend_.QueueFailure(IOCTL_RQ4_EXCHANGE, platform::ERROR_GEN_FAILURE);
  const uint64_t handle = adapter_->FHandle.Id();
  EXPECT_EQ(adapter_->Exchange(buf, 1, 1), ERR_TRANSFER_FAILED);
  // Only the drop of what the exchange may have left in the reply pipe follows,
  // on the handle before it is closed.
  const std::vector<DeviceRequest> requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_ABORT_PIPE);
  EXPECT_EQ(requests[1].in, LittleEndianWords({static_cast<uint32_t>(PIPE_REPLY)}));
  EXPECT_EQ(requests[1].handle, handle);
  EXPECT_FALSE(IsCardOpen(0));
  EXPECT_EQ(DebugLines(),
            std::vector<std::string>(6, "[USB] i/o control failed. try again...ERROR0000001F FF"));
  EXPECT_EQ(adapter_->Exchange(buf, 1, 1), -1);
}

}  // namespace

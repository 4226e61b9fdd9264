// Byte-level tests of the processor requests: the combined packet, the
// step-by-step path, announced reply counts, the identification text and the
// locked single conversion.

#include "cardlib/dsp_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/ioctl_codes.h"
#include "cardlib/library_state.h"
#include "cardlib/request_codes.h"
#include "platform/win_errors.h"
#include "support/platform_fixture.h"
#include "support/request_bytes.h"

namespace {

using namespace cardlib;
using platform::DeviceReply;
using platform::DeviceRequest;
using platform::LittleEndianWordAt;
using testsupport::Bytes;
using testsupport::Success;
using testsupport::WordBytes;
using testsupport::Sequence;
using Trace = std::vector<std::string>;
using testsupport::ScriptedCardConfig;

constexpr int32_t CARD = 0;
// Output words are filled with this pattern before a call, so a test can tell a word the call
// wrote from one it left alone.
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;

std::string Hex(const Bytes& bytes) { return testsupport::HexBytes(bytes); }

// Combined packs the start, the words and the reply read into one exchange with the driver.
// Stepwise sends them as separate driver requests.
enum class Path { Combined, Stepwise };

class DspRequestsTest : public testsupport::ScriptedCardTest {
 protected:
  // Firmware 5.6.7 allows the combined packet, 5.6.6 does not.
  // A card that is open already is closed first, so that its versions are read afresh.
  void OpenCard(Path path) {
    if (TUSBAdapter* open = OpenAdapter(CARD)) open->ForceClose();
    ScriptedCardConfig config;
    if (path == Path::Stepwise) config.firmware[2] = 6;
    ASSERT_EQ(OpenScriptedCard(CARD, config), 0u);
    // The version is packed with one byte per part, so 5.6.7 reads as 0x50607. The check makes
    // sure that the configured firmware took effect; otherwise a test could run on the wrong path.
    ASSERT_EQ(OpenAdapter(CARD)->FFirmwareVersion, path == Path::Combined ? 0x50607u : 0x50606u);
  }

  // Answers are used up in the order they were queued, so a test with an announced count has to
  // queue the count before the words.
  void QueueExchange(const std::vector<uint32_t>& replyWords) {
    backend_.Queue(IOCTL_RQ4_EXCHANGE, Success(WordBytes(replyWords)));
  }
  // The stepwise counterpart of QueueExchange. The locked conversion needs it too, even on
  // firmware that allows the combined packet, because it reads its reply by bulk read.
  void QueueRead(const std::vector<uint32_t>& words) {
    backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes(words)));
  }

  // The requests since the card was opened, one readable line each.
  Trace Requests() const {
    Trace trace;
    for (const DeviceRequest& r : backend_.Requests()) {
      switch (r.code) {
        case IOCTL_RQ4_EXCHANGE:
          // The number after the sign is the reply size asked for in bytes, so "> 4" stands for
          // one word.
          trace.push_back("exchange " + Hex(r.in) + " > " + std::to_string(r.outSize));
          break;
        case IOCTL_RQ4_BULK_WRITE:
          // A bulk write carries its data in the output buffer, so the bytes come from the copy
          // taken on entry. The input buffer holds the pipe number.
          trace.push_back("write " + Hex(r.outOnEntry));
          break;
        case IOCTL_RQ4_BULK_READ:
          trace.push_back("read " + std::to_string(r.outSize));
          break;
        case IOCTL_RQ4_WRITE_HOST_REG:
          // The register and its value arrive as two little-endian words at offsets 0 and 4, of
          // which the low bytes are shown: "host 01 EA" writes EA to register 1.
          trace.push_back("host " + Hex({static_cast<uint8_t>(LittleEndianWordAt(r.in, 0)),
                                         static_cast<uint8_t>(LittleEndianWordAt(r.in, 4))}));
          break;
        case IOCTL_RQ4_SET_INTERRUPT_VECTOR:
          trace.push_back("vector " + Hex({static_cast<uint8_t>(LittleEndianWordAt(r.in, 0))}));
          break;
        case IOCTL_RQ4_DEVICE_LOCK:
          // The lock operation sits in the top byte of the word. In the conversion tests below, 80
          // acquires the lock, 20 queries it and 40 releases it.
          trace.push_back("lock " + Hex({static_cast<uint8_t>(LittleEndianWordAt(r.in, 0) >> 24)}));
          break;
        default:
          // An unexpected request still gets a line, so a comparison with an exact trace fails
          // instead of passing over it.
          trace.push_back("code " + std::to_string(r.code));
      }
    }
    return trace;
  }
};

// ---------------------------------------------------------------------------
// Combined packet

TEST_F(DspRequestsTest, CombinedReadTtlSendsOnePacketAndReadsTheReply) {
  OpenCard(Path::Combined);
  QueueExchange({0x00ABCDEF});
  const uint32_t port = 1;
  uint32_t reply = UNTOUCHED;
  int32_t count = 1;
  EXPECT_EQ(DSP_Command(CARD, HC_READ_TTL, &port, 1, &reply, 1, count), 0);
  // The packet has three parts. 02 01 EB 00 writes the vector with its start bit to host register
  // 1, 06 05 00 01 announces one word to write, and 07 05 00 01 asks for one word back. Counts go
  // high byte first, but the word itself goes low byte first, so 1 becomes 01 00 00 00.
  EXPECT_EQ(Requests(), Trace({"exchange 02 01 EB 00 06 05 00 01 01 00 00 00 07 05 00 01 > 4"}));
  EXPECT_EQ(reply, 0x00ABCDEFu);  // as delivered: no sign extension
  EXPECT_EQ(count, 1);
}

// The command word travels in a one-word write of its own ahead of the parameters: 14 is the
// command, then 171 follows as AB 00 00 00. With a reply count of 0 the packet has no read part
// and the exchange asks for 0 bytes.
TEST_F(DspRequestsTest, CombinedPacketSizeWithCommandWord) {
  OpenCard(Path::Combined);
  const uint32_t size = 171;
  int32_t count = 0;
  EXPECT_TRUE(DSP_CommandWithWord(CARD, HC_AD, AD_PACKET_SIZE, &size, 1, nullptr, 0, count));
  EXPECT_EQ(Requests(),
            Trace({"exchange 02 01 F4 00 06 05 00 01 14 00 00 00 06 05 00 01 AB 00 00 00 > 0"}));
}

// With no words and no reply wanted, both the write part and the read part drop out, which leaves
// the four start bytes. A negative count of this kind is handed back unchanged.
TEST_F(DspRequestsTest, CombinedRequestWithoutWordsSendsOnlyTheStartPart) {
  OpenCard(Path::Combined);
  int32_t count = 0;
  EXPECT_EQ(DSP_Command(CARD, HC_WRITE_DA, nullptr, 0, nullptr, 0, count), 0);
  int32_t below = -5;  // any count below -1 reads nothing
  EXPECT_EQ(DSP_Command(CARD, 0xE9, nullptr, 0, nullptr, 0, below), 0);  // vector bit 7 is the start bit
  EXPECT_EQ(Requests(), Trace({"exchange 02 01 E9 00 > 0", "exchange 02 01 E9 00 > 0"}));
  EXPECT_EQ(below, -5);
}

TEST_F(DspRequestsTest, PathChoiceByFirmwareAndWordCount) {
  struct Case {
    const char* name;
    Path firmware;
    bool withCommand;
    int32_t words;
    size_t combinedBytes;  // 0: the step-by-step path
  };
  // The sizes add up from 4 start bytes, 4 header bytes per write, 4 per word and 4 for the read.
  // Twelve words give 4 + 4 + 48 + 4 = 60, and a command with eleven words gives 4 + 8 + 48 + 4 =
  // 64. Thirteen plain words would also come to 64 but still go step by step, so the choice
  // depends on the word count and not just on the packet size.
  const Case cases[] = {
      {"12 words combined", Path::Combined, false, 12, 60},
      {"13 words stepwise", Path::Combined, false, 13, 0},
      {"12 words on firmware 5.6.6", Path::Stepwise, false, 12, 0},
      {"11 words and a command combined", Path::Combined, true, 11, 64},
      {"12 words and a command stepwise", Path::Combined, true, 12, 0},
  };
  const std::vector<uint32_t> words = Sequence(0x100, 13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCard(c.firmware);
    // Queued in the stepwise cases as well, although they make no exchange. The reply value is not
    // compared here, only the path taken.
    QueueExchange({0x000123});
    uint32_t reply = 0;
    int32_t count = 1;
    if (c.withCommand) {
      EXPECT_TRUE(DSP_CommandWithWord(CARD, HC_AD, AD_POTI, words.data(), c.words, &reply, 1, count));
    } else {
      EXPECT_EQ(DSP_Command(CARD, HC_READ_COUNTER, words.data(), c.words, &reply, 1, count), 0);
    }
    const auto exchanges = backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE);
    if (c.combinedBytes > 0) {
      ASSERT_EQ(exchanges.size(), 1u);
      EXPECT_EQ(exchanges[0].in.size(), c.combinedBytes);
      EXPECT_EQ(exchanges[0].outSize, 4u);
      EXPECT_EQ(backend_.Requests().size(), 1u);
    } else {
      EXPECT_TRUE(exchanges.empty());
      const auto packets = Pipe0Packets();
      ASSERT_FALSE(packets.empty());
      EXPECT_EQ(packets.back(), Bytes({0x07, 0x05, 0x00, 0x01}));  // the reply read comes last
    }
    backend_.ClearRequests();
  }
}

// Neither function reports the failure in its return value: one still gives 0 and the other true.
// The caller can recognise it only by CARD_ERROR in the reply word.
TEST_F(DspRequestsTest, CombinedFailedExchangeMarksTheReplyAsMissing) {
  OpenCard(Path::Combined);
  backend_.FailAlways(IOCTL_RQ4_EXCHANGE, platform::ERROR_BUSY);
  const uint32_t reg = 11;
  uint32_t reply = UNTOUCHED;
  int32_t count = 1;
  EXPECT_EQ(DSP_Command(CARD, HC_READ_REGISTER, &reg, 1, &reply, 1, count), 0);
  EXPECT_EQ(reply, static_cast<uint32_t>(CARD_ERROR));
  reply = UNTOUCHED;
  EXPECT_TRUE(DSP_CommandWithWord(CARD, HC_COUNTER, CT_RESET, &reg, 1, &reply, 1, count));
  EXPECT_EQ(reply, static_cast<uint32_t>(CARD_ERROR));
  EXPECT_EQ(backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE).size(), 12u);  // six tries each
}

// ---------------------------------------------------------------------------
// Announced reply counts

TEST_F(DspRequestsTest, CombinedAnnouncedCountReadsTheCountThenTheWords) {
  OpenCard(Path::Combined);
  // The first answer is the count, and the second request is built from it: 3 words make the read
  // 07 05 00 03 and a reply size of 3 * 4 = 12 bytes.
  QueueExchange({3});
  QueueExchange({0x11, 0x22, 0x33});
  std::array<uint32_t, 4> out{UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
  int32_t count = REPLY_COUNT_ANNOUNCED;
  EXPECT_EQ(DSP_Command(CARD, HC_READ_COUNTER, nullptr, 0, out.data(), 4, count), 0);
  EXPECT_EQ(Requests(), Trace({"exchange 02 01 EA 00 07 05 00 01 > 4", "exchange 07 05 00 03 > 12"}));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(out, (std::array<uint32_t, 4>{0x11, 0x22, 0x33, UNTOUCHED}));
}

// A count of 0 is a valid answer and not a failure: the call returns true, and a read of zero
// words still goes out as a second exchange.
TEST_F(DspRequestsTest, CombinedAnnouncedCountOfZeroStillSendsTheEmptyRead) {
  OpenCard(Path::Combined);
  QueueExchange({0});
  uint32_t out = UNTOUCHED;
  int32_t count = REPLY_COUNT_ANNOUNCED;
  EXPECT_TRUE(DSP_CommandWithWord(CARD, HC_SYSTEM, SYS_IDENT_TEXT, nullptr, 0, &out, 1, count));
  EXPECT_EQ(Requests(), Trace({"exchange 02 01 F3 00 06 05 00 01 03 00 00 00 07 05 00 01 > 4",
                               "exchange 07 05 00 00 > 0"}));
  EXPECT_EQ(count, 0);
}

// The caller gets back the announced 5 although just 2 words were read and stored. Code that walks
// the buffer must therefore limit count to its own capacity.
TEST_F(DspRequestsTest, AnnouncedCountIsBoundedByTheCallersBuffer) {
  for (Path path : {Path::Combined, Path::Stepwise}) {
    SCOPED_TRACE(path == Path::Combined ? "combined" : "stepwise");
    OpenCard(path);
    if (path == Path::Combined) {
      QueueExchange({5});
      QueueExchange({0x11, 0x22});
    } else {
      QueueRead({5});
      QueueRead({0x11, 0x22});
    }
    // The array is one word longer than the capacity of 2 passed to the call, so a write past the
    // limit would show in the third element.
    std::array<uint32_t, 3> out{UNTOUCHED, UNTOUCHED, UNTOUCHED};
    int32_t count = REPLY_COUNT_ANNOUNCED;
    EXPECT_EQ(DSP_Command(CARD, HC_READ_COUNTER, nullptr, 0, out.data(), 2, count), 0);
    EXPECT_EQ(count, 5);  // the count announced
    EXPECT_EQ(out, (std::array<uint32_t, 3>{0x11, 0x22, UNTOUCHED}));
    const Trace trace = Requests();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), path == Path::Combined ? "exchange 07 05 00 02 > 8" : "read 8");
    backend_.ClearRequests();
  }
}

// A negative announcement is handed back in count and no word read follows. The two functions
// differ in their result: DSP_Command gives 0 in all three cases, while DSP_CommandWithWord gives
// false for CARD_ERROR and true for the other negative values. 0xFFFFFFF0, for example, comes back
// as -16 with true.
TEST_F(DspRequestsTest, AnnouncedCountThatIsNotACountReadsNothing) {
  struct Case {
    const char* name;
    uint32_t announced;
    bool withWordResult;
    int32_t countAfter;
  };
  // On the combined path the count arrives as 32 bits without sign extension.
  const Case cases[] = {
      {"CARD_ERROR", static_cast<uint32_t>(CARD_ERROR), false, CARD_ERROR},
      {"-1", 0xFFFFFFFFu, true, -1},
      {"other negative", 0xFFFFFFF0u, true, -16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCard(Path::Combined);
    // One answer for each of the two calls below.
    QueueExchange({c.announced});
    QueueExchange({c.announced});
    uint32_t out = UNTOUCHED;
    int32_t count = REPLY_COUNT_ANNOUNCED;
    EXPECT_EQ(DSP_Command(CARD, HC_READ_COUNTER, nullptr, 0, &out, 1, count), 0);
    EXPECT_EQ(count, c.countAfter);
    count = REPLY_COUNT_ANNOUNCED;
    EXPECT_EQ(DSP_CommandWithWord(CARD, HC_COUNTER, CT_RESET, nullptr, 0, &out, 1, count), c.withWordResult);
    EXPECT_EQ(count, c.countAfter);
    EXPECT_EQ(backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE).size(), 2u);  // only the count reads
    EXPECT_EQ(out, UNTOUCHED);
    backend_.ClearRequests();
  }
}

// When the count itself cannot be fetched, count keeps the value the caller put in. DSP_Command
// still returns 0, so an unchanged count is the sign of the failure there; DSP_CommandWithWord
// also returns false.
TEST_F(DspRequestsTest, CombinedAnnouncedCountWhoseExchangeFails) {
  OpenCard(Path::Combined);
  backend_.FailAlways(IOCTL_RQ4_EXCHANGE, platform::ERROR_BUSY);
  int32_t count = REPLY_COUNT_ANNOUNCED;
  uint32_t out = UNTOUCHED;
  EXPECT_EQ(DSP_Command(CARD, HC_READ_COUNTER, nullptr, 0, &out, 1, count), 0);
  EXPECT_EQ(count, REPLY_COUNT_ANNOUNCED);
  EXPECT_FALSE(DSP_CommandWithWord(CARD, HC_SYSTEM, SYS_IDENT_TEXT, nullptr, 0, &out, 1, count));
  EXPECT_EQ(count, REPLY_COUNT_ANNOUNCED);
}

// The processor announces its count right after the start, so the step-by-step path reads it
// before it sends the two parameter words and then fetches the 2 * 4 = 8 reply bytes. The reply
// 0x00800001 has bit 23 set and is still delivered without sign extension, unlike the count.
TEST_F(DspRequestsTest, StepwiseAnnouncedCountComesBeforeTheParameterWords) {
  OpenCard(Path::Stepwise);
  QueueRead({2});
  QueueRead({0x00800001, 0x00000002});
  const uint32_t words[2] = {0x0A, 0x0B};
  std::array<uint32_t, 2> out{};
  int32_t count = REPLY_COUNT_ANNOUNCED;
  EXPECT_EQ(DSP_Command(CARD, HC_READ_COUNTER, words, 2, out.data(), 2, count), 0);
  EXPECT_EQ(Requests(), Trace({"host 01 EA", "write 07 05 00 01", "read 4",
                               "write 06 05 00 02 0A 00 00 00 0B 00 00 00", "write 07 05 00 02", "read 8"}));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out, (std::array<uint32_t, 2>{0x00800001, 0x00000002}));
}

// The parameter word 7 is never sent: the trace stops after the count read, with no 06 packet.
TEST_F(DspRequestsTest, StepwiseAnnouncedMinusOneEndsTheRequest) {
  OpenCard(Path::Stepwise);
  QueueRead({0x00FFFFFF});  // sign-extended to -1
  const uint32_t word = 7;
  int32_t count = REPLY_COUNT_ANNOUNCED;
  uint32_t out = UNTOUCHED;
  EXPECT_EQ(DSP_Command(CARD, HC_READ_COUNTER, &word, 1, &out, 1, count), 0);
  EXPECT_EQ(Requests(), Trace({"host 01 EA", "write 07 05 00 01", "read 4"}));
  EXPECT_EQ(count, -1);
}

// This form starts the request through the vector request, where the vector appears as 73 without
// the start bit, and not through a host-register write. The command word goes out before the count
// is read, since it tells the processor what to count.
TEST_F(DspRequestsTest, StepwiseCommandWordWithAnnouncedCount) {
  OpenCard(Path::Stepwise);
  QueueRead({1});
  QueueRead({0x00123456});
  uint32_t out = UNTOUCHED;
  int32_t count = REPLY_COUNT_ANNOUNCED;
  EXPECT_TRUE(DSP_CommandWithWord(CARD, HC_SYSTEM, SYS_IDENT_TEXT, nullptr, 0, &out, 1, count));
  EXPECT_EQ(Requests(), Trace({"vector 73", "write 06 05 00 01 03 00 00 00", "write 07 05 00 01", "read 4",
                               "write 07 05 00 01", "read 4"}));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(out, 0x00123456u);
}

// Covers three points of failure, from the latest step to the earliest. What count holds
// afterwards depends on the point: 0 after a CARD_ERROR count, and the caller's own value when the
// count read fails.
TEST_F(DspRequestsTest, StepwiseCommandWordFailures) {
  OpenCard(Path::Stepwise);
  int32_t count = REPLY_COUNT_ANNOUNCED;
  uint32_t out = UNTOUCHED;

  QueueRead({static_cast<uint32_t>(CARD_ERROR)});
  EXPECT_FALSE(DSP_CommandWithWord(CARD, HC_COUNTER, CT_RESET, nullptr, 0, &out, 1, count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Requests().size(), 4u);  // start, command word, count read: nothing after it

  backend_.ClearRequests();
  count = REPLY_COUNT_ANNOUNCED;
  // One busy answer is enough to make the call fail; contrast the six tries of the combined
  // exchange.
  backend_.Queue(IOCTL_RQ4_BULK_READ, DeviceReply{platform::ERROR_BUSY, {}, std::nullopt});
  EXPECT_FALSE(DSP_CommandWithWord(CARD, HC_COUNTER, CT_RESET, nullptr, 0, &out, 1, count));
  EXPECT_EQ(count, REPLY_COUNT_ANNOUNCED);

  backend_.ClearRequests();
  // With the start refused, the request ends at once: no command word and no read follow.
  backend_.Queue(IOCTL_RQ4_SET_INTERRUPT_VECTOR, DeviceReply{platform::ERROR_BUSY, {}, std::nullopt});
  EXPECT_FALSE(DSP_CommandWithWord(CARD, HC_COUNTER, CT_RESET, nullptr, 0, &out, 1, count));
  EXPECT_EQ(Requests(), Trace({"vector 76"}));
  EXPECT_EQ(out, UNTOUCHED);
}

// In the same situation DSP_CommandWithWord returns false with count 0. DSP_Command returns 0 and
// passes CARD_ERROR on in count, so its callers have to check count.
TEST_F(DspRequestsTest, StepwiseCardErrorCountReadsNothing) {
  OpenCard(Path::Stepwise);
  QueueRead({static_cast<uint32_t>(CARD_ERROR)});
  uint32_t out = UNTOUCHED;
  int32_t count = REPLY_COUNT_ANNOUNCED;
  EXPECT_EQ(DSP_Command(CARD, HC_READ_COUNTER, nullptr, 0, &out, 1, count), 0);
  EXPECT_EQ(Requests(), Trace({"host 01 EA", "write 07 05 00 01", "read 4"}));
  EXPECT_EQ(count, CARD_ERROR);
}

TEST_F(DspRequestsTest, RequestsOnACardThatIsNotOpen) {
  // Slot 3 gets an adapter object that was never opened, so the calls meet a filled slot with a
  // closed card. Card 17 gets no object and is refused in the same way.
  Library().AdapterTable[3] = std::make_unique<TUSBAdapter>();
  int32_t count = 1;
  uint32_t out = UNTOUCHED;
  EXPECT_EQ(DSP_Command(3, HC_READ_TTL, nullptr, 0, &out, 1, count), -1);
  EXPECT_FALSE(DSP_CommandWithWord(3, HC_AD, AD_STOP, nullptr, 0, &out, 1, count));
  EXPECT_EQ(DSP_Command(17, HC_READ_TTL, nullptr, 0, &out, 1, count), -1);
  EXPECT_TRUE(backend_.Requests().empty());
}

// ---------------------------------------------------------------------------
// Identification text

TEST_F(DspRequestsTest, IdentTextOnTheCombinedPath) {
  struct Case {
    const char* name;
    std::vector<uint32_t> replies;  // the count, then the words
    std::vector<std::string> exchanges;
    std::string text;
  };
  const std::string start = "exchange 02 01 F3 00 06 05 00 01 03 00 00 00 07 05 00 01 > 4";
  // Thirty words go beyond the 25 that reach the text. All thirty are still read, in exchanges of
  // 16 and 14 words, and the surplus is dropped afterwards.
  std::vector<uint32_t> thirty = Sequence(0x00414141, 30);
  std::string thirtyText;
  // Each word holds three characters in its low 24 bits, highest byte first: 0x00414141 gives
  // "AAA". 25 words make 75 characters.
  for (size_t i = 0; i < 25; ++i) {
    thirtyText += {static_cast<char>(thirty[i] >> 16), static_cast<char>(thirty[i] >> 8), static_cast<char>(thirty[i])};
  }
  // A zero character stays part of the text, so the expected string needs its explicit length of
  // 6. A count of 0 gives an empty text, whereas a count that was not delivered gives "----".
  const Case cases[] = {
      {"two words with a zero character", {2, 0x414243, 0x444500}, {start, "exchange 07 05 00 02 > 8"},
       std::string("ABCDE\0", 6)},
      {"thirty words give 25", [&] {
         std::vector<uint32_t> r{30};
         r.insert(r.end(), thirty.begin(), thirty.end());
         return r;
       }(),
       {start, "exchange 07 05 00 10 > 64", "exchange 07 05 00 0E > 56"}, thirtyText},
      {"no words", {0}, {start, "exchange 07 05 00 00 > 0"}, ""},
      {"count not delivered", {static_cast<uint32_t>(CARD_ERROR)}, {start}, "----"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenCard(Path::Combined);
    // The count comes alone, the words in exchanges of at most 16.
    QueueExchange({c.replies[0]});
    // Starts at 1 because entry 0 is the count. For thirty words the passes take entries 1 to 16
    // and 17 to 30.
    for (size_t at = 1; at < c.replies.size(); at += 16) {
      const size_t end = std::min(at + 16, c.replies.size());
      QueueExchange(std::vector<uint32_t>(c.replies.begin() + static_cast<std::ptrdiff_t>(at),
                                          c.replies.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    // Old content shows that the text is replaced, even when the result is empty.
    std::string text = "old";
    ReadDSPIdentText(text, CARD);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Requests(), c.exchanges);
    backend_.ClearRequests();
  }
}

// The announced 60 words are cut to 51, which the stepwise path reads in packets of at most 15: 15
// + 15 + 15 + 6. The text still ends after 25 words, or 75 characters.
TEST_F(DspRequestsTest, IdentTextReadsAtMostItsBufferOf51Words) {
  OpenCard(Path::Stepwise);
  QueueRead({60});
  const std::vector<uint32_t> words = Sequence(0x00616161, 60);
  for (size_t at = 0; at < 51; at += 15) {
    QueueRead(std::vector<uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(at),
                                    words.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(at + 15, 51))));
  }
  std::string text;
  ReadDSPIdentText(text, CARD);
  EXPECT_EQ(text.size(), 75u);
  // The first two words, 0x616161 and 0x616162, give "aaa" and "aab".
  EXPECT_EQ(text.substr(0, 6), "aaaaab");
  const Trace trace = Requests();
  const Trace tail(trace.end() - 8, trace.end());
  EXPECT_EQ(tail, Trace({"write 07 05 00 0F", "read 60", "write 07 05 00 0F", "read 60", "write 07 05 00 0F",
                         "read 60", "write 07 05 00 06", "read 24"}));
}

TEST_F(DspRequestsTest, IdentTextOfAFailedRequest) {
  std::string text;
  ReadDSPIdentText(text, CARD);  // not open
  EXPECT_EQ(text, "----");

  OpenCard(Path::Combined);
  backend_.FailAlways(IOCTL_RQ4_EXCHANGE, platform::ERROR_BUSY);
  // Cleared so that the "----" left by the first call cannot satisfy the second check.
  text.clear();
  ReadDSPIdentText(text, CARD);
  EXPECT_EQ(text, "----");
}

// ---------------------------------------------------------------------------
// Single conversion through the locked command path

class ADSingleConversionTest : public DspRequestsTest {
 protected:
  // The three lock answers share one control code and are told apart by their order alone, so they
  // must be queued as the command asks for them. A lockReply of 0 grants the lock, and 1 means
  // that another handle holds it.
  void QueueLockedCommand(uint32_t lockReply, uint32_t code) {
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({lockReply})));  // acquire
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({1})));          // query: held here
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({0})));          // release
    QueueRead({code});
  }
};

TEST_F(ADSingleConversionTest, SendsTheThreeWordsAndDeliversTheCode) {
  OpenCard(Path::Combined);
  struct Case {
    int32_t gain, range;
    uint8_t gainWord;
  };
  // The second word sent joins gain and range: range 0 adds 4 to the gain and range 1 adds
  // nothing. Gain 2 thus gives 6 with range 0 and 2 with range 1.
  for (const Case& c : {Case{2, 0, 6}, Case{2, 1, 2}, Case{0, 0, 4}, Case{3, 1, 3}}) {
    SCOPED_TRACE(testing::Message() << "gain " << c.gain << " range " << c.range);
    QueueLockedCommand(0, 0x00F00001);
    int32_t value = 0;
    EXPECT_EQ(ADSingleConversion(CARD, 9, 4, c.gain, c.range, value), 0);
    EXPECT_EQ(value, 0x00F00001);  // as delivered
    char words[64];
    std::snprintf(words, sizeof words, "write 06 05 00 03 09 00 00 00 %02X 00 00 00 04 00 00 00", c.gainWord);
    // Although this firmware allows the combined packet, the command goes step by step between
    // acquiring and releasing the lock. The reply is read before the release, so no other program
    // can come in between.
    EXPECT_EQ(Requests(), Trace({"lock 80", "lock 20", "vector 68", words, "write 07 05 00 01", "read 4",
                                 "lock 40"}));
    backend_.ClearRequests();
  }
}

TEST_F(ADSingleConversionTest, ArgumentChecksAndFailures) {
  int32_t value = 77;
  EXPECT_EQ(ADSingleConversion(CARD, 0, 1, 0, 0, value), -1);  // not open
  OpenCard(Path::Combined);
  // Each pair lies just outside one limit: gain runs from 0 to 3 and range from 0 to 1. These
  // arguments are refused before the lock is even asked for.
  for (auto [gain, range] : {std::pair{4, 0}, std::pair{-1, 0}, std::pair{0, 2}, std::pair{0, -1}}) {
    EXPECT_EQ(ADSingleConversion(CARD, 0, 1, gain, range, value), ERR_INVALID_ARGUMENT);
  }
  EXPECT_TRUE(backend_.Requests().empty());

  // A refused lock ends the call after the first request: there is no query and no release of a
  // lock it does not hold, and value keeps its 77.
  backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({1})));  // held by another program
  EXPECT_EQ(ADSingleConversion(CARD, 0, 1, 0, 0, value), ERR_TRANSFER_FAILED);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(Requests(), Trace({"lock 80"}));
}

}  // namespace

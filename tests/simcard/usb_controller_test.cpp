// The USB controller: single and combined pipe-0 packets, their replies on
// pipe 1 and through the exchange request, refused packets, stream state.

#include <memory>

#include "platform/win_errors.h"
#include "sim_fixture.h"
#include "simcard/driver_protocol.h"
#include "simcard/echo_processor.h"

namespace simtest {
namespace {

using namespace simcard;
using Bytes = std::vector<uint8_t>;

// The echo processor shows the words going in and out.
class UsbControllerTest : public SimBusTest {
 protected:
  UsbControllerTest() { card_.InstallProcessor(std::make_unique<EchoProcessor>()); }

  // The cast to a reference throws if another kind of processor is installed, so a test cannot go
  // on with the wrong one.
  const EchoProcessor& Echo() { return dynamic_cast<const EchoProcessor&>(card_.Processor()); }

  SimCard& card_ = Plug();
  platform::DeviceHandle handle_ = Open(card_);
};

// Both ways of sending a packet: a bulk write with a bulk read of the reply,
// and one exchange request.
enum class Path { Bulk, Exchange };

// Each test of this class runs once per path, so both must give the same replies and effects.
class UsbControllerPaths : public UsbControllerTest, public ::testing::WithParamInterface<Path> {
 protected:
  // For the bulk path a refused packet returns the error of the write and no read follows. With a
  // replySize of 0 nothing is read either, so a packet that does produce a reply needs its size
  // here, or the reply would be left for the next read.
  Reply Send(const Bytes& packet, uint32_t replySize) {
    if (GetParam() == Path::Exchange) return Exchange(handle_, packet, replySize);
    const Reply written = BulkWrite(handle_, PIPE_COMMAND, packet);
    if (written.error != 0 || replySize == 0) return written;
    return BulkRead(handle_, PIPE_REPLY, replySize);
  }
};

TEST_P(UsbControllerPaths, AnswersTheQueriesOfVersionSpeedAndRegisters) {
  EXPECT_EQ(Send({FX2_CMD_GET_VERSION}, 3).out, (Bytes{5, 6, 7}));
  EXPECT_EQ(Send({FX2_CMD_GET_SPEED}, 1).out, (Bytes{0x80}));
  ASSERT_EQ(Send({FX2_CMD_WRITE_HOST_REG, HOST_REG_CONTROL, 0x10}, 0).error, 0u);
  const Reply reg = Send({FX2_CMD_READ_HOST_REG, HOST_REG_CONTROL}, 1);
  EXPECT_EQ(reg.bytes, 1u);
  EXPECT_EQ(reg.out, (Bytes{0x10}));
}

TEST_P(UsbControllerPaths, WordsGoToTheProcessorAndComeBackFourBytesEach) {
  // Count 2, high byte first, then two little-endian words. The second is 0x99ABCDEF, of which the
  // top byte is dropped.
  ASSERT_EQ(Send({FX2_CMD_WRITE_WORDS, HOST_REG_DATA, 0, 2, 0x56, 0x34, 0x12, 0x00, 0xEF, 0xCD, 0xAB, 0x99}, 0).error,
            0u);
  EXPECT_EQ(card_.WordsWritten(), (std::vector<uint32_t>{0x123456, 0xABCDEF})) << "24 bits reach the processor";
  // Asks for one word more than was echoed. The missing one is filled in as 0x55000000, so the
  // reply keeps its full length.
  const Reply words = Send({FX2_CMD_READ_WORDS, HOST_REG_DATA, 0, 3}, 12);
  EXPECT_EQ(words.bytes, 12u);
  EXPECT_EQ(words.out, (Bytes{0x56, 0x34, 0x12, 0, 0xEF, 0xCD, 0xAB, 0, 0, 0, 0, 0x55}));
}

TEST_P(UsbControllerPaths, ThreeByteRegisterWriteAndThreeByteWordAreThePlainForms) {
  // Bit 7 of the vector register starts a host command and the lower seven bits are its number:
  // 0xF4 starts 0x74.
  ASSERT_EQ(Send({FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, 0xF4}, 0).error, 0u);
  EXPECT_EQ(Echo().HostCommands(), (std::vector<uint8_t>{0x74}));
  EXPECT_EQ(card_.HostRegister(HOST_REG_VECTOR), 0x74) << "the start bit clears once taken";

  ASSERT_EQ(Send({FX2_CMD_WRITE_WORDS, HOST_REG_DATA, 0, 1, 0x56, 0x34, 0x12}, 0).error, 0u);
  EXPECT_EQ(card_.WordsWritten(), (std::vector<uint32_t>{0x123456}));
  // Seven bytes carry a 3-byte word only with a count of 1.
  EXPECT_EQ(Send({FX2_CMD_WRITE_WORDS, HOST_REG_DATA, 0, 2, 0x56, 0x34, 0x12}, 0).error,
            platform::ERROR_INVALID_PARAMETER);
}

TEST_P(UsbControllerPaths, CombinedPacketRunsItsCommandsInOrder) {
  // Start host command 0x6B, one parameter word, read one word.
  const Reply reply = Send({2, 1, 0xEB, 0, 6, 5, 0, 1, 1, 0, 0, 0, 7, 5, 0, 1}, 4);
  EXPECT_EQ(reply.bytes, 4u);
  EXPECT_EQ(reply.Word(), 1u);
  EXPECT_EQ(Echo().HostCommands(), (std::vector<uint8_t>{0x6B}));

  // Start, command word, parameter word, no reply.
  ASSERT_EQ(Send({2, 1, 0xF4, 0, 6, 5, 0, 1, 20, 0, 0, 0, 6, 5, 0, 1, 171, 0, 0, 0}, 0).error, 0u);
  EXPECT_EQ(Echo().HostCommands(), (std::vector<uint8_t>{0x6B, 0x74}));
  // The list grows over both packets; the read above took the echoed word but not the record of
  // it.
  EXPECT_EQ(card_.WordsWritten(), (std::vector<uint32_t>{1, 20, 171}));

  // The start alone, in its 4-byte form; the words of the command before are dropped.
  ASSERT_EQ(Send({2, 1, 0xF3, 0}, 0).error, 0u);
  EXPECT_EQ(Echo().HostCommands().back(), 0x73);
  EXPECT_EQ(Send({7, 5, 0, 1}, 4).Word(), WORD_NOT_PRODUCED);

  // Several queries in one packet answer one after the other.
  EXPECT_EQ(Send({FX2_CMD_GET_VERSION, FX2_CMD_GET_SPEED, FX2_CMD_READ_HOST_REG, HOST_REG_VECTOR}, 5).out,
            (Bytes{5, 6, 7, 0x80, 0x73}));
}

TEST_P(UsbControllerPaths, KeepsTheStreamState) {
  // Both sizes are high byte first: 2, 0 is 512 and 2, 4 is 516. The last byte is the flag.
  ASSERT_EQ(Send({FX2_CMD_SET_PACKET_SIZE, 2, 0, 2, 4, 1}, 0).error, 0u);
  ASSERT_EQ(Send({FX2_CMD_SET_TIMER, 0xFE, 0x6F}, 0).error, 0u);
  ASSERT_EQ(Send({FX2_CMD_START_AD}, 0).error, 0u);
  StreamState stream = card_.Stream();
  EXPECT_TRUE(stream.packetSizeSet);
  EXPECT_EQ(stream.packetSize, 512);
  EXPECT_EQ(stream.packetSizeRepeat, 516);
  EXPECT_EQ(stream.packetFlag, 1);
  EXPECT_TRUE(stream.timerSet);
  EXPECT_EQ(stream.timerReload, 0xFE6F);
  EXPECT_TRUE(stream.started);
  ASSERT_EQ(Send({FX2_CMD_STOP_AD}, 0).error, 0u);
  // Asks the card again, because the variable above is a copy taken before the stop.
  EXPECT_FALSE(card_.Stream().started);
}

struct RefusedCase {
  const char* why;
  Bytes packet;
};

TEST_P(UsbControllerPaths, RefusesPacketsThatDoNotParseWithoutAnyEffect) {
  // Several cases begin with a command that is good in itself. In the second one it would set the
  // control register to 0x10, so the zero checked below shows that the whole packet is parsed
  // before its first command runs.
  const RefusedCase cases[] = {
      {"unknown command", {0x42}},
      {"unknown command after a good one", {2, 0, 0x10, 0, 0x99}},
      {"register write cut short", {2, 0}},
      {"register write inside a packet with a last byte not 0", {2, 0, 0x10, 1}},
      {"register write of 3 bytes followed by more", {2, 1, 0xF4, 7, 5, 0, 1}},
      {"register beyond the host interface", {2, 9, 0x10}},
      {"register read cut short", {3}},
      {"words cut short", {6, 5, 0, 2, 1, 0, 0, 0}},
      {"words to another register", {6, 4, 0, 1, 1, 0, 0, 0}},
      {"word read header cut short", {7, 5, 0}},
      {"word read from another register", {7, 0, 0, 1}},
      {"packet size cut short", {0x70, 2, 0, 2, 0}},
      {"timer reload cut short", {0x72, 0xFE}},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Send(c.packet, 4).error, platform::ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(card_.Pipe0Packets().empty());
  EXPECT_EQ(card_.HostRegister(HOST_REG_CONTROL), 0);
  EXPECT_TRUE(Echo().HostCommands().empty());
  EXPECT_TRUE(card_.WordsWritten().empty());
  // Holds for both paths: neither leaves part of a reply on the pipe.
  EXPECT_EQ(BulkRead(handle_, PIPE_REPLY, 4).bytes, 0u) << "no reply waits";
}

INSTANTIATE_TEST_SUITE_P(BulkAndExchange, UsbControllerPaths, ::testing::Values(Path::Bulk, Path::Exchange),
                         [](const ::testing::TestParamInfo<Path>& param) {
                           return param.param == Path::Bulk ? std::string("Bulk") : std::string("Exchange");
                         });

TEST_F(UsbControllerTest, LogsEveryAcceptedPacketOfBothPaths) {
  ASSERT_EQ(BulkWrite(handle_, PIPE_COMMAND, {FX2_CMD_START_AD}).error, 0u);
  ASSERT_EQ(Exchange(handle_, {FX2_CMD_GET_SPEED}, 1).error, 0u);
  // The packets stand in the order they were sent, whichever way they came.
  EXPECT_EQ(card_.Pipe0Packets(), (std::vector<Bytes>{{FX2_CMD_START_AD}, {FX2_CMD_GET_SPEED}}));
  card_.ClearPipe0Packets();
  EXPECT_TRUE(card_.Pipe0Packets().empty());
}

TEST_F(UsbControllerTest, ExchangeReturnsAtMostItsOutSizeAndLeavesPipe1Alone) {
  // The version has three bytes; the third is cut off and does not turn up on pipe 1 afterwards.
  const Reply part = Exchange(handle_, {FX2_CMD_GET_VERSION}, 2);
  EXPECT_EQ(part.bytes, 2u);
  EXPECT_EQ(part.out, (Bytes{5, 6}));
  EXPECT_EQ(Exchange(handle_, {FX2_CMD_GET_VERSION}, 0).bytes, 0u);
  EXPECT_EQ(BulkRead(handle_, PIPE_REPLY, 4).bytes, 0u);

  // The reply is shorter than the room for it. The byte count says how much is valid, and the 0xEE
  // after it is not part of the answer.
  const Reply longer = Exchange(handle_, {FX2_CMD_GET_SPEED}, 4);
  EXPECT_EQ(longer.bytes, 1u);
  EXPECT_EQ(longer.out, (Bytes{0x80, 0xEE, 0xEE, 0xEE}));
}

TEST_F(UsbControllerTest, ExchangeTakesPacketsOfOneTo256Bytes) {
  // The packet is built to exactly 256 bytes: 4 + 4 * 62 = 252 for the word write and 4 for a read
  // of zero words, which is allowed and adds no reply.
  Bytes largest{FX2_CMD_WRITE_WORDS, HOST_REG_DATA, 0, 62};
  largest.resize(4 + 4 * 62, 0);
  largest.insert(largest.end(), {FX2_CMD_READ_WORDS, HOST_REG_DATA, 0, 0});
  ASSERT_EQ(largest.size(), 256u);
  EXPECT_EQ(Exchange(handle_, largest, 0).error, 0u);
  // Another valid command makes it 257 bytes, so the refusal comes from the size.
  largest.push_back(FX2_CMD_START_AD);
  EXPECT_EQ(Exchange(handle_, largest, 0).error, platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Exchange(handle_, {}, 4).error, platform::ERROR_INVALID_PARAMETER);
}

// Uses the plain fixture, because the card needs its own configuration and no words are exchanged.
TEST_F(SimBusTest, FullSpeedCardAnswersTheSpeedQueryWithBit7Clear) {
  SimCardConfig config;
  config.highSpeed = false;
  config.firmware = {4, 9, 1};
  const platform::DeviceHandle handle = Open(Plug(config));
  EXPECT_EQ(Exchange(handle, {FX2_CMD_GET_SPEED}, 1).out, (Bytes{0x00}));
  EXPECT_EQ(Exchange(handle, {FX2_CMD_GET_VERSION}, 3).out, (Bytes{4, 9, 1}));
}

}  // namespace
}  // namespace simtest

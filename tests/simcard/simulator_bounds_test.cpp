// Bounds of the simulated driver and card: whatever a request asks for, it does
// work and holds memory only within what a driver and a card would (reply pipe,
// bulk write, FIFO sizes, host-interface words, processor memory). A request
// beyond them is refused before anything runs, which shows in what it left.

#include <memory>
#include <numeric>

#include "platform/win_errors.h"
#include "processor_fixture.h"
#include "simcard/driver_protocol.h"
#include "simcard/echo_processor.h"

namespace simtest {
namespace {

using namespace simcard;
using Bytes = std::vector<uint8_t>;
using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_NO_SYSTEM_RESOURCES;

// The count goes high byte first, so 0x0102 becomes 01 02. Four packet bytes can ask for up to 4 *
// 0xFFFF = 262140 reply bytes, so the size of a packet says nothing about the size of its reply.
Bytes ReadWords(uint16_t count) {
  return {FX2_CMD_READ_WORDS, HOST_REG_DATA, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
}

// Takes the first packet by value, so the caller's packet stays as it is and can be used again in
// a loop.
Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes Repeated(const Bytes& element, size_t times) {
  Bytes packet;
  for (size_t i = 0; i < times; ++i) packet.insert(packet.end(), element.begin(), element.end());
  return packet;
}

// One word write of `count` words, word i carrying `first + i`.
Bytes WordWrite(uint16_t count, uint32_t first = 0) {
  // The count is high byte first, but each word is little-endian. The packet has 4 + 4 * count
  // bytes: 0xFFFF words give 262144.
  Bytes packet{FX2_CMD_WRITE_WORDS, HOST_REG_DATA, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
  for (uint32_t i = 0; i < count; ++i) {
    const Bytes word = LeBytes(first + i);
    packet.insert(packet.end(), word.begin(), word.end());
  }
  return packet;
}

// A card whose processor echoes every word.
class DriverBounds : public SimBusTest {
 protected:
  DriverBounds() { card_.InstallProcessor(std::make_unique<EchoProcessor>()); }

  // card_ must be declared before handle_: members are initialised in this order, and Open needs
  // the card. The constructor body runs after both.
  SimCard& card_ = Plug();
  platform::DeviceHandle handle_ = Open(card_);
};

TEST_F(DriverBounds, PacketsWhoseReadsAskForMoreThanTheReplyPipeHoldsAreRefusedBeforeTheyRun) {
  // The three echoed words stay waiting on the card. A read that ran even in part would take some
  // of them.
  ASSERT_EQ(Exchange(handle_, WordWrite(3, 0x100), 0).error, 0u);
  card_.ClearPipe0Packets();
  // Each word takes four reply bytes, and the reads of a packet count together. Two halves fill
  // the limit and the three version bytes go past it. This needs an even wordsPerReply: an odd one
  // would leave four bytes free.
  const size_t wordsPerReply = UsbController::REPLY_LIMIT / 4;
  const struct {
    const char* what;
    bool exchange;
    Bytes packet;
  } cases[] = {
      {"one read of a word more than fits", false, ReadWords(static_cast<uint16_t>(wordsPerReply + 1))},
      {"4 KB of the largest reads", false, Repeated(ReadWords(0xFFFF), 1024)},
      {"two halves and the version", false,
       Joined(Repeated(ReadWords(static_cast<uint16_t>(wordsPerReply / 2)), 2), {FX2_CMD_GET_VERSION})},
      {"an exchange of the largest reads", true, Repeated(ReadWords(0xFFFF), EXCHANGE_MAX_PACKET / 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = c.exchange ? Exchange(handle_, c.packet, 16) : BulkWrite(handle_, PIPE_COMMAND, c.packet);
    EXPECT_EQ(reply.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(card_.Host().WordsWaitingForHost(), 3u) << "no word was read";
    EXPECT_EQ(card_.Controller().RepliesWaiting(), 0u);
    EXPECT_TRUE(card_.Pipe0Packets().empty());
  }

  // A reply of exactly the limit is a packet like any other.
  ASSERT_EQ(BulkWrite(handle_, PIPE_COMMAND, ReadWords(static_cast<uint16_t>(wordsPerReply))).error, 0u);
  EXPECT_EQ(card_.Controller().RepliesWaiting(), UsbController::REPLY_LIMIT);
  // 16 bytes are four words: the three echoed ones and one for which the processor had nothing.
  const Reply first = BulkRead(handle_, PIPE_REPLY, 16);
  EXPECT_EQ(first.Word(0), 0x100u);
  EXPECT_EQ(first.Word(2), 0x102u);
  EXPECT_EQ(first.Word(3), WORD_NOT_PRODUCED);
}

TEST_F(DriverBounds, BulkWriteTakesAtMostTheLargestWordWrite) {
  const Bytes largest = WordWrite(0xFFFF);
  ASSERT_EQ(largest.size(), BULK_WRITE_MAX_BYTES);
  ASSERT_EQ(BulkWrite(handle_, PIPE_COMMAND, largest).error, 0u);
  EXPECT_EQ(card_.WordsWritten().size(), 0xFFFFu);

  card_.Host().ClearWordsWritten();
  // The added byte is a valid command, so on the command pipe it is the size that makes the packet
  // unacceptable.
  for (const uint32_t pipe : {PIPE_COMMAND, PIPE_DA}) {
    SCOPED_TRACE(pipe);
    EXPECT_EQ(BulkWrite(handle_, pipe, Joined(largest, {FX2_CMD_GET_SPEED})).error, ERROR_INVALID_PARAMETER);
  }
  EXPECT_TRUE(card_.WordsWritten().empty());
  EXPECT_FALSE(card_.PendingDaPacket().has_value());
}

// The write succeeds although the processor echoes more words than the interface keeps. The
// surplus is lost at the new end, so reading still starts at word 0.
TEST_F(DriverBounds, WordsWaitingForTheHostStopAtTheInterfacesLimit) {
  ASSERT_EQ(BulkWrite(handle_, PIPE_COMMAND, WordWrite(0xFFFF)).error, 0u);
  EXPECT_EQ(card_.Host().WordsWaitingForHost(), HostInterface::TO_HOST_LIMIT);
  const Reply first = Exchange(handle_, ReadWords(3), 12);
  EXPECT_EQ(first.Word(0), 0u) << "the oldest words are kept";
  EXPECT_EQ(first.Word(2), 2u);
}

TEST_F(DriverBounds, PacketLogKeepsTheNewestPacketsWithinItsBytes) {
  // One large packet more than the log holds. With room for four, five are written: packet 4
  // pushes out packet 0, and the one-byte packet then pushes out packet 1. That leaves 2, 3, 4 and
  // the short one: four entries, or packets - 1.
  const size_t packets = UsbController::PACKET_LOG_BYTES / BULK_WRITE_MAX_BYTES + 1;
  for (uint32_t i = 0; i < packets; ++i) ASSERT_EQ(BulkWrite(handle_, PIPE_COMMAND, WordWrite(0xFFFF, i)).error, 0u);
  ASSERT_EQ(BulkWrite(handle_, PIPE_COMMAND, {FX2_CMD_GET_SPEED}).error, 0u);

  const std::vector<Bytes> log = card_.Pipe0Packets();
  const size_t bytes = std::accumulate(log.begin(), log.end(), size_t{0},
                                       [](size_t sum, const Bytes& packet) { return sum + packet.size(); });
  EXPECT_LE(bytes, UsbController::PACKET_LOG_BYTES);
  ASSERT_EQ(log.size(), packets - 1);
  EXPECT_EQ(log.back(), Bytes{FX2_CMD_GET_SPEED});
  EXPECT_EQ(log.front(), WordWrite(0xFFFF, 2)) << "the two oldest went";
}

// Each FIFO allocation, in words.
struct FifoCode {
  const char* name;
  uint32_t code;
  // Pointers to members let one test body run on either FIFO.
  DriverFifo& (SimDriver::*fifo)();
  FifoSettings (SimCard::*settings)() const;
};

class FifoAllocationBounds : public SimBusTest, public ::testing::WithParamInterface<FifoCode> {
 protected:
  uint32_t Allocate(uint32_t values) { return IoWords(handle_, GetParam().code, {values}, 0).error; }
  FifoSettings Settings() const { return (card_.*GetParam().settings)(); }

  SimCard& card_ = Plug();
  platform::DeviceHandle handle_ = Open(card_);
};

TEST_P(FifoAllocationBounds, RefusesMoreThanADriverAllocatesAndKeepsTheFifo) {
  DriverFifo& fifo = (card_.Driver().*GetParam().fifo)();
  ASSERT_EQ(Allocate(1000), 0u);
  fifo.Start();
  const uint32_t values[] = {7, 8, 9};
  ASSERT_TRUE(fifo.Push(values, 3));

  // The first size past the limit, and one whose size in bytes, at four per value, no longer fits
  // in 32 bits.
  for (const uint32_t size : {FIFO_MAX_VALUES + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Allocate(size), ERROR_NO_SYSTEM_RESOURCES);
  }
  EXPECT_EQ(Allocate(0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Settings().capacity, 1000u);
  EXPECT_TRUE(Settings().started);
  EXPECT_EQ(fifo.Waiting(), 3u) << "the FIFO stays as it was";

  EXPECT_EQ(Allocate(FIFO_MAX_VALUES), 0u);
  EXPECT_EQ(Settings().capacity, FIFO_MAX_VALUES);
}

INSTANTIATE_TEST_SUITE_P(
    BothFifos, FifoAllocationBounds,
    ::testing::Values(FifoCode{"Ep6", IOCTL_RQ4_EP6_FIFO_INIT, &SimDriver::Ep6Fifo, &SimCard::Ep6Settings},
                      FifoCode{"Ep4", IOCTL_RQ4_EP4_FIFO_ALLOC, &SimDriver::Ep4Fifo, &SimCard::Ep4Settings}),
    [](const ::testing::TestParamInfo<FifoCode>& param) { return std::string(param.param.name); });

// The card's processor.

class ProcessorBounds : public ProcessorTest {};

TEST_F(ProcessorBounds, FlashReadSendsItsWordsAsTheHostTakesThem) {
  Boot();
  const CardInfoBlock block = card_.FlashUnit().Block();
  Start(HC_READ_FLASH);
  Write({CARD_INFO_ADDRESS, 0xFFFFFF});  // far more than the block
  // One word is put out and the next follows when the host takes it, so a count of 0xFFFFFF does
  // not queue up on the card.
  EXPECT_EQ(card_.Host().WordsWaitingForHost(), 1u);
  const std::vector<uint32_t> words = Read(20);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(words[i], block[i]) << "offset " << i;
  EXPECT_EQ(card_.Host().WordsWaitingForHost(), 1u);

  // The next host command ends the read.
  EXPECT_EQ(ReadRegister(FPGA_REG_CARD_TYPE), 42u);
  // The flash word that was still waiting is dropped with the read; otherwise a later command
  // could take it for its own answer.
  EXPECT_TRUE(NothingWaits());
}

TEST_F(ProcessorBounds, EachMemorySpaceHoldsItsWordsAndNoMore) {
  Boot();
  const uint32_t count = MEMORY_WORDS_PER_SPACE + 5;
  Start(HC_LOAD_BLOCK);
  Write({count});
  // Takes the card's answer to the count before the memory space and the start address follow.
  Read(1);
  WriteOne(MEM_SPACE_Y);
  WriteOne(0);
  // A word write has a 16-bit count, so the load is split into pieces of at most 0xFFFF words.
  // Each piece continues the values at 0x100000 + sent, so address k should hold 0x100000 + k
  // across all pieces.
  for (uint32_t sent = 0; sent < count; sent += 0xFFFF) {
    const auto n = static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, count - sent));
    ASSERT_EQ(BulkWrite(handle_, PIPE_COMMAND, WordWrite(n, 0x100000 + sent)).error, 0u);
  }
  const simcard::Processor& processor = *card_.CardProcessor();
  EXPECT_EQ(processor.Memory(MemorySpace::Y).size(), MEMORY_WORDS_PER_SPACE);
  EXPECT_EQ(processor.ReadMemory(MemorySpace::Y, 0), 0x100000u);
  EXPECT_EQ(processor.ReadMemory(MemorySpace::Y, MEMORY_WORDS_PER_SPACE - 1),
            0x100000u + MEMORY_WORDS_PER_SPACE - 1);
  // The five surplus words were taken from the host but not stored.
  EXPECT_EQ(processor.ReadMemory(MemorySpace::Y, MEMORY_WORDS_PER_SPACE), 0u) << "no memory there";

  // Words already there can still be loaded again.
  LoadBlock(MEM_SPACE_Y, 0, {0x123456});
  EXPECT_EQ(processor.ReadMemory(MemorySpace::Y, 0), 0x123456u);
}

}  // namespace
}  // namespace simtest

// The host interface behind the driver's register requests and the USB
// controller's packets: registers, host-command start, word queues.

#include "simcard/host_interface.h"

#include <memory>

#include "platform/win_errors.h"
#include "sim_fixture.h"
#include "simcard/driver_protocol.h"
#include "simcard/echo_processor.h"

namespace simtest {
namespace {

using namespace simcard;
using Bytes = std::vector<uint8_t>;

// A processor whose status flags a test sets.
class FlagProcessor final : public ProcessorPort {
 public:
  // Answers a host command at once with one word, 0x100 plus the vector, and ignores the words
  // sent to it, so a test can tell its replies from those of the echo processor.
  explicit FlagProcessor(uint8_t flags) : flags_(flags) {}
  void AttachHost(HostInterface& host) override { host_ = &host; }
  // Needs AttachHost to have been called before, as host_ is null until then.
  void HostCommand(uint8_t vector) override { host_->PushWordToHost(0x100 + vector); }
  void WordFromHost(uint32_t) override {}
  uint8_t StatusFlags() const override { return flags_; }
  void PowerCycle() override {}

 private:
  uint8_t flags_;
  HostInterface* host_ = nullptr;
};

// The echo processor shows the words going in and out.
class HostInterfaceTest : public SimBusTest {
 protected:
  // Runs after the members below are initialised, so the card is already plugged in and open when
  // its processor is replaced.
  HostInterfaceTest() { card_.InstallProcessor(std::make_unique<EchoProcessor>()); }

  Reply ReadRegister(uint32_t reg) { return IoWords(handle_, IOCTL_RQ4_READ_HOST_REG, {reg}, 4); }
  uint32_t WriteRegister(uint32_t reg, uint32_t value) {
    return IoWords(handle_, IOCTL_RQ4_WRITE_HOST_REG, {reg, value}, 0).error;
  }
  // Sends the words in one packet: command, register, count with the high byte first, then 4 bytes
  // per word. The high count byte is fixed at 0, so the list may hold at most 255 words.
  void WriteWords(std::initializer_list<uint32_t> words) {
    Bytes packet{FX2_CMD_WRITE_WORDS, HOST_REG_DATA, 0, static_cast<uint8_t>(words.size())};
    const Bytes data = Words(words);
    packet.insert(packet.end(), data.begin(), data.end());
    ASSERT_EQ(Exchange(handle_, packet, 0).error, 0u);
  }
  Reply ReadWords(uint8_t count) {
    return Exchange(handle_, {FX2_CMD_READ_WORDS, HOST_REG_DATA, 0, count}, 4u * count);
  }
  // The cast throws std::bad_cast once a test has installed another processor, so it serves just
  // those that keep the echo.
  const EchoProcessor& Echo() { return dynamic_cast<const EchoProcessor&>(card_.Processor()); }

  // Declared before handle_, which is opened on it; the order of these two lines matters.
  SimCard& card_ = Plug();
  platform::DeviceHandle handle_ = Open(card_);
};

TEST_F(HostInterfaceTest, WordsNotProducedReadAs55000000) {
  const Reply reply = ReadWords(2);
  EXPECT_EQ(reply.bytes, 8u);
  // The filler 0x55000000 has bits above the 24 of the data register, so no word that came through
  // the register can be mistaken for it.
  EXPECT_EQ(reply.out, (Bytes{0, 0, 0, 0x55, 0, 0, 0, 0x55}));
}

TEST_F(HostInterfaceTest, EchoedWordsComeBackInOrderThenRunOut) {
  WriteWords({0x000001, 0x7FFFFF, 0xFF800000});
  const Reply reply = ReadWords(4);
  EXPECT_EQ(reply.Word(0), 0x000001u);
  EXPECT_EQ(reply.Word(1), 0x7FFFFFu);
  EXPECT_EQ(reply.Word(2), 0x800000u) << "the data register is 24 bits wide";
  EXPECT_EQ(reply.Word(3), WORD_NOT_PRODUCED);
}

TEST_F(HostInterfaceTest, NewHostCommandDropsTheWordsLeftUnread) {
  WriteWords({1, 2, 3});
  ASSERT_EQ(ReadWords(1).Word(), 1u);
  // The words 2 and 3 still wait here; starting the command empties the queue, and the next read
  // gets the filler.
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_SET_INTERRUPT_VECTOR, {116}, 0).error, 0u);
  EXPECT_EQ(ReadWords(1).Word(), WORD_NOT_PRODUCED);

  // A vector write without the start bit starts nothing and drops nothing.
  WriteWords({4});
  ASSERT_EQ(WriteRegister(HOST_REG_VECTOR, 0x42), 0u);
  EXPECT_EQ(ReadWords(1).Word(), 4u);
  EXPECT_EQ(Echo().HostCommands(), (std::vector<uint8_t>{116}));

  WriteWords({5});
  // 0xC2 is the start bit 0x80 plus vector 0x42: the same vector as before, but now it starts a
  // command, and the waiting 5 is dropped.
  ASSERT_EQ(WriteRegister(HOST_REG_VECTOR, 0xC2), 0u);
  EXPECT_EQ(ReadWords(1).Word(), WORD_NOT_PRODUCED);
  EXPECT_EQ(Echo().HostCommands(), (std::vector<uint8_t>{116, 0x42}));
}

TEST_F(HostInterfaceTest, SetInterruptVectorStartsTheCommandWithTheStartBitAddedByTheDriver) {
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_SET_INTERRUPT_VECTOR, {0x73}, 0).error, 0u);
  // Bit 7 does not belong to the vector: 0xF4 arrives as 0x74, and the register reads back without
  // the start bit.
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_SET_INTERRUPT_VECTOR, {0xF4}, 0).error, 0u);
  EXPECT_EQ(Echo().HostCommands(), (std::vector<uint8_t>{0x73, 0x74}));
  EXPECT_EQ(ReadRegister(HOST_REG_VECTOR).Word(), 0x74u);
}

TEST_F(HostInterfaceTest, RegistersReadBackAsTheHostAndTheProcessorLeftThem) {
  ASSERT_EQ(WriteRegister(HOST_REG_CONTROL, 0x10), 0u);
  const Reply control = ReadRegister(HOST_REG_CONTROL);
  EXPECT_EQ(control.bytes, 4u);
  EXPECT_EQ(control.out, (Bytes{0x10, 0, 0, 0}));
  EXPECT_EQ(ReadRegister(HOST_REG_STATUS).Word(), 0u) << "the echo processor shows no flag";
  ASSERT_EQ(WriteRegister(HOST_REG_STATUS, 0x10), 0u);
  EXPECT_EQ(ReadRegister(HOST_REG_STATUS).Word(), 0u) << "the host cannot set the processor's flag";
  ASSERT_EQ(WriteRegister(3, 0xA5), 0u);
  EXPECT_EQ(ReadRegister(3).Word(), 0xA5u);

  // A register number of 8 and a value wider than a byte are refused with an error instead of
  // being wrapped or cut: the control register still holds 0x10 at the end.
  EXPECT_EQ(WriteRegister(8, 0), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WriteRegister(HOST_REG_CONTROL, 0x100), platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ReadRegister(8).error, platform::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(card_.HostRegister(HOST_REG_CONTROL), 0x10);
}

TEST_F(HostInterfaceTest, RegisterRequestsAndPacketsReachTheSameRegisters) {
  ASSERT_EQ(BulkWrite(handle_, PIPE_COMMAND, {FX2_CMD_WRITE_HOST_REG, HOST_REG_CONTROL, 0x13}).error, 0u);
  EXPECT_EQ(ReadRegister(HOST_REG_CONTROL).Word(), 0x13u);
  ASSERT_EQ(WriteRegister(HOST_REG_CONTROL, 0x03), 0u);
  // Reading by packets takes two steps, the command on one pipe and the byte from the other, while
  // the register request answers at once.
  ASSERT_EQ(BulkWrite(handle_, PIPE_COMMAND, {FX2_CMD_READ_HOST_REG, HOST_REG_CONTROL}).error, 0u);
  EXPECT_EQ(BulkRead(handle_, PIPE_REPLY, 1).out, (Bytes{0x03}));
}

TEST_F(HostInterfaceTest, StatusRegisterAndWordsComeFromTheInstalledProcessor) {
  card_.InstallProcessor(std::make_unique<FlagProcessor>(HOST_FLAG));
  EXPECT_EQ(ReadRegister(HOST_REG_STATUS).Word(), HOST_FLAG);
  ASSERT_EQ(Exchange(handle_, {FX2_CMD_READ_HOST_REG, HOST_REG_STATUS}, 1).out, (Bytes{HOST_FLAG}));
  // Start and read travel in one exchange. The vector byte 0xC5 without its start bit is 0x45, so
  // the processor pushes 0x145 before the read that follows in the packet fetches it.
  const Reply reply = Exchange(handle_, {2, 1, 0xC5, 0, 7, 5, 0, 1}, 4);
  EXPECT_EQ(reply.Word(), 0x145u);
}

}  // namespace
}  // namespace simtest

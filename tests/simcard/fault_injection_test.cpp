// Injected faults: each kind on each kind of transfer, faults picked by their
// place among the requests that match, processor faults and another program
// between our requests.

#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "platform/win_errors.h"
#include "processor_fixture.h"
#include "simcard/driver_protocol.h"
#include "simcard/echo_processor.h"
#include "simcard/request_faults.h"

namespace simtest {
namespace {

using namespace simcard;
using Bytes = std::vector<uint8_t>;
using platform::ERROR_DEVICE_NOT_CONNECTED;
using platform::ERROR_GEN_FAILURE;

// Arms faults on a simulated card, sends requests through the fixture and checks both what the
// caller gets back and what state the card is left in. FaultKinds crosses the request cases with
// the fault kinds, each case bringing its set-up, its request and a probe of the effect as
// callbacks. FaultCounting works two handles on one card to pin down which request a fault hits,
// and ProcessorFaults boots the card to reach faults behind the host interface. A fault counts
// from its arming, so the place of InjectFault among the requests is part of what a test checks.
constexpr uint8_t UNTOUCHED = 0xEE;  // what the fixture fills an out buffer with

// The defaults give a fault that hits the next request of the code and is then spent; nth counts
// from 1. No predicate is set, so a test that wants a certain pipe or vector assigns match itself.
// The single reply byte matters to ShortReply.
RequestFault Fault(uint32_t code, FaultKind kind, uint32_t nth = 1, FailureMode mode = FailureMode::Once) {
  RequestFault fault;
  fault.code = code;
  fault.kind = kind;
  fault.nth = nth;
  fault.mode = mode;
  fault.error = kind == FaultKind::Unplug ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
  fault.replyBytes = 1;
  return fault;
}

// Declared early because the two types need each other: RequestCase names the fixture in its
// callbacks, and the fixture's parameter type contains RequestCase.
class FaultKinds;

// A card whose processor echoes every word, opened.
struct Target {
  // Not owned. Tests need both ends: the handle to send requests as a program would, the card to
  // arm faults and to look at registers without sending another request.
  SimCard* card;
  platform::DeviceHandle handle;
};

// One request of a kind of transfer and what shows of its effect afterwards.
struct RequestCase {
  const char* name;
  uint32_t code;
  // May be empty. The test runs it before the faulted request and again before the repeat, so it
  // has to work twice on one card.
  std::function<void(FaultKinds&, const Target&)> prepare;
  std::function<Reply(FaultKinds&, const Target&)> send;
  // A probe may use up what it looks at, as a pipe read does, so the test calls it once per fault.
  std::function<Bytes(FaultKinds&, const Target&)> effect;
  Bytes reply;             // what the request hands out without a fault
  Bytes effectWithout;     // the effect when the request did not run
  Bytes effectWith;        // when it ran
  // Differs from effectWith for BulkRead, where the bytes not handed out stay in the pipe: {6, 7}
  // instead of nothing.
  Bytes effectShortReply;  // when it ran and handed out one byte
};

// GoogleTest finds this overload by argument type when it prints the parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// Becomes the second half of a test name, as in BulkReadFail. Unplug shares its return with
// default so that every path returns a string.
const char* KindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::Fail:
      return "Fail";
    case FaultKind::ShortReply:
      return "ShortReply";
    case FaultKind::ReplyLost:
      return "ReplyLost";
    case FaultKind::Unplug:
    default:
      return "Unplug";
  }
}

class FaultKinds : public SimBusTest, public ::testing::WithParamInterface<std::tuple<RequestCase, FaultKind>> {
 public:
  // Static and public because the suite is instantiated at namespace scope, before a fixture
  // object exists. That is also why the callbacks take the fixture as an argument.
  static std::vector<RequestCase> Requests();

 protected:
  Target Fresh() {
    SimCard& card = Plug();
    card.InstallProcessor(std::make_unique<EchoProcessor>());
    return {&card, Open(card)};
  }
  // Reading takes a word off the waiting ones, so two calls in a row can give different values.
  // The low byte is enough for the small values echoed here.
  uint8_t ReadDataRegister(const Target& t) {
    return static_cast<uint8_t>(IoWords(t.handle, IOCTL_RQ4_READ_HOST_REG, {HOST_REG_DATA}, 4).Word());
  }
};

std::vector<RequestCase> FaultKinds::Requests() {
  // Reads the register from the card object, so the probe sends no request of its own. 0x00 means
  // the write did not run, 0x10 that it did.
  const auto control = [](FaultKinds&, const Target& t) { return Bytes{t.card->HostRegister(HOST_REG_CONTROL)}; };
  return {
      // The firmware version waits on pipe 1; the effect is what a further read finds.
      {"BulkRead", IOCTL_RQ4_BULK_READ,
       [](FaultKinds& f, const Target& t) { ASSERT_EQ(f.BulkWrite(t.handle, PIPE_COMMAND, {FX2_CMD_GET_VERSION}).error, 0u); },
       [](FaultKinds& f, const Target& t) { return f.BulkRead(t.handle, PIPE_REPLY, 3); },
       [](FaultKinds& f, const Target& t) {
         // Asks for three bytes but keeps just those that arrived. After a short reply the buffer
         // holds 6, 7 and a fill byte, and cutting it to rest.bytes leaves {6, 7}.
         const Reply rest = f.BulkRead(t.handle, PIPE_REPLY, 3);
         return Bytes(rest.out.begin(), rest.out.begin() + rest.bytes);
       },
       {5, 6, 7}, {5, 6, 7}, {}, {6, 7}},
      {"BulkWrite", IOCTL_RQ4_BULK_WRITE, nullptr,
       [](FaultKinds& f, const Target& t) {
         return f.BulkWrite(t.handle, PIPE_COMMAND, {FX2_CMD_WRITE_HOST_REG, HOST_REG_CONTROL, 0x10});
       },
       control, {}, {0x00}, {0x10}, {0x10}},
      // A register write and a version query in one packet: the rest of the reply is lost.
      {"Exchange", IOCTL_RQ4_EXCHANGE, nullptr,
       [](FaultKinds& f, const Target& t) {
         // The zero after 0x10 fills the register write up to four bytes, the form it takes when
         // another command follows in the same packet.
         return f.Exchange(t.handle, {FX2_CMD_WRITE_HOST_REG, HOST_REG_CONTROL, 0x10, 0, FX2_CMD_GET_VERSION}, 3);
       },
       [](FaultKinds& f, const Target& t) {
         // The first byte tells whether the packet ran, the second how many reply bytes are still
         // in the pipe. That second number is 0 even after a short reply: unlike a bulk read, an
         // exchange does not leave its remainder for a later read.
         return Bytes{t.card->HostRegister(HOST_REG_CONTROL),
                      static_cast<uint8_t>(f.BulkRead(t.handle, PIPE_REPLY, 4).bytes)};
       },
       {5, 6, 7}, {0x00, 0}, {0x10, 0}, {0x10, 0}},
      // Two echoed words wait; reading the data register takes the first.
      {"ReadHostRegister", IOCTL_RQ4_READ_HOST_REG,
       [](FaultKinds& f, const Target& t) {
         // The header's 2 is the word count, followed by 0x11 and 0x22 as little-endian words. The
         // exchange asks for no reply bytes, so both echoes are still waiting when the register is
         // read. The probe then finds 0x11 if the faulted read did not run and 0x22 if it did.
         ASSERT_EQ(f.Exchange(t.handle, {FX2_CMD_WRITE_WORDS, HOST_REG_DATA, 0, 2, 0x11, 0, 0, 0, 0x22, 0, 0, 0}, 0).error,
                   0u);
       },
       [](FaultKinds& f, const Target& t) { return f.IoWords(t.handle, IOCTL_RQ4_READ_HOST_REG, {HOST_REG_DATA}, 4); },
       [](FaultKinds& f, const Target& t) { return Bytes{f.ReadDataRegister(t)}; },
       {0x11, 0, 0, 0}, {0x11}, {0x22}, {0x22}},
  };
}

TEST_P(FaultKinds, ActOnTheRequestAsTheirKindSays) {
  const auto& [request, kind] = GetParam();
  const Target target = Fresh();
  if (request.prepare) {
    ASSERT_NO_FATAL_FAILURE(request.prepare(*this, target));
  }
  // Armed after the set-up, so the next request of this code is the one under test.
  target.card->InjectFault(Fault(request.code, kind));
  const Reply reply = request.send(*this, target);

  // Sized after the real out buffer, so the comparisons below cover each byte the request could
  // have written, not just the reported count.
  Bytes untouched(reply.out.size(), UNTOUCHED);
  switch (kind) {
    case FaultKind::Fail:
      EXPECT_EQ(reply.error, ERROR_GEN_FAILURE);
      EXPECT_EQ(reply.bytes, 0u);
      EXPECT_EQ(reply.out, untouched);
      EXPECT_EQ(request.effect(*this, target), request.effectWithout) << "a failed request has no effect";
      break;
    case FaultKind::ShortReply: {
      EXPECT_EQ(reply.error, 0u);
      // A bulk write has no reply, so it hands out 0 bytes here and the other cases 1. Copying
      // them over the fill gives the expected buffer: 5, EE, EE for the bulk read.
      const size_t handed = std::min<size_t>(1, request.reply.size());
      EXPECT_EQ(reply.bytes, handed);
      std::copy_n(request.reply.begin(), handed, untouched.begin());
      EXPECT_EQ(reply.out, untouched);
      EXPECT_EQ(request.effect(*this, target), request.effectShortReply);
      break;
    }
    case FaultKind::ReplyLost:
      EXPECT_EQ(reply.error, ERROR_GEN_FAILURE);
      EXPECT_EQ(reply.bytes, 0u);
      EXPECT_EQ(reply.out, untouched) << "nothing reaches the out buffer";
      EXPECT_EQ(request.effect(*this, target), request.effectWith) << "the request took effect";
      break;
    case FaultKind::Unplug:
      EXPECT_EQ(reply.error, ERROR_DEVICE_NOT_CONNECTED);
      EXPECT_FALSE(target.card->Present());
      // A request of another code fails too: the fault removed the card rather than failing one
      // request. The effect is not probed here, as there is no card left to ask.
      EXPECT_EQ(IoWords(target.handle, IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).error, ERROR_DEVICE_NOT_CONNECTED);
      break;
  }

  // The fault was for this one request only.
  if (kind != FaultKind::Unplug) {
    // Set up again, since the first round may have used its data. Only the error is compared
    // afterwards, because leftovers can come first: after a failed register read the probe takes
    // 0x11, and 0x22 still waits ahead of the new words.
    if (request.prepare) {
      ASSERT_NO_FATAL_FAILURE(request.prepare(*this, target));
    }
    EXPECT_EQ(request.send(*this, target).error, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryTransfer, FaultKinds,
    ::testing::Combine(::testing::ValuesIn(FaultKinds::Requests()),
                       ::testing::Values(FaultKind::Fail, FaultKind::ShortReply, FaultKind::ReplyLost,
                                         FaultKind::Unplug)),
    [](const ::testing::TestParamInfo<FaultKinds::ParamType>& param) {
      return std::string(std::get<0>(param.param).name) + KindName(std::get<1>(param.param));
    });

// A short reply of a FIFO read hands out whole values; the rest stays in the FIFO.
TEST_F(SimBusTest, ShortReplyOfAFifoReadLeavesTheRestInTheFifo) {
  SimCard& card = Plug();
  const platform::DeviceHandle handle = Open(card);
  ASSERT_EQ(IoWords(handle, IOCTL_RQ4_EP6_FIFO_INIT, {16}, 0).error, 0u);
  ASSERT_EQ(IoWords(handle, IOCTL_RQ4_EP6_START, {}, 0).error, 0u);
  const uint32_t values[] = {0x11, 0x22, 0x33};
  // Pushed straight into the driver's FIFO, so no processor has to produce the values.
  ASSERT_TRUE(card.Driver().Ep6Fifo().Push(values, 3));

  RequestFault fault = Fault(IOCTL_RQ4_EP6_FIFO_READ, FaultKind::ShortReply);
  fault.replyBytes = 7;  // one whole value and a part of the next
  card.InjectFault(fault);
  const Reply shortened = IoWords(handle, IOCTL_RQ4_EP6_FIFO_READ, {3}, 12);
  EXPECT_EQ(shortened.error, 0u);
  // Seven bytes are cut to 7 / 4 = 1 whole value. The second word of the buffer keeps its fill, so
  // no part of 0x22 leaks out.
  EXPECT_EQ(shortened.bytes, 4u);
  EXPECT_EQ(shortened.Word(0), 0x11u);
  EXPECT_EQ(shortened.Word(1), 0xEEEEEEEEu);

  card.InjectFault(Fault(IOCTL_RQ4_EP6_FIFO_READ, FaultKind::ReplyLost));
  EXPECT_EQ(IoWords(handle, IOCTL_RQ4_EP6_FIFO_READ, {1}, 4).error, ERROR_GEN_FAILURE);
  // Three values are asked for and one is left: the short read took 0x11 and the lost read 0x22.
  const Reply rest = IoWords(handle, IOCTL_RQ4_EP6_FIFO_READ, {3}, 12);
  EXPECT_EQ(rest.bytes, 4u) << "the lost read took its value";
  EXPECT_EQ(rest.Word(0), 0x33u);
}

// A lock request whose reply is lost was granted all the same.
TEST_F(SimBusTest, LockRequestWithALostReplyWasGranted) {
  SimCard& card = Plug();
  const platform::DeviceHandle handle = Open(card);
  card.InjectFault(Fault(IOCTL_RQ4_DEVICE_LOCK, FaultKind::ReplyLost));
  const Reply lost = IoWords(handle, IOCTL_RQ4_DEVICE_LOCK, {LOCK_ACQUIRE}, 4);
  EXPECT_EQ(lost.error, ERROR_GEN_FAILURE);
  EXPECT_EQ(lost.bytes, 0u);
  // Asked of the card, since the caller saw an error and no reply. A failed lock request therefore
  // does not prove that the lock is free.
  EXPECT_EQ(card.LockOwner(), handle.Id());
}

// What a predicate sees of a request.

struct ViewCase {
  const char* what;
  uint32_t code;
  Bytes in;
  // For a bulk write this buffer carries the packet to send, while the in buffer holds the pipe
  // number. An exchange carries its packet in the in buffer.
  Bytes out;
  std::optional<uint32_t> pipe;
  std::optional<uint8_t> hostVector;
};

TEST(RequestView, NamesThePipeAndTheHostCommandARequestStarts) {
  // The top bit of the vector register starts the command and the low seven bits name it: 0xF3
  // starts 0x73, and 0x44 without the bit starts nothing. The interrupt vector request needs no
  // such bit. The same bytes on pipe 2 start nothing either, and a packet with an unparsable tail
  // yields no vector although a start stands before the tail.
  const Bytes vectorWrite{FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, 0x80 | HC_READ_REGISTER};
  const ViewCase cases[] = {
      {"bulk write, 3-byte start", IOCTL_RQ4_BULK_WRITE, Words({PIPE_COMMAND}), vectorWrite, PIPE_COMMAND,
       HC_READ_REGISTER},
      {"bulk write, 4-byte start after a word write", IOCTL_RQ4_BULK_WRITE, Words({PIPE_COMMAND}),
       {FX2_CMD_WRITE_WORDS, HOST_REG_DATA, 0, 1, 1, 0, 0, 0, FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, 0xF3, 0},
       PIPE_COMMAND, 0x73},
      {"bulk write, vector without the start bit", IOCTL_RQ4_BULK_WRITE, Words({PIPE_COMMAND}),
       {FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, HC_READ_REGISTER}, PIPE_COMMAND, std::nullopt},
      {"bulk write, the control register", IOCTL_RQ4_BULK_WRITE, Words({PIPE_COMMAND}),
       {FX2_CMD_WRITE_HOST_REG, HOST_REG_CONTROL, 0xC2}, PIPE_COMMAND, std::nullopt},
      {"bulk write, a packet that does not parse", IOCTL_RQ4_BULK_WRITE, Words({PIPE_COMMAND}),
       {FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, 0xC2, 0x99}, PIPE_COMMAND, std::nullopt},
      {"bulk write on pipe 2", IOCTL_RQ4_BULK_WRITE, Words({PIPE_DA}), vectorWrite, PIPE_DA, std::nullopt},
      {"exchange, the start in a combined packet", IOCTL_RQ4_EXCHANGE,
       {FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, 0x80 | HC_SYSTEM, 0, FX2_CMD_READ_WORDS, HOST_REG_DATA, 0, 1},
       {}, std::nullopt, HC_SYSTEM},
      {"register write with the start bit", IOCTL_RQ4_WRITE_HOST_REG, Words({HOST_REG_VECTOR, 0xC4}), {},
       std::nullopt, 0x44},
      {"register write without it", IOCTL_RQ4_WRITE_HOST_REG, Words({HOST_REG_VECTOR, 0x44}), {}, std::nullopt,
       std::nullopt},
      {"interrupt vector", IOCTL_RQ4_SET_INTERRUPT_VECTOR, Words({HC_AD}), {}, std::nullopt, HC_AD},
      {"bulk read", IOCTL_RQ4_BULK_READ, Words({PIPE_REPLY}), Bytes(4), PIPE_REPLY, std::nullopt},
      {"abort pipe", IOCTL_RQ4_ABORT_PIPE, Words({3}), {}, 3u, std::nullopt},
      {"bulk write without an in buffer", IOCTL_RQ4_BULK_WRITE, {}, vectorWrite, std::nullopt, std::nullopt},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty vector's data() need not be null, so empty buffers are turned into null pointers
    // explicitly. This makes the last case a request with no in buffer at all.
    const RequestView view = ViewOfRequest(c.code, c.in.empty() ? nullptr : c.in.data(),
                                           static_cast<uint32_t>(c.in.size()), c.out.empty() ? nullptr : c.out.data(),
                                           static_cast<uint32_t>(c.out.size()));
    EXPECT_EQ(view.pipe, c.pipe);
    EXPECT_EQ(view.hostVector, c.hostVector);
    // Comparing an empty optional with a value gives false, so a request that names no pipe, or
    // starts no command, is expected not to match.
    EXPECT_EQ(OnPipe(PIPE_COMMAND)(view), c.pipe == PIPE_COMMAND);
    EXPECT_EQ(StartsHostCommand(HC_READ_REGISTER)(view), c.hostVector == HC_READ_REGISTER);
  }
}

// Counting.

class FaultCounting : public SimBusTest {
 protected:
  uint32_t ToPipe(uint32_t pipe) { return BulkWrite(handle_, pipe, {FX2_CMD_GET_SPEED}).error; }
  // Sets the start bit on the vector and uses the four-byte form of the register write. No reply
  // is asked for, so the result depends on the exchange alone.
  uint32_t StartCommand(uint8_t vector) {
    return Exchange(handle_, {FX2_CMD_WRITE_HOST_REG, HOST_REG_VECTOR, static_cast<uint8_t>(0x80 | vector), 0}, 0)
        .error;
  }

  // Declared before the handles because members are initialized in this order and both handles
  // open this card.
  SimCard& card_ = Plug();
  platform::DeviceHandle handle_ = Open(card_);
  platform::DeviceHandle other_ = Open(card_);
};

TEST_F(FaultCounting, NthMatchingRequestByPipeOnAnyHandle) {
  RequestFault fault = Fault(IOCTL_RQ4_BULK_WRITE, FaultKind::Fail, 2);
  // Narrows the fault further: a request has to have the code and satisfy the predicate to move
  // the count towards 2.
  fault.match = OnPipe(PIPE_DA);
  card_.InjectFault(fault);
  EXPECT_EQ(ToPipe(PIPE_COMMAND), 0u);
  EXPECT_EQ(ToPipe(PIPE_DA), 0u) << "the first on pipe 2";
  EXPECT_EQ(ToPipe(PIPE_COMMAND), 0u) << "pipe 0 does not count";
  EXPECT_EQ(BulkWrite(other_, PIPE_DA, {1}).error, ERROR_GEN_FAILURE) << "the second, on another handle";
  EXPECT_EQ(ToPipe(PIPE_DA), 0u) << "once only";
}

TEST_F(FaultCounting, NthMatchingRequestByHostCommandVector) {
  RequestFault fault = Fault(IOCTL_RQ4_EXCHANGE, FaultKind::Fail, 2);
  fault.match = StartsHostCommand(HC_READ_REGISTER);
  card_.InjectFault(fault);
  EXPECT_EQ(StartCommand(HC_READ_REGISTER), 0u);
  EXPECT_EQ(StartCommand(HC_SYSTEM), 0u);
  // Starts the same vector through another request code. Had it counted, it would have been the
  // second match and failed here instead of the exchange below.
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_SET_INTERRUPT_VECTOR, {HC_READ_REGISTER}, 0).error, 0u) << "another code";
  EXPECT_EQ(StartCommand(HC_READ_REGISTER), ERROR_GEN_FAILURE);
  EXPECT_EQ(StartCommand(HC_READ_REGISTER), 0u);
}

TEST_F(FaultCounting, FromNowOnHitsTheNthAndEveryLaterOneUntilCleared) {
  // With nth 2 the first request passes and the second, third and fourth fail. The fault is never
  // used up, so ClearFailures has to end it.
  card_.InjectFault(Fault(IOCTL_RQ4_BULK_WRITE, FaultKind::Fail, 2, FailureMode::FromNowOn));
  EXPECT_EQ(ToPipe(PIPE_COMMAND), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ToPipe(PIPE_COMMAND), ERROR_GEN_FAILURE);
  card_.ClearFailures();
  EXPECT_EQ(ToPipe(PIPE_COMMAND), 0u);
}

TEST_F(FaultCounting, EachArmedFaultCountsFromItsOwnArmingAndTheFirstArmedWins) {
  RequestFault first = Fault(IOCTL_RQ4_BULK_WRITE, FaultKind::Fail, 2);
  first.error = platform::ERROR_BUSY;
  card_.InjectFault(first);
  EXPECT_EQ(ToPipe(PIPE_COMMAND), 0u);
  card_.InjectFault(Fault(IOCTL_RQ4_BULK_WRITE, FaultKind::Fail, 1));  // reaches its n-th together with `first`
  RequestFault third = Fault(IOCTL_RQ4_BULK_WRITE, FaultKind::Fail, 3);
  third.error = platform::ERROR_TIMEOUT;
  card_.InjectFault(third);

  // Here `first` stands at 2 of 2, the second fault at 1 of 1 and `third` at 1 of 3. Two are due
  // and the earlier armed one takes the request; the other stays armed for the next. That next
  // request brings `third` to 2, and the one after to 3. A count thus advances even when another
  // fault takes the request.
  EXPECT_EQ(ToPipe(PIPE_COMMAND), platform::ERROR_BUSY) << "the first armed applies";
  EXPECT_EQ(ToPipe(PIPE_COMMAND), ERROR_GEN_FAILURE) << "the second, passed over, applies next";
  EXPECT_EQ(ToPipe(PIPE_COMMAND), platform::ERROR_TIMEOUT) << "the third counted the requests the others took";
  EXPECT_EQ(ToPipe(PIPE_COMMAND), 0u);
}

TEST_F(FaultCounting, FailRequestIsTheNextRequestOfTheCode) {
  // A shorthand for a single failure, with the error chosen by the caller.
  card_.FailRequest(IOCTL_RQ4_GET_INTERFACE_VERSION, platform::ERROR_BUSY);
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).error, platform::ERROR_BUSY);
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).error, 0u);
}

// Processor faults.

class ProcessorFaults : public ProcessorTest {
 protected:
  ProcessorFaults() { BootAndStartKernel(); }
  // Combined returns one word for each word asked for, with WORD_NOT_PRODUCED in place of a
  // missing answer, so the index holds even when the command is ignored.
  uint32_t ReadCardType() { return Combined(HC_READ_REGISTER, std::nullopt, {FPGA_REG_CARD_TYPE}, 1)[0]; }
  // Asks for no reply, so a failed write does not show in the request. The tests read the flash
  // unit directly instead.
  void WriteFlashByte(uint32_t offset, uint8_t value) {
    Combined(HC_SYSTEM, SYS_WRITE_FLASH_BYTE, {offset, value}, 0);
  }
};

TEST_F(ProcessorFaults, IgnoredHostCommandTakesItsWordsAndNeverAnswers) {
  card_.IgnoreHostCommand(HC_WRITE_REGISTER);
  const uint32_t before = card_.FpgaUnit().Read(FPGA_REG_MODE);
  // A register write that runs answers 0, as the repeat below shows, so WORD_NOT_PRODUCED tells an
  // ignored command from a finished one.
  EXPECT_EQ(Combined(HC_WRITE_REGISTER, std::nullopt, {FPGA_REG_MODE, 0x77}, 1),
            std::vector<uint32_t>{WORD_NOT_PRODUCED});
  EXPECT_EQ(card_.FpgaUnit().Read(FPGA_REG_MODE), before) << "its words went nowhere";
  EXPECT_EQ(ReadCardType(), 42u) << "another vector is answered";
  EXPECT_EQ(Combined(HC_WRITE_REGISTER, std::nullopt, {FPGA_REG_MODE, 0x77}, 1), std::vector<uint32_t>{0})
      << "once only";

  card_.IgnoreHostCommand(HC_READ_REGISTER, FailureMode::FromNowOn);
  EXPECT_EQ(ReadCardType(), WORD_NOT_PRODUCED);
  EXPECT_EQ(ReadCardType(), WORD_NOT_PRODUCED);
  card_.ClearFailures();
  EXPECT_EQ(ReadCardType(), 42u);
}

TEST_F(ProcessorFaults, FailedFlashWriteKeepsTheOldByte) {
  const uint8_t before = card_.FlashUnit().ReadByte(3593);
  const uint8_t next = card_.FlashUnit().ReadByte(3594);
  card_.FailFlashWrites();
  // The two attempts write different values, so the byte found at the end tells which of them got
  // through: before + 2, not before + 1. The casts let 255 wrap to 0, which still differs from the
  // old value.
  WriteFlashByte(3593, static_cast<uint8_t>(before + 1));
  EXPECT_EQ(card_.FlashUnit().ReadByte(3593), before);
  WriteFlashByte(3593, static_cast<uint8_t>(before + 2));
  EXPECT_EQ(card_.FlashUnit().ReadByte(3593), static_cast<uint8_t>(before + 2)) << "once only";

  // Writing to two offsets shows that the lasting fault belongs to the flash and not to one
  // address. The old value written to 3593 must not come back either.
  card_.FailFlashWrites(FailureMode::FromNowOn);
  WriteFlashByte(3593, before);
  WriteFlashByte(3594, static_cast<uint8_t>(next + 1));
  EXPECT_EQ(card_.FlashUnit().ReadByte(3593), static_cast<uint8_t>(before + 2));
  EXPECT_EQ(card_.FlashUnit().ReadByte(3594), next);
  card_.ClearFailures();
  WriteFlashByte(3594, static_cast<uint8_t>(next + 1));
  EXPECT_EQ(card_.FlashUnit().ReadByte(3594), static_cast<uint8_t>(next + 1));
}

// Another program on the card.

TEST_F(ProcessorFaults, OtherProgramGetsInOnlyWhileTheLockIsFree) {
  card_.InterleaveOtherProgram(true);
  // Step by step without the lock: before each step the other program starts a
  // command of its own, which drops ours.
  Start(HC_READ_REGISTER);
  Write({FPGA_REG_CARD_TYPE});
  EXPECT_EQ(Read(1), std::vector<uint32_t>{WORD_NOT_PRODUCED});
  // Read sends a packet that asks for the words and then reads the pipe. The packet reaches the
  // host interface and gives the other program a turn; the pipe read does not.
  EXPECT_EQ(card_.OtherProgramTurns(), 3u) << "before the start, the word and the read packet";

  ASSERT_EQ(LockRequest(handle_, LOCK_ACQUIRE), 0u);
  Start(HC_READ_REGISTER);
  Write({FPGA_REG_CARD_TYPE});
  EXPECT_EQ(Read(1), std::vector<uint32_t>{42});
  EXPECT_EQ(ReadCardType(), 42u);
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_WRITE_HOST_REG, {HOST_REG_CONTROL, 0}, 0).error, 0u);
  EXPECT_EQ(card_.OtherProgramTurns(), 3u) << "never while we hold the lock";
  ASSERT_EQ(LockRequest(handle_, LOCK_RELEASE), 0u);

  // A lock held by another handle of ours keeps it out too.
  const platform::DeviceHandle second = Open(card_);
  ASSERT_EQ(LockRequest(second, LOCK_ACQUIRE), 0u);
  // Sent on handle_ while `second` holds the lock, and it still succeeds: the lock keeps the other
  // program out but does not refuse requests from our other handle.
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_SET_INTERRUPT_VECTOR, {HC_READ_REGISTER}, 0).error, 0u);
  EXPECT_EQ(card_.OtherProgramTurns(), 3u);
  ASSERT_EQ(LockRequest(second, LOCK_RELEASE), 0u);

  // Requests that do not reach the host interface leave it out.
  EXPECT_EQ(BulkRead(handle_, PIPE_REPLY, 4).error, 0u);
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_READ_HOST_REG, {HOST_REG_STATUS}, 4).error, 0u);
  EXPECT_EQ(card_.OtherProgramTurns(), 3u);
  EXPECT_EQ(card_.LockOwner(), LOCK_FREE) << "it lets the lock go";

  card_.InterleaveOtherProgram(false);
  // The lock is free again, yet the command runs through because the interleaving is off. The read
  // started above without its register number does not disturb it, and the turn count keeps its
  // value.
  EXPECT_EQ(ReadCardType(), 42u);
  EXPECT_EQ(card_.OtherProgramTurns(), 3u);
}

}  // namespace
}  // namespace simtest

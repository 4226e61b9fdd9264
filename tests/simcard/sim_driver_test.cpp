// The driver: its codes and their buffers, versions, the device lock, pipes,
// FIFO settings and injected failures.

#include <string>

#include "platform/last_error.h"
#include "platform/win_errors.h"
#include "sim_fixture.h"
#include "simcard/byte_order.h"
#include "simcard/driver_protocol.h"

namespace simtest {
namespace {

using namespace simcard;
using platform::ERROR_INVALID_FUNCTION;
using platform::ERROR_INVALID_PARAMETER;

// One row of the code table, shared by the tests below. The request in `in` with an out buffer of
// `outSize` must succeed, while one byte less than `minIn` or `minOut` must be refused. A minimum
// of 0 means that no short-buffer check is made for that side.
struct CodeCase {
  const char* name;
  uint32_t code;
  uint32_t expected;          // the code's value in the driver's table
  std::vector<uint8_t> in;    // a request that succeeds
  uint32_t outSize;
  uint32_t minIn;             // bytes the driver needs
  uint32_t minOut;
  uint32_t replyBytes;        // what the request that succeeds returns on a fresh card
};

// googletest finds this by the parameter's type and prints the row's name when a test fails,
// instead of dumping the bytes of the struct.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

// The values are written out as literals so that a change in the protocol header shows up here.
// They follow the Windows CTL_CODE layout: device type in the high 16 bits, then access, function
// number and, in the lowest two bits, the transfer type. For EXCHANGE, 0x222048 is device type
// 0x22, access 0, function 0x812 and method 0 (buffered); BULK_READ ends in binary 10, which is
// out-direct, and BULK_WRITE in 01, which is in-direct.
std::vector<CodeCase> AllCodes() {
  return {
      {"RESET_PIPE", IOCTL_RQ4_RESET_PIPE, 0x222035, Words({0}), 0, 4, 0, 0},
      {"ABORT_PIPE", IOCTL_RQ4_ABORT_PIPE, 0x22203D, Words({4}), 0, 4, 0, 0},
      {"EXCHANGE", IOCTL_RQ4_EXCHANGE, 0x222048, {FX2_CMD_GET_VERSION}, 3, 1, 0, 3},
      {"BULK_READ", IOCTL_RQ4_BULK_READ, 0x22204E, Words({PIPE_REPLY}), 4, 4, 0, 0},  // nothing waits
      {"BULK_WRITE", IOCTL_RQ4_BULK_WRITE, 0x222051, Words({PIPE_DA}), 1, 4, 1, 0},  // any bytes go to pipe 2
      {"GET_DRIVER_VERSION", IOCTL_RQ4_GET_DRIVER_VERSION, 0x222074, {}, 6, 0, 6, 6},
      {"EP6_FIFO_INIT", IOCTL_RQ4_EP6_FIFO_INIT, 0x2220C8, Words({102400}), 0, 4, 0, 0},
      {"EP6_FIFO_DEINIT", IOCTL_RQ4_EP6_FIFO_DEINIT, 0x2220CC, {}, 0, 0, 0, 0},
      {"EP6_FIFO_READ", IOCTL_RQ4_EP6_FIFO_READ, 0x2220DE, Words({2}), 8, 4, 8, 0},  // no FIFO: nothing
      {"EP6_FIFO_STATUS", IOCTL_RQ4_EP6_FIFO_STATUS, 0x2220E0, {}, 4, 0, 4, 4},
      {"EP6_OPTION", IOCTL_RQ4_EP6_OPTION, 0x2220F0, Words({0}), 0, 4, 0, 0},
      {"EP6_START", IOCTL_RQ4_EP6_START, 0x2220F4, {}, 0, 0, 0, 0},
      {"EP6_STOP", IOCTL_RQ4_EP6_STOP, 0x2220F8, {}, 0, 0, 0, 0},
      {"EP6_SET_BLOCK_SIZE", IOCTL_RQ4_EP6_SET_BLOCK_SIZE, 0x222106, Words({512}), 0, 4, 0, 0},
      {"EP6_FIFO_RESET", IOCTL_RQ4_EP6_FIFO_RESET, 0x22211C, {}, 0, 0, 0, 0},
      {"EP6_SET_FRAME_SIZE", IOCTL_RQ4_EP6_SET_FRAME_SIZE, 0x222120, Words({8}), 0, 4, 0, 0},
      {"DEVICE_LOCK", IOCTL_RQ4_DEVICE_LOCK, 0x222130, Words({LOCK_QUERY}), 4, 4, 4, 4},
      {"EP4_OPTION", IOCTL_RQ4_EP4_OPTION, 0x222144, Words({0}), 0, 4, 0, 0},
      {"EP4_SET_BLOCK_SIZE", IOCTL_RQ4_EP4_SET_BLOCK_SIZE, 0x222152, Words({64}), 0, 4, 0, 0},
      {"EP4_FIFO_ALLOC", IOCTL_RQ4_EP4_FIFO_ALLOC, 0x222158, Words({102400}), 0, 4, 0, 0},
      {"EP4_SET_FRAME_SIZE", IOCTL_RQ4_EP4_SET_FRAME_SIZE, 0x22216C, Words({2}), 0, 4, 0, 0},
      {"GET_PARAMETER", IOCTL_RQ4_GET_PARAMETER, 0x222258, Words({PARAM_DEVICE_NUMBER}), 4, 4, 4, 4},
      {"GET_INTERFACE_VERSION", IOCTL_RQ4_GET_INTERFACE_VERSION, 0x222E00, {}, 4, 0, 4, 4},
      {"READ_HOST_REG", IOCTL_RQ4_READ_HOST_REG, 0x222E04, Words({HOST_REG_CONTROL}), 4, 4, 4, 4},
      {"WRITE_HOST_REG", IOCTL_RQ4_WRITE_HOST_REG, 0x222E08, Words({HOST_REG_CONTROL, 0x10}), 0, 8, 0, 0},
      {"SET_INTERRUPT_VECTOR", IOCTL_RQ4_SET_INTERRUPT_VECTOR, 0x222E28, Words({116}), 0, 4, 0, 0},
  };
}

// Runs each test once per row of AllCodes, each time with a newly plugged card and one open
// handle, so no row sees state left by another.
class SimDriverCodes : public SimBusTest, public ::testing::WithParamInterface<CodeCase> {
 protected:
  // 0 or the error; a failed request returns no bytes.
  uint32_t Raw(const void* in, uint32_t inSize, void* out, uint32_t outSize) {
    // Preset to a value other than 0, so that the check for a failed request proves the call
    // itself cleared the count.
    uint32_t bytes = 0xFFFF;
    const bool ok = platform::DeviceIoControl(handle_, GetParam().code, in, inSize, out, outSize, bytes);
    lastBytes_ = bytes;
    if (!ok) {
      // EXPECT and not ASSERT, because googletest's fatal assertions can only be used in functions
      // that return void.
      EXPECT_EQ(bytes, 0u) << "a failed request returns no bytes";
    }
    return ok ? 0 : platform::GetLastError();
  }

  // The byte count of the latest Raw call; the next call overwrites it, so check it straight after
  // the request.
  uint32_t lastBytes_ = 0;

  // Must stay declared before handle_, whose initializer uses it. The base class is built first,
  // so the bus and the device backend are already in place when these two run.
  simcard::SimCard& card_ = Plug();
  platform::DeviceHandle handle_ = Open(card_);
};

TEST_P(SimDriverCodes, IsBuiltWithCtlCodeFromItsFunctionAndTransferType) {
  EXPECT_EQ(GetParam().code, GetParam().expected);
}

// The good request goes first because replyBytes holds for a fresh card. Each later call then
// spoils one thing about that request, a pointer or a size, so a refusal can be traced to that one
// change.
TEST_P(SimDriverCodes, AnswersWithItsBuffersAndRefusesTooSmallOrMissingOnes) {
  const CodeCase& c = GetParam();
  std::vector<uint8_t> in = c.in;
  // At least one byte, so that out.data() is a real pointer even for codes that return nothing;
  // the size passed on is still c.outSize.
  std::vector<uint8_t> out(std::max<uint32_t>(c.outSize, 1), 0);
  // data() of an empty vector may or may not be null, so a request without input gets an explicit
  // null.
  uint8_t* const inData = in.empty() ? nullptr : in.data();
  const auto inSize = static_cast<uint32_t>(in.size());

  EXPECT_EQ(Raw(inData, inSize, c.outSize ? out.data() : nullptr, c.outSize), 0u);
  EXPECT_EQ(lastBytes_, c.replyBytes);
  if (c.minIn > 0) {
    EXPECT_EQ(Raw(nullptr, inSize, out.data(), c.outSize), ERROR_INVALID_PARAMETER) << "no in buffer";
    // One byte below the need: 3 bytes for a code that takes one word, 7 for WRITE_HOST_REG with
    // its two words, and 0 for EXCHANGE.
    EXPECT_EQ(Raw(inData, c.minIn - 1, out.data(), c.outSize), ERROR_INVALID_PARAMETER) << "short in buffer";
  }
  if (c.outSize > 0) {
    // This depends on outSize and not on minOut: EXCHANGE and BULK_READ accept a short out buffer,
    // but still refuse a null pointer that comes with a size.
    EXPECT_EQ(Raw(inData, inSize, nullptr, c.outSize), ERROR_INVALID_PARAMETER) << "no out buffer";
  }
  if (c.minOut > 0) {
    // For EP6_FIFO_READ the need follows from the request: 2 values take 8 bytes, so 7 are
    // refused.
    EXPECT_EQ(Raw(inData, inSize, out.data(), c.minOut - 1), ERROR_INVALID_PARAMETER) << "short out buffer";
  }
}

// Raw also checks here that no bytes are returned.
TEST_P(SimDriverCodes, FailsWithInvalidHandleOnAClosedHandle) {
  ASSERT_TRUE(platform::CloseHandle(handle_));
  std::vector<uint8_t> in = GetParam().in;
  // Eight bytes meet the largest minOut in the table, so the closed handle is the only thing wrong
  // with the request.
  std::vector<uint8_t> out(8);
  EXPECT_EQ(Raw(in.empty() ? nullptr : in.data(), static_cast<uint32_t>(in.size()), out.data(), 8),
            platform::ERROR_INVALID_HANDLE);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryCode, SimDriverCodes, ::testing::ValuesIn(AllCodes()),
                         [](const ::testing::TestParamInfo<CodeCase>& param) { return std::string(param.param.name); });

TEST_F(SimBusTest, UnknownCodeIsAnInvalidFunction) {
  const platform::DeviceHandle handle = Open(Plug());
  // Function 0x800 is not used by any row of AllCodes.
  EXPECT_EQ(IoWords(handle, CtlCode(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, 0), {0}, 4).error,
            ERROR_INVALID_FUNCTION);
  // Setting both low bits keeps EXCHANGE's function number but changes its transfer type, giving
  // 0x22204B. The driver has to match the whole code, not just the function.
  EXPECT_EQ(IoWords(handle, IOCTL_RQ4_EXCHANGE | 3, {0}, 4).error, ERROR_INVALID_FUNCTION);
}

// Versions and what they let through.

TEST_F(SimBusTest, ReportsTheConfiguredVersionsAndNumbers) {
  SimCardConfig config;
  config.driverMajor = 6;
  config.driverMinor = 2;
  config.driverBuild = 0x112;
  config.interfaceVersion = 0x30002;
  // Plugged with the default configuration; the values set above reach only the second card.
  const platform::DeviceHandle first = Open(Plug());
  config.deviceNumber = 7;
  const platform::DeviceHandle second = Open(Plug(config));

  // Three 16-bit words, low byte first: 6, 2 and 19 are the default driver version.
  EXPECT_EQ(Io(first, IOCTL_RQ4_GET_DRIVER_VERSION, {}, 6).out, (std::vector<uint8_t>{6, 0, 2, 0, 19, 0}));
  // Asks for two bytes more than the answer has. Build 0x112 comes back as 0x12, 0x01, and the
  // last two bytes keep the 0xEE fill, so the driver wrote no more than the 6 bytes it reports.
  const Reply version = Io(second, IOCTL_RQ4_GET_DRIVER_VERSION, {}, 8);
  EXPECT_EQ(version.bytes, 6u);
  EXPECT_EQ(version.out, (std::vector<uint8_t>{6, 0, 2, 0, 0x12, 0x01, 0xEE, 0xEE}));
  EXPECT_EQ(IoWords(first, IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).Word(), 0x40004u);
  EXPECT_EQ(IoWords(second, IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).Word(), 0x30002u);
  EXPECT_EQ(IoWords(first, IOCTL_RQ4_GET_PARAMETER, {PARAM_DEVICE_NUMBER}, 4).Word(), 0u);
  EXPECT_EQ(IoWords(second, IOCTL_RQ4_GET_PARAMETER, {PARAM_DEVICE_NUMBER}, 4).Word(), 7u);
  // Only success and length are checked, not the word that comes back.
  const Reply probe = IoWords(first, IOCTL_RQ4_GET_PARAMETER, {PARAM_FEATURE_PROBE}, 4);
  EXPECT_EQ(probe.error, 0u);
  EXPECT_EQ(probe.bytes, 4u);
  EXPECT_EQ(IoWords(first, IOCTL_RQ4_GET_PARAMETER, {2}, 4).error, ERROR_INVALID_PARAMETER);
}

// The same words and buffer sizes succeed on a default card in the test above, so the refusals
// here come from the two switches.
TEST_F(SimBusTest, DeviceNumberAndFeatureProbeCanBeUnanswered) {
  SimCardConfig config;
  config.answersDeviceNumber = false;
  config.featureProbeSupported = false;
  const platform::DeviceHandle handle = Open(Plug(config));
  // 87: the library keeps a device open after it.
  EXPECT_EQ(IoWords(handle, IOCTL_RQ4_GET_PARAMETER, {PARAM_DEVICE_NUMBER}, 4).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(IoWords(handle, IOCTL_RQ4_GET_PARAMETER, {PARAM_FEATURE_PROBE}, 4).error, ERROR_INVALID_PARAMETER);
}

// A driver version and an interface version, with the optional requests that such a card must
// answer.
struct VersionCase {
  uint16_t major, minor, build;
  uint32_t interfaceVersion;
  bool exchange;
  bool hostRegisters;
};

class SimDriverVersions : public SimBusTest, public ::testing::WithParamInterface<VersionCase> {};

// A request that the version does not offer fails like an unknown code, with
// ERROR_INVALID_FUNCTION and not with a parameter error. The three host register requests are
// switched together.
TEST_P(SimDriverVersions, SelectTheOptionalRequests) {
  const VersionCase& v = GetParam();
  SimCardConfig config;
  config.driverMajor = v.major;
  config.driverMinor = v.minor;
  config.driverBuild = v.build;
  config.interfaceVersion = v.interfaceVersion;
  const platform::DeviceHandle handle = Open(Plug(config));
  const uint32_t exchangeError = v.exchange ? 0 : ERROR_INVALID_FUNCTION;
  const uint32_t registerError = v.hostRegisters ? 0 : ERROR_INVALID_FUNCTION;

  EXPECT_EQ(Exchange(handle, {FX2_CMD_GET_SPEED}, 1).error, exchangeError);
  EXPECT_EQ(IoWords(handle, IOCTL_RQ4_READ_HOST_REG, {HOST_REG_STATUS}, 4).error, registerError);
  EXPECT_EQ(IoWords(handle, IOCTL_RQ4_WRITE_HOST_REG, {HOST_REG_CONTROL, 0}, 0).error, registerError);
  EXPECT_EQ(IoWords(handle, IOCTL_RQ4_SET_INTERRUPT_VECTOR, {66}, 0).error, registerError);
  // The bulk pipes serve every driver.
  EXPECT_EQ(BulkWrite(handle, PIPE_COMMAND, {FX2_CMD_GET_SPEED}).error, 0u);
  EXPECT_EQ(BulkRead(handle, PIPE_REPLY, 1).out, std::vector<uint8_t>{0x80});
}

// The rows sit on both sides of each limit. EXCHANGE needs driver 6.2.18 or later, whatever the
// interface version. The register requests need driver 6.2.19 or interface 0x40004, so 6.2.17 with
// 0x40004 has registers but no exchange. 7.0.0 shows that the major number is compared first: its
// build of 0 does not count against it.
INSTANTIATE_TEST_SUITE_P(DriverAndInterfaceVersions, SimDriverVersions,
                         ::testing::Values(VersionCase{6, 2, 17, 0x40003, false, false},
                                           VersionCase{6, 2, 18, 0, true, false},
                                           VersionCase{6, 2, 19, 0, true, true},
                                           VersionCase{6, 2, 17, 0x40004, false, true},
                                           VersionCase{7, 0, 0, 0, true, true}));

// The device lock.

class SimDriverLock : public SimBusTest {
 protected:
  simcard::SimCard& card_ = Plug();
  // Two handles to the same card, because the lock belongs to a handle and not to the program.
  platform::DeviceHandle a_ = Open(card_);
  platform::DeviceHandle b_ = Open(card_);
};

// Reply words: ACQUIRE gives 0 when granted and 1 when another holds the lock. QUERY gives 1 only
// to the handle that holds it. RELEASE gives 0 whether or not it freed anything, so its effect has
// to be checked with a further request.
TEST_F(SimDriverLock, BelongsToTheHandleThatTookIt) {
  EXPECT_EQ(LockRequest(a_, LOCK_ACQUIRE), 0u);
  EXPECT_EQ(card_.LockOwner(), a_.Id());
  EXPECT_EQ(LockRequest(a_, LOCK_ACQUIRE), 0u) << "the holder is granted again";
  EXPECT_EQ(LockRequest(b_, LOCK_ACQUIRE), 1u);
  EXPECT_EQ(LockRequest(a_, LOCK_QUERY), 1u);
  EXPECT_EQ(LockRequest(b_, LOCK_QUERY), 0u);

  EXPECT_EQ(LockRequest(b_, LOCK_RELEASE), 0u);
  EXPECT_EQ(LockRequest(b_, LOCK_ACQUIRE), 1u) << "only the holder releases it";
  // One release is enough although a_ acquired twice: the lock does not count its grants.
  EXPECT_EQ(LockRequest(a_, LOCK_RELEASE), 0u);
  EXPECT_EQ(LockRequest(a_, LOCK_QUERY), 0u);
  EXPECT_EQ(LockRequest(b_, LOCK_ACQUIRE), 0u);
  EXPECT_EQ(LockRequest(a_, LOCK_ACQUIRE), 1u);
}

TEST_F(SimDriverLock, IsFreedWhenTheHoldingHandleCloses) {
  ASSERT_EQ(LockRequest(b_, LOCK_ACQUIRE), 0u);
  ASSERT_TRUE(platform::CloseHandle(b_));
  // Closing is the only thing that happens between the grant and this check; b_ sends no release.
  EXPECT_EQ(card_.LockOwner(), LOCK_FREE);
  EXPECT_EQ(LockRequest(a_, LOCK_ACQUIRE), 0u);
}

// To our handles a lock of another program looks like one held by some other handle: acquiring
// gives 1, querying gives 0, and a release is answered with 0 but changes nothing.
TEST_F(SimDriverLock, CanBeHeldByAnotherProgram) {
  ASSERT_TRUE(card_.HoldLockByOtherProgram());
  EXPECT_EQ(card_.LockOwner(), LOCK_OTHER_PROGRAM);
  EXPECT_EQ(LockRequest(a_, LOCK_ACQUIRE), 1u);
  EXPECT_EQ(LockRequest(a_, LOCK_QUERY), 0u);
  EXPECT_EQ(LockRequest(a_, LOCK_RELEASE), 0u);
  EXPECT_EQ(card_.LockOwner(), LOCK_OTHER_PROGRAM);

  card_.ReleaseLockOfOtherProgram();
  EXPECT_EQ(LockRequest(a_, LOCK_ACQUIRE), 0u);
  // The rule works both ways: the other program cannot take the lock from a handle that holds it.
  EXPECT_FALSE(card_.HoldLockByOtherProgram()) << "our handle holds it";
  EXPECT_EQ(card_.LockOwner(), a_.Id());
}

// Uses IoWords because LockRequest expects each request to succeed. Two known request bits in one
// word are refused as well, and neither request takes the lock.
TEST_F(SimDriverLock, RefusesAnUnknownRequestWord) {
  EXPECT_EQ(IoWords(a_, IOCTL_RQ4_DEVICE_LOCK, {0x10000000}, 4).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(IoWords(a_, IOCTL_RQ4_DEVICE_LOCK, {LOCK_ACQUIRE | LOCK_RELEASE}, 4).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(card_.LockOwner(), LOCK_FREE);
}

// Pipes.

TEST_F(SimBusTest, PipesServeTheirDirectionOnly) {
  auto& card = Plug();
  const platform::DeviceHandle handle = Open(card);
  // The list leaves out pipes 0 and 2, the ones that take data from the host.
  for (uint32_t pipe : {1u, 3u, 4u, 5u}) EXPECT_EQ(BulkWrite(handle, pipe, {0x10}).error, ERROR_INVALID_PARAMETER);
  // Here 1 and 3 are left out. Pipe 4 is refused in both directions, yet abort and reset below
  // accept it.
  for (uint32_t pipe : {0u, 2u, 4u, 5u}) EXPECT_EQ(BulkRead(handle, pipe, 4).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(BulkWrite(handle, PIPE_COMMAND, {}).error, ERROR_INVALID_PARAMETER) << "nothing to send";
  for (uint32_t code : {IOCTL_RQ4_ABORT_PIPE, IOCTL_RQ4_RESET_PIPE}) {
    for (uint32_t pipe = 0; pipe <= 4; ++pipe) EXPECT_EQ(IoWords(handle, code, {pipe}, 0).error, 0u);
    EXPECT_EQ(IoWords(handle, code, {5}, 0).error, ERROR_INVALID_PARAMETER);
  }
}

// The version reply has three bytes, 5, 6 and 7. A read takes what it has room for and leaves the
// rest waiting: 2 bytes, then 1, then none.
TEST_F(SimBusTest, BulkReadHandsOutWaitingReplyBytesUpToItsSize) {
  const platform::DeviceHandle handle = Open(Plug());
  ASSERT_EQ(BulkWrite(handle, PIPE_COMMAND, {FX2_CMD_GET_VERSION}).error, 0u);

  const Reply part = BulkRead(handle, PIPE_REPLY, 2);
  EXPECT_EQ(part.bytes, 2u);
  EXPECT_EQ(part.out, (std::vector<uint8_t>{5, 6}));
  const Reply rest = BulkRead(handle, PIPE_REPLY, 4);
  EXPECT_EQ(rest.bytes, 1u);
  EXPECT_EQ(rest.out[0], 7);
  const Reply nothing = BulkRead(handle, PIPE_REPLY, 4);
  // An empty pipe is a success with 0 bytes, not an error, so a caller has to look at the byte
  // count.
  EXPECT_EQ(nothing.error, 0u);
  EXPECT_EQ(nothing.bytes, 0u);
  // The fill is still there, so a read that finds nothing leaves the buffer alone.
  EXPECT_EQ(nothing.out, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(BulkRead(handle, PIPE_REPLY, 0).error, 0u) << "a read of no bytes";
}

// Sends the same command as the test above, whose three-byte reply would otherwise be waiting for
// the read.
TEST_F(SimBusTest, AbortOfTheReplyPipeDropsWhatWaits) {
  const platform::DeviceHandle handle = Open(Plug());
  ASSERT_EQ(BulkWrite(handle, PIPE_COMMAND, {FX2_CMD_GET_VERSION}).error, 0u);
  ASSERT_EQ(IoWords(handle, IOCTL_RQ4_ABORT_PIPE, {PIPE_REPLY}, 0).error, 0u);
  EXPECT_EQ(BulkRead(handle, PIPE_REPLY, 3).bytes, 0u);
}

TEST_F(SimBusTest, Pipe2KeepsTheDaPacketForTheProcessor) {
  auto& card = Plug();
  const platform::DeviceHandle handle = Open(card);
  const std::vector<uint8_t> packet = Words({1, 0xFFFFF000});
  ASSERT_EQ(BulkWrite(handle, PIPE_DA, packet).error, 0u);
  EXPECT_EQ(card.PendingDaPacket(), packet);
  EXPECT_TRUE(card.Pipe0Packets().empty()) << "D/A data is not a command";
  // PendingDaPacket only looks, so the packet is still there to be taken; TakeDaPacket removes it.
  EXPECT_EQ(card.Controller().TakeDaPacket(), packet);
  EXPECT_FALSE(card.PendingDaPacket().has_value());
}

// FIFOs.

class SimDriverFifos : public SimBusTest {
 protected:
  // Asks for up to `values` 32-bit values, with an out buffer of exactly that size.
  Reply Read(uint32_t values) { return IoWords(handle_, IOCTL_RQ4_EP6_FIFO_READ, {values}, 4 * values); }

  simcard::SimCard& card_ = Plug();
  platform::DeviceHandle handle_ = Open(card_);
};

// Each setting is sent as a request and read back from the card. The EP6 FIFO is released before
// the EP4 one is set up, so the last check would notice an EP4 request that reached EP6.
TEST_F(SimDriverFifos, KeepTheirSettings) {
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_INIT, {102400}, 0).error, 0u);
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_SET_FRAME_SIZE, {10}, 0).error, 0u);
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_SET_BLOCK_SIZE, {4096}, 0).error, 0u);
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_OPTION, {3}, 0).error, 0u);
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_START, {}, 0).error, 0u);
  const FifoSettings ep6 = card_.Ep6Settings();
  EXPECT_TRUE(ep6.allocated);
  EXPECT_EQ(ep6.capacity, 102400u);
  EXPECT_EQ(ep6.frameSize, 10u);
  EXPECT_EQ(ep6.blockSize, 4096u);
  EXPECT_EQ(ep6.option, 3u);
  EXPECT_TRUE(ep6.started);
  // Bit 31 of the status word tells that the reader runs; the bits below it count the waiting
  // values.
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_STATUS, {}, 4).Word(), 0x80000000u) << "running, nothing waits";
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_STOP, {}, 0).error, 0u);
  EXPECT_FALSE(card_.Ep6Settings().started);
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_STATUS, {}, 4).Word(), 0u);
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_DEINIT, {}, 0).error, 0u);
  EXPECT_FALSE(card_.Ep6Settings().allocated);

  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP4_FIFO_ALLOC, {200000}, 0).error, 0u);
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP4_SET_FRAME_SIZE, {4}, 0).error, 0u);
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP4_SET_BLOCK_SIZE, {64}, 0).error, 0u);
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP4_OPTION, {0}, 0).error, 0u);
  const FifoSettings ep4 = card_.Ep4Settings();
  EXPECT_EQ(ep4.capacity, 200000u);
  EXPECT_EQ(ep4.frameSize, 4u);
  EXPECT_EQ(ep4.blockSize, 64u);
  EXPECT_FALSE(card_.Ep6Settings().allocated) << "the FIFOs are separate";
}

TEST_F(SimDriverFifos, RefuseSizesTheyCannotTake) {
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_INIT, {0}, 0).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_EP4_FIFO_ALLOC, {0}, 0).error, ERROR_INVALID_PARAMETER);
  // Together with the 4096 accepted above for EP6, this puts its upper limit at exactly 4096 bytes
  // on a default card.
  for (uint32_t code : {IOCTL_RQ4_EP6_SET_BLOCK_SIZE, IOCTL_RQ4_EP4_SET_BLOCK_SIZE}) {
    EXPECT_EQ(IoWords(handle_, code, {0}, 0).error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(IoWords(handle_, code, {4097}, 0).error, ERROR_INVALID_PARAMETER);
  }
  // The largest read is 16384 values, or 65536 bytes. The buffer here fits the 16385 values asked
  // for, so the count itself is what is refused.
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_READ, {16385}, 4 * 16385).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Read(16384).error, 0u);

  // On a card without high speed the largest block is 64 bytes, so the limit depends on the card
  // and not just on the request.
  SimCardConfig fullSpeed;
  fullSpeed.highSpeed = false;
  const platform::DeviceHandle slow = Open(Plug(fullSpeed));
  EXPECT_EQ(IoWords(slow, IOCTL_RQ4_EP6_SET_BLOCK_SIZE, {64}, 0).error, 0u);
  EXPECT_EQ(IoWords(slow, IOCTL_RQ4_EP6_SET_BLOCK_SIZE, {65}, 0).error, ERROR_INVALID_PARAMETER);
}

TEST_F(SimDriverFifos, ReadHandsOutWhatTheStreamBroughtOldestFirst) {
  ASSERT_EQ(Read(4).bytes, 0u) << "no FIFO yet: nothing to read";
  // Push plays the part of the card's data stream. The reference is taken before the FIFO is set
  // up and stays in use afterwards, so EP6_FIFO_INIT must not replace the object.
  DriverFifo& fifo = card_.Driver().Ep6Fifo();
  const uint32_t stream[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  // The capacity counts 32-bit values, not bytes: the two pushes of 3 and 2 values fill it
  // exactly.
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_INIT, {5}, 0).error, 0u);
  EXPECT_FALSE(fifo.Push(stream, 2)) << "the reader is not started";
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_START, {}, 0).error, 0u);
  EXPECT_TRUE(fifo.Push(stream, 3));
  EXPECT_TRUE(fifo.Push(stream + 3, 2));
  // Bit 31 for the running reader plus 5 waiting values.
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_STATUS, {}, 4).Word(), 0x80000005u);

  const Reply first = Read(2);
  EXPECT_EQ(first.bytes, 8u);
  EXPECT_EQ(first.Word(0), 0x11u);
  EXPECT_EQ(first.Word(1), 0x22u);
  // Asks for 10 with 3 left, and gets those 3 values, 12 bytes, without waiting for more.
  const Reply rest = Read(10);
  EXPECT_EQ(rest.bytes, 12u);
  EXPECT_EQ(rest.Word(2), 0x55u);
  EXPECT_EQ(Read(10).bytes, 0u);
}

// A push is taken whole or not at all. One that does not fit stops the reader, so the values that
// wait are an unbroken run from the start of the stream.
TEST_F(SimDriverFifos, StopTheReaderRatherThanLoseValues) {
  DriverFifo& fifo = card_.Driver().Ep6Fifo();
  const uint32_t stream[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_INIT, {5}, 0).error, 0u);
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_START, {}, 0).error, 0u);
  ASSERT_TRUE(fifo.Push(stream, 3));
  EXPECT_FALSE(fifo.Push(stream + 3, 3)) << "two places left for three values";
  EXPECT_TRUE(fifo.Overflowed());
  // Still 3: the two values that would have fitted were not stored either.
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_STATUS, {}, 4).Word(), 3u) << "stopped: bit 31 clear";
  // One value would fit in the two free places, so it is the stopped reader that refuses it, not a
  // lack of room.
  EXPECT_FALSE(fifo.Push(stream + 3, 1)) << "nothing more is taken";

  // What came in before the overflow can still be read after the stop.
  const Reply kept = Read(10);
  EXPECT_EQ(kept.bytes, 12u);
  EXPECT_EQ(kept.Word(2), 0x33u);

  // A reset clears the overflow mark but keeps the capacity, since five values fit again without
  // another EP6_FIFO_INIT.
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_RESET, {}, 0).error, 0u);
  EXPECT_FALSE(fifo.Overflowed());
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_START, {}, 0).error, 0u);
  EXPECT_TRUE(fifo.Push(stream, 5)) << "a scan that fills it exactly";
  ASSERT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_RESET, {}, 0).error, 0u);
  // A reset drops the waiting values but leaves a running reader running, so only the count goes
  // to 0.
  EXPECT_EQ(IoWords(handle_, IOCTL_RQ4_EP6_FIFO_STATUS, {}, 4).Word(), 0x80000000u);
}

// Injected failures.

TEST_F(SimBusTest, InjectedFailuresHitTheirCodeOnceOrFromNowOn) {
  auto& card = Plug();
  const platform::DeviceHandle handle = Open(card);
  const platform::DeviceHandle other = Open(card);

  // A Once failure is used up by the first request with its code, so the same write succeeds when
  // it is repeated below.
  card.FailRequest(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY, simcard::FailureMode::Once);
  EXPECT_EQ(BulkWrite(handle, PIPE_COMMAND, {FX2_CMD_WRITE_HOST_REG, 0, 0x10}).error,
            platform::ERROR_BUSY);
  EXPECT_TRUE(card.Pipe0Packets().empty()) << "a failed request has no effect";
  // The packet writes 0x10 to this register; 0 shows that the failed request never got as far as
  // running the command.
  EXPECT_EQ(card.HostRegister(HOST_REG_CONTROL), 0);
  EXPECT_EQ(BulkWrite(handle, PIPE_COMMAND, {FX2_CMD_WRITE_HOST_REG, 0, 0x10}).error, 0u);
  EXPECT_EQ(card.HostRegister(HOST_REG_CONTROL), 0x10);

  // The failure is tied to the card and the code, not to a handle, and lasts until ClearFailures.
  card.FailRequest(IOCTL_RQ4_GET_DRIVER_VERSION, platform::ERROR_GEN_FAILURE, simcard::FailureMode::FromNowOn);
  EXPECT_EQ(Io(handle, IOCTL_RQ4_GET_DRIVER_VERSION, {}, 6).error, platform::ERROR_GEN_FAILURE);
  EXPECT_EQ(Io(other, IOCTL_RQ4_GET_DRIVER_VERSION, {}, 6).error, platform::ERROR_GEN_FAILURE) << "every handle";
  EXPECT_EQ(IoWords(handle, IOCTL_RQ4_GET_INTERFACE_VERSION, {}, 4).error, 0u) << "other codes answer";
  card.ClearFailures();
  EXPECT_EQ(Io(handle, IOCTL_RQ4_GET_DRIVER_VERSION, {}, 6).error, 0u);
}

}  // namespace
}  // namespace simtest

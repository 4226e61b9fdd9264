// TUSBAdapter against the scripted fake driver: opening and counting, the
// versions read at open, the device lock, the bulk pipes and IsCardOpen.

#include "cardlib/adapter_usb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
using testsupport::UsbCardPath;
using testsupport::Bytes;
using testsupport::Success;

// Follows the adapter through opening, version probes, the device lock and the bulk pipes,
// comparing its state and the logged requests with the scripted replies. Helpers open a card while
// keeping the requests of that open, or bring card 0 back after an error has closed it. Several
// probes may fail without failing the open, provided the error is one that keeps the device. Any
// other error closes the handle, and later calls are then refused before they reach the driver.
DeviceReply Failure(uint32_t error) { return DeviceReply{error, {}, std::nullopt}; }

class UsbAdapterTest : public testsupport::ScriptedCardTest {
 protected:
  // Opens like OpenScriptedCard but keeps the requests of the open.
  uint32_t OpenKeepingRequests(int32_t card, const ScriptedCardConfig& config = {}) {
    // The fixture builds its default answers from config_, so this has to be set before the open
    // starts its probes.
    config_ = config;
    backend_.AddInterface(UsbCardPath(card));
    auto& slot = Library().AdapterTable[static_cast<size_t>(card)];
    // An adapter already in the slot is kept, so cases run in a loop open the same object again
    // and would notice state left over from the previous one.
    if (!slot) slot = std::make_unique<TUSBAdapter>();
    return slot->Open(card, DEVICE_KIND_USB);
  }
  // The slot must already hold an adapter, open or not; an empty one would be dereferenced as
  // null.
  TUSBAdapter& Adapter(int32_t card = 0) { return *Library().AdapterTable[static_cast<size_t>(card)]; }
  // Opens card 0 again after the close-on-error rule closed it.
  void Reopen() {
    // An adapter that is still open is left alone, since another Open would only raise its count.
    if (!Adapter().IsOpen()) {
      ASSERT_EQ(Adapter().Open(0, DEVICE_KIND_USB), 0u);
    }
    // Drops the requests and debug lines of the reopening, so a case sees only what it causes
    // itself.
    backend_.ClearRequests();
    debug_.Clear();
  }
};

// ---------------------------------------------------------------------------
// Opening and closing

TEST_F(UsbAdapterTest, OpensAreCountedAndOnlyTheLastCloseClosesTheDevice) {
  ScriptedCardConfig config;
  // Discovery matches a reported number against the card asked for, so the script has to answer 2
  // for card 2.
  config.deviceNumber = 2;
  ASSERT_EQ(OpenScriptedCard(2, config), 0u);
  TUSBAdapter& adapter = Adapter(2);
  // Copied now because the last Close clears the adapter's own handle.
  const platform::DeviceHandle handle = adapter.FHandle;
  EXPECT_EQ(adapter.FCardNumber, 2);
  EXPECT_EQ(adapter.FOpenCount, 1);

  // A second open only counts: nothing is searched or asked.
  const size_t attempts = backend_.OpenAttempts().size();
  EXPECT_EQ(adapter.Open(2, DEVICE_KIND_USB), 0u);
  EXPECT_EQ(adapter.FOpenCount, 2);
  EXPECT_EQ(backend_.OpenAttempts().size(), attempts);
  EXPECT_TRUE(backend_.Requests().empty());

  // Brings the count from 2 to 1. The device has to stay open for the other user.
  EXPECT_EQ(adapter.Close(), 0u);
  EXPECT_TRUE(IsCardOpen(2));
  EXPECT_EQ(adapter.FOpenCount, 1);
  EXPECT_TRUE(backend_.ClosedHandles().empty());

  EXPECT_EQ(adapter.Close(), 0u);
  EXPECT_FALSE(IsCardOpen(2));
  EXPECT_EQ(backend_.ClosedHandles(), (std::vector<uint64_t>{handle.Id()}));
  EXPECT_FALSE(adapter.FHandle.IsValid());
  EXPECT_EQ(adapter.FCardNumber, 0);
  EXPECT_EQ(adapter.FDriverVersion, 0u);
  EXPECT_EQ(adapter.FInterfaceVersion, 0u);
  EXPECT_EQ(adapter.FFirmwareVersion, 0u);
  EXPECT_FALSE(adapter.FHighSpeed);

  // One Close too many still succeeds, but it neither closes anything again nor takes the count
  // below 0.
  EXPECT_EQ(adapter.Close(), 0u);
  EXPECT_EQ(backend_.ClosedHandles().size(), 1u);
  EXPECT_EQ(adapter.FOpenCount, 0);

  // Opened again, the device is searched and read afresh.
  EXPECT_EQ(adapter.Open(2, DEVICE_KIND_USB), 0u);
  EXPECT_EQ(adapter.FDriverVersion, 0x060213u);
  EXPECT_EQ(backend_.RequestsWithCode(IOCTL_RQ4_GET_DRIVER_VERSION).size(), 1u);
}

TEST_F(UsbAdapterTest, AnOpenThatFindsNoDeviceLeavesTheAdapterClosed) {
  Library().AdapterTable[3] = std::make_unique<TUSBAdapter>();
  // A value the open would replace with 3 if it succeeded. Its survival shows that a failed search
  // leaves this field alone.
  Adapter(3).FCardNumber = 7;
  EXPECT_EQ(Adapter(3).Open(3, DEVICE_KIND_USB), 6u);
  EXPECT_EQ(Adapter(3).FOpenCount, 0);
  EXPECT_EQ(Adapter(3).FCardNumber, 7);
  EXPECT_FALSE(IsCardOpen(3));
  EXPECT_TRUE(backend_.Requests().empty());
}

TEST_F(UsbAdapterTest, IsCardOpenOnlyForAnOpenAdapterInTheTable) {
  ASSERT_EQ(OpenScriptedCard(0), 0u);
  Library().AdapterTable[1] = std::make_unique<TUSBAdapter>();  // created, never opened
  EXPECT_TRUE(IsCardOpen(0));
  EXPECT_EQ(OpenAdapter(0), Library().AdapterTable[0].get());
  // Card 1 has an adapter that was never opened, while the others have none. A negative number has
  // to be refused before the table is indexed.
  for (const int32_t card : {-1, 17, 1, 5, 16}) {
    SCOPED_TRACE(card);
    EXPECT_FALSE(IsCardOpen(card));
    EXPECT_EQ(OpenAdapter(card), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Versions read at open

TEST_F(UsbAdapterTest, TheOpenAsksForVersionsSpeedFirmwareAndTheFeatureInThisOrder) {
  ASSERT_EQ(OpenKeepingRequests(0), 0u);
  const std::vector<DeviceRequest> requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_GET_PARAMETER);  // device number, from FindDevice
  // Before any query: what waits in the reply pipe from before this open is dropped.
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_ABORT_PIPE);
  EXPECT_EQ(requests[1].in, LittleEndianWords({static_cast<uint32_t>(PIPE_REPLY)}));
  EXPECT_EQ(requests[2].code, IOCTL_RQ4_GET_DRIVER_VERSION);
  EXPECT_TRUE(requests[2].in.empty());
  EXPECT_EQ(requests[2].outSize, 6u);
  EXPECT_EQ(requests[3].code, IOCTL_RQ4_GET_INTERFACE_VERSION);
  EXPECT_TRUE(requests[3].in.empty());
  EXPECT_EQ(requests[3].outSize, 4u);
  EXPECT_EQ(requests[4].code, IOCTL_RQ4_EXCHANGE);
  EXPECT_EQ(requests[4].in, Bytes{FX2_CMD_GET_SPEED});
  EXPECT_EQ(requests[4].outSize, 1u);
  EXPECT_EQ(requests[5].code, IOCTL_RQ4_EXCHANGE);
  EXPECT_EQ(requests[5].in, Bytes{FX2_CMD_GET_VERSION});
  EXPECT_EQ(requests[5].outSize, 3u);
  EXPECT_EQ(requests[6].code, IOCTL_RQ4_GET_PARAMETER);
  EXPECT_EQ(requests[6].in, LittleEndianWords({PARAM_FEATURE_PROBE}));
  EXPECT_EQ(requests[6].outSize, 4u);
  for (const DeviceRequest& r : requests) EXPECT_EQ(r.handle, Adapter().FHandle.Id());

  const TUSBAdapter& adapter = Adapter();
  EXPECT_EQ(adapter.FDriverVersion, 0x060213u);
  EXPECT_EQ(adapter.FDriverVersionCopy, 0x060213u);
  EXPECT_EQ(adapter.FInterfaceVersion, 0x40004u);
  EXPECT_TRUE(adapter.FHighSpeed);
  EXPECT_EQ(adapter.FFirmwareVersion, 0x050607u);
  EXPECT_TRUE(adapter.FFeatureFlag);
  EXPECT_EQ(adapter.FDeviceKind, DEVICE_KIND_USB);
}

TEST_F(UsbAdapterTest, DriverAndInterfaceVersions) {
  struct Case {
    const char* name;
    uint16_t major, minor, build;
    bool driverFails;
    uint32_t interfaceReply;
    bool interfaceFails;
    uint32_t driverVersion;
    uint32_t interfaceVersion;
  };
  // From driver 0x060213 on, a reported interface version below 0x40004 is raised to it, so both 0
  // and 0x40001 become 0x40004. A failed interface request stays 0, and 6.2.18 keeps the driver's
  // answer. In the last case 0x0102 and 0x0313 are cut to 2 and 0x13, giving 0x060213 again.
  const Case cases[] = {
      {"6.2.18, interface 0: no register requests", 6, 2, 18, false, 0, false, 0x060212, 0},
      {"6.2.19, interface 0: register requests", 6, 2, 19, false, 0, false, 0x060213, 0x40004},
      {"6.2.19, interface below 0x40004", 6, 2, 19, false, 0x40001, false, 0x060213, 0x40004},
      {"6.2.19, interface request fails", 6, 2, 19, false, 0x40004, true, 0x060213, 0},
      {"6.2.18 keeps a reported 0x40005", 6, 2, 18, false, 0x40005, false, 0x060212, 0x40005},
      {"driver request fails", 6, 2, 19, true, 0x40004, false, 0, 0x40004},
      {"minor and build keep their low bytes", 6, 0x0102, 0x0313, false, 0, false, 0x060213, 0x40004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCardConfig config;
    config.driverMajor = c.major;
    config.driverMinor = c.minor;
    config.driverBuild = c.build;
    config.driverVersionFails = c.driverFails;
    config.interfaceVersion = c.interfaceReply;
    config.interfaceVersionFails = c.interfaceFails;
    ASSERT_EQ(OpenScriptedCard(0, config), 0u);
    EXPECT_EQ(Adapter().FDriverVersion, c.driverVersion);
    EXPECT_EQ(Adapter().FInterfaceVersion, c.interfaceVersion);
    // Speed and firmware are still found when the driver version is unknown, so a failed version
    // request does not stop the later probes.
    EXPECT_TRUE(Adapter().FHighSpeed);
    EXPECT_EQ(Adapter().FFirmwareVersion, 0x050607u);
    // Without this the next case would only raise the open count and see the old versions.
    Adapter().Close();
  }
}

TEST_F(UsbAdapterTest, OlderDriversAreAskedForSpeedAndFirmwareOverTheBulkPipes) {
  ScriptedCardConfig config;
  config.driverBuild = 17;  // 0x060211
  ASSERT_EQ(OpenKeepingRequests(0, config), 0u);
  EXPECT_TRUE(backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE).empty());
  // Each command byte goes out as a packet of its own on pipe 0, and its reply is read from pipe
  // 1.
  EXPECT_EQ(Pipe0Packets(), (std::vector<Bytes>{{FX2_CMD_GET_SPEED}, {FX2_CMD_GET_VERSION}}));
  const auto reads = backend_.RequestsWithCode(IOCTL_RQ4_BULK_READ);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].in, LittleEndianWords({1}));
  EXPECT_EQ(reads[0].outSize, 1u);
  EXPECT_EQ(reads[1].outSize, 3u);
  EXPECT_TRUE(Adapter().FHighSpeed);
  EXPECT_EQ(Adapter().FFirmwareVersion, 0x050607u);
}

TEST_F(UsbAdapterTest, SpeedAndFirmwareReplies) {
  struct Case {
    const char* name;
    uint8_t speed;
    bool speedFails;
    std::array<uint8_t, 3> firmware;
    bool firmwareFails;
    bool highSpeed;
    uint32_t firmwareVersion;
    int32_t family;
  };
  // The speed byte counts as high speed from 0x80 up, and a failed query counts as full speed. In
  // this table the family is 2 where the middle firmware number is 8 or 9. It is 1 where that
  // number is 6 or 7, and also when the firmware could not be read and the version is 0.
  const Case cases[] = {
      {"0x80 high speed, firmware 5.6.7", 0x80, false, {5, 6, 7}, false, true, 0x050607, 1},
      {"0x7F full speed", 0x7F, false, {1, 7, 2}, false, false, 0x010702, 1},
      {"speed query fails", 0x80, true, {1, 8, 0}, false, false, 0x010800, 2},
      {"firmware family 2 by 9", 0xC0, false, {2, 9, 1}, false, true, 0x020901, 2},
      {"firmware query fails", 0x80, false, {5, 6, 7}, true, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCardConfig config;
    config.speedByte = c.speed;
    config.speedFails = c.speedFails;
    std::copy(c.firmware.begin(), c.firmware.end(), config.firmware);
    config.firmwareFails = c.firmwareFails;
    ASSERT_EQ(OpenScriptedCard(0, config), 0u);  // a failed query does not fail the open
    EXPECT_EQ(Adapter().FHighSpeed, c.highSpeed);
    EXPECT_EQ(Adapter().FFirmwareVersion, c.firmwareVersion);
    EXPECT_EQ(Adapter().FFirmwareFamily, c.family);
    Adapter().Close();
  }
}

TEST_F(UsbAdapterTest, AnOpenWhoseProbesClosedTheDeviceReportsNoDevice) {
  struct Case {
    const char* name;
    uint32_t code;
    uint32_t error;
    size_t requestsMade;  // counting the device-number request
  };
  const Case cases[] = {
      {"the drop of old replies fails with 31", IOCTL_RQ4_ABORT_PIPE, platform::ERROR_GEN_FAILURE, 2},
      {"driver version fails with 1", IOCTL_RQ4_GET_DRIVER_VERSION, platform::ERROR_INVALID_FUNCTION, 3},
      {"interface version fails with 31", IOCTL_RQ4_GET_INTERFACE_VERSION, platform::ERROR_GEN_FAILURE, 4},
      {"feature probe fails with 1167", IOCTL_RQ4_GET_PARAMETER, platform::ERROR_DEVICE_NOT_CONNECTED, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ClearRequests();
    ScriptedCardConfig config;
    config.deviceNumber = 0;
    if (c.code == IOCTL_RQ4_GET_PARAMETER) backend_.Queue(c.code, Success(LittleEndianWords({0})));
    backend_.Queue(c.code, Failure(c.error));
    EXPECT_EQ(OpenKeepingRequests(0, config), 6u);
    EXPECT_FALSE(IsCardOpen(0));
    EXPECT_EQ(Adapter().FOpenCount, 0);
    EXPECT_TRUE(backend_.OpenHandles().empty());
    EXPECT_EQ(backend_.Requests().size(), c.requestsMade);
  }
}

TEST_F(UsbAdapterTest, AnExceptionDuringTheFeatureProbeClosesTheAdapterAndStaysInside) {
  config_.deviceNumber = 0;
  backend_.AddInterface(UsbCardPath(0));
  backend_.SetResponder([](const DeviceRequest& request) -> std::optional<DeviceReply> {
    // Tells the probe from the device-number request by its selector, as both use the same code.
    // Throwing earlier would hit the search, not the probe.
    if (request.code == IOCTL_RQ4_GET_PARAMETER && request.in == LittleEndianWords({PARAM_FEATURE_PROBE})) {
      throw std::runtime_error("driver gone");
    }
    if (request.code == IOCTL_RQ4_GET_PARAMETER) return Success(LittleEndianWords({0}));
    return std::nullopt;
  });
  Library().AdapterTable[0] = std::make_unique<TUSBAdapter>();
  uint32_t result = 0;
  // The exception must not leave Open; the caller sees an ordinary failure and no handle stays
  // behind.
  EXPECT_NO_THROW(result = Adapter().Open(0, DEVICE_KIND_USB));
  EXPECT_EQ(result, 6u);
  EXPECT_FALSE(IsCardOpen(0));
  EXPECT_TRUE(backend_.OpenHandles().empty());
}

// ---------------------------------------------------------------------------
// Device lock

TEST_F(UsbAdapterTest, LockRequestsCarryTheirWordAndThePresetReply) {
  ASSERT_EQ(OpenScriptedCard(0), 0u);
  // A reply left as preset grants nothing; as the request may have been granted
  // all the same, the lock is let go at once.
  EXPECT_EQ(Adapter().LockDevice(), platform::ERROR_INVALID_ACCESS);
  // A release does not look at the reply word, so an untouched one still counts as success.
  EXPECT_EQ(Adapter().UnlockDevice(), 0u);
  EXPECT_FALSE(Adapter().IsDeviceLocked());
  const std::vector<DeviceRequest> requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  const uint32_t words[] = {LOCK_ACQUIRE, LOCK_RELEASE, LOCK_RELEASE, LOCK_QUERY};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].code, IOCTL_RQ4_DEVICE_LOCK);
    EXPECT_EQ(requests[i].in, LittleEndianWords({words[i]}));
    // The preset word is 0xAA55AA55 in little-endian order. It is neither 0 nor 1, so it can be
    // taken for neither a granted nor a held lock.
    EXPECT_EQ(requests[i].outOnEntry, (Bytes{0x55, 0xAA, 0x55, 0xAA}));
  }
}

TEST_F(UsbAdapterTest, LockReplies) {
  ASSERT_EQ(OpenScriptedCard(0), 0u);
  struct Case {
    const char* name;
    DeviceReply reply;
    uint32_t lock, unlock;
    bool locked;
    bool staysOpen;
  };
  // LockDevice accepts only reply 0 and turns other replies into 12, but passes on the error of a
  // failed request. IsDeviceLocked is true only for reply 1. After error 170 the repeated release
  // gets through and gives 0, whereas 31 has closed the device, so the repeat cannot succeed.
  const Case cases[] = {
      {"reply 0", Success(LittleEndianWords({0})), 0, 0, false, true},
      {"reply 1", Success(LittleEndianWords({1})), 12, 0, true, true},
      {"reply 2", Success(LittleEndianWords({2})), 12, 0, false, true},
      {"reply untouched", Success(), 12, 0, false, true},
      // A release that fails is tried once more.
      {"fails with 170", Failure(platform::ERROR_BUSY), 170, 0, false, true},
      {"fails with 31", Failure(platform::ERROR_GEN_FAILURE), 31, 31, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reopen();
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, c.reply);
    EXPECT_EQ(Adapter().LockDevice(), c.lock);
    EXPECT_EQ(Adapter().IsOpen(), c.staysOpen);
    // Brought back before each call, because the reply of the last case closes the device every
    // time it is used.
    Reopen();
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, c.reply);
    EXPECT_EQ(Adapter().UnlockDevice(), c.unlock);
    Reopen();
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, c.reply);
    EXPECT_EQ(Adapter().IsDeviceLocked(), c.locked);
  }
}

// ---------------------------------------------------------------------------
// Bulk pipes

TEST_F(UsbAdapterTest, PipeRequestsCarryThePipeNumberAndTheData) {
  ASSERT_EQ(OpenScriptedCard(0), 0u);
  const uint8_t data[] = {0x10, 0x20, 0x30};
  EXPECT_EQ(Adapter().PipeWrite(2, data, 3), 0u);
  std::array<uint8_t, 5> read{};
  backend_.Queue(IOCTL_RQ4_BULK_READ, Success({1, 2, 3, 4, 5}));
  EXPECT_EQ(Adapter().PipeRead(1, read.data(), 5), 0u);
  EXPECT_EQ(read, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Adapter().AbortPipe(4), 0u);
  EXPECT_EQ(Adapter().ResetPipe(4), 0u);

  const std::vector<DeviceRequest> requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].code, IOCTL_RQ4_BULK_WRITE);
  EXPECT_EQ(requests[0].in, LittleEndianWords({2}));
  // For a write the data travels in the request's output buffer, while the input buffer carries
  // just the pipe number.
  EXPECT_EQ(requests[0].outOnEntry, (Bytes{0x10, 0x20, 0x30}));
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_BULK_READ);
  EXPECT_EQ(requests[1].in, LittleEndianWords({1}));
  EXPECT_EQ(requests[1].outSize, 5u);
  EXPECT_EQ(requests[2].code, IOCTL_RQ4_ABORT_PIPE);
  EXPECT_EQ(requests[3].code, IOCTL_RQ4_RESET_PIPE);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(requests[i].in, LittleEndianWords({4}));
    // Abort and reset return no data, so they pass a null buffer as well as a size of 0.
    EXPECT_TRUE(requests[i].outNull);
    EXPECT_EQ(requests[i].outSize, 0u);
  }
}

TEST_F(UsbAdapterTest, AFailedPipeReadZeroFillsTheBufferAndReturnsTheError) {
  ASSERT_EQ(OpenScriptedCard(0), 0u);
  // The first error keeps the device and the second closes it; the buffer has to be cleared in
  // both cases.
  for (const uint32_t error : {platform::ERROR_BUSY, platform::ERROR_GEN_FAILURE}) {
    SCOPED_TRACE(error);
    Reopen();
    // Only four of the six bytes are asked for. The last two must keep their 9, or the clearing
    // ran past the requested size.
    std::array<uint8_t, 6> buf{9, 9, 9, 9, 9, 9};
    backend_.QueueFailure(IOCTL_RQ4_BULK_READ, error);
    EXPECT_EQ(Adapter().PipeRead(1, buf.data(), 4), error);
    EXPECT_EQ(buf, (std::array<uint8_t, 6>{0, 0, 0, 0, 9, 9}));
    EXPECT_EQ(IsCardOpen(0), error == platform::ERROR_BUSY);
  }
  Reopen();
  // These three errors all keep the device open, so the calls below can follow one another without
  // a reopen, and each returns its own error unchanged.
  backend_.QueueFailure(IOCTL_RQ4_BULK_WRITE, platform::ERROR_BUSY);
  backend_.QueueFailure(IOCTL_RQ4_ABORT_PIPE, platform::ERROR_BUSY_DRIVE);
  backend_.QueueFailure(IOCTL_RQ4_RESET_PIPE, platform::ERROR_INVALID_PARAMETER);
  const uint8_t byte = 0;
  EXPECT_EQ(Adapter().PipeWrite(0, &byte, 1), platform::ERROR_BUSY);
  EXPECT_EQ(Adapter().AbortPipe(4), platform::ERROR_BUSY_DRIVE);
  EXPECT_EQ(Adapter().ResetPipe(4), platform::ERROR_INVALID_PARAMETER);
}

TEST_F(UsbAdapterTest, WithoutAHandleEveryMethodRefusesAndNothingIsSent) {
  // Created but never opened, so every call below meets an adapter without a handle.
  Library().AdapterTable[0] = std::make_unique<TUSBAdapter>();
  TUSBAdapter& adapter = Adapter();
  uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t word = 0xEEEEEEEE;
  EXPECT_EQ(adapter.LockDevice(), 6u);
  EXPECT_EQ(adapter.UnlockDevice(), 6u);
  EXPECT_FALSE(adapter.IsDeviceLocked());
  EXPECT_EQ(adapter.PipeWrite(0, bytes, 4), 6u);
  EXPECT_EQ(adapter.PipeRead(1, bytes, 4), 6u);
  EXPECT_EQ(adapter.AbortPipe(4), 6u);
  EXPECT_EQ(adapter.ResetPipe(4), 6u);
  EXPECT_EQ(adapter.WriteWords(&word, 1), 6u);
  EXPECT_EQ(adapter.ReadWords(&word, 1), 6u);
  EXPECT_EQ(adapter.SetInterruptVector(116), 6u);
  EXPECT_EQ(adapter.SetInterruptVectorAndCommand(116, 4), 6u);
  // Exchange signals refusal with -1, unlike its neighbours, which return error 6.
  EXPECT_EQ(adapter.Exchange(bytes, 1, 1), -1);
  EXPECT_EQ(adapter.OS_ProcessCommand(67, -1, &word, 1, &word, 1), 6u);
  EXPECT_EQ(adapter.LockedProcessCommand(67, -1, &word, 1, &word, 1), 6u);
  EXPECT_EQ(adapter.WriteRegister(242, 1), 6u);
  adapter.QueryFeature();
  EXPECT_FALSE(adapter.FFeatureFlag);
  // The vector is not noted when its request was refused, so the field does not claim a setting
  // the card never got.
  EXPECT_EQ(adapter.FInterruptVector, 0);
  EXPECT_EQ(word, 0xEEEEEEEEu);
  // A read refused for lack of a handle leaves the caller's buffer alone, while one that fails in
  // the driver fills it with zeros.
  EXPECT_EQ(bytes[0], 0xEE);
  EXPECT_TRUE(backend_.Requests().empty());
  // The refused commands print no report either, unlike commands that fail on an open card.
  EXPECT_TRUE(DebugLines().empty());
}

}  // namespace

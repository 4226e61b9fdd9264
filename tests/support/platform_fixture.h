#pragma once
// Test fixtures: every platform service replaced by its test implementation
// (virtual time, captured debug lines, an in-memory registry, a recorder for
// windows, a temporary module folder) and the library's tables as at program start.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device_backend.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "fakes/scripted_device_backend.h"
#include "platform/window_services.h"

namespace testsupport {

class PlatformTest : public ::testing::Test {
 protected:
  PlatformTest();
  ~PlatformTest() override;

  std::vector<std::string> DebugLines() const { return debug_.Lines(); }

  platform::VirtualClock clock_;
  platform::CapturedDebugOutput debug_;
  platform::MemoryRegistry registry_;
  platform::RecordingWindowServices windows_;
  platform::TemporaryModuleFolder files_;

 private:
  platform::ScopedClock scopedClock_{clock_};
  platform::ScopedDebugOutput scopedDebug_{debug_};
  platform::ScopedRegistry scopedRegistry_{registry_};
  platform::ScopedWindowServices scopedWindows_{windows_};
  platform::ScopedFiles scopedFiles_{files_};
};

// What the scripted fake answers for a USB card while it is opened.
struct ScriptedCardConfig {
  uint16_t driverMajor = 6, driverMinor = 2, driverBuild = 19;  // 0x060213
  bool driverVersionFails = false;
  uint32_t interfaceVersion = 0x40004;
  bool interfaceVersionFails = false;
  uint8_t speedByte = 0x80;  // high speed
  bool speedFails = false;
  uint8_t firmware[3] = {5, 6, 7};
  bool firmwareFails = false;
  int32_t deviceNumber = -1;  // -1: the device-number request fails
};

// The interface path of a programmed USB card, as the driver publishes it.
std::string UsbCardPath(int serial);

// A fixture over the scripted fake backend. It answers the requests that open a
// card (device number, versions, speed and firmware queries, feature probe) from
// a ScriptedCardConfig; a test queues its own replies after the card is open.
class ScriptedCardTest : public PlatformTest {
 protected:
  ScriptedCardTest();

  // Adds interface n, makes the fake answer as `config` (in place of any
  // responder a test installed before), creates the card's adapter in
  // Library().AdapterTable and opens it. Returns the open result.
  uint32_t OpenScriptedCard(int32_t card, const ScriptedCardConfig& config = {});
  // The bytes of a request's data: the in buffer, or for bulk writes the out buffer.
  static std::vector<uint8_t> Payload(const platform::DeviceRequest& request);
  // Bulk writes on pipe 0 since the last ClearRequests, as byte strings.
  std::vector<std::vector<uint8_t>> Pipe0Packets() const;

  platform::ScriptedDeviceBackend backend_;
  ScriptedCardConfig config_;

 private:
  std::optional<platform::DeviceReply> Answer(const platform::DeviceRequest& request);
  std::vector<uint8_t> pendingReply_;  // what the controller answers to its last query
  platform::ScopedDeviceBackend scopedBackend_{backend_};
};

}  // namespace testsupport

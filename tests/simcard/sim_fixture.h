#pragma once
// A bus of simulated cards installed as the device backend, and short ways to
// send requests through the platform's device calls.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/clock.h"
#include "platform/device_backend.h"
#include "simcard/sim_bus.h"

namespace simtest {

struct Reply {
  uint32_t error = 0;  // 0, or GetLastError after a failed call
  uint32_t bytes = 0;  // bytes returned
  std::vector<uint8_t> out;
  uint32_t Word(size_t index = 0) const;
};

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words);
std::vector<uint8_t> LeBytes(uint32_t word);  // the 4 bytes of a word, low first

// The simulator's own tests need no other platform service than the device backend.
class SimBusTest : public ::testing::Test {
 protected:
  simcard::SimCard& Plug(const simcard::SimCardConfig& config = {}) { return bus_.Plug(config); }
  platform::DeviceHandle Open(const simcard::SimCard& card);

  // A request with the given in bytes (none: no buffer) and an out buffer of
  // `outSize` bytes (0: no buffer), pre-set to 0xEE.
  Reply Io(platform::DeviceHandle handle, uint32_t code, const std::vector<uint8_t>& in, uint32_t outSize);
  Reply IoWords(platform::DeviceHandle handle, uint32_t code, std::initializer_list<uint32_t> in,
                uint32_t outSize) {
    return Io(handle, code, Words(in), outSize);
  }
  // Bulk write: the pipe number in, the data in the out buffer.
  Reply BulkWrite(platform::DeviceHandle handle, uint32_t pipe, const std::vector<uint8_t>& data);
  Reply BulkRead(platform::DeviceHandle handle, uint32_t pipe, uint32_t size);
  Reply Exchange(platform::DeviceHandle handle, const std::vector<uint8_t>& packet, uint32_t replySize);
  // The reply word of a device-lock request.
  uint32_t LockRequest(platform::DeviceHandle handle, uint32_t word);

  simcard::SimBus bus_;
  // The simulator's tests run in virtual time.
  platform::VirtualClock clock_;

 private:
  platform::ScopedClock clockInstalled_{clock_};
  platform::ScopedDeviceBackend installed_{bus_};
};

}  // namespace simtest

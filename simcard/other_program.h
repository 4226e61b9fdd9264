#pragma once
// Another program on the same card. While it is active it uses the card
// whenever no handle holds the device lock: before each of our requests that
// goes on to the host interface and finds the lock free, it takes the lock,
// reads FPGA register 0 with a host command of its own and lets the lock go.
// Its host command drops whatever request of ours the processor was receiving,
// as a real second program's would.

#include <cstdint>

#include "simcard/host_interface.h"
#include "simcard/sim_driver.h"

namespace simcard {

class OtherProgram {
 public:
  OtherProgram(SimDriver& driver, HostInterface& host) : driver_(driver), host_(host) {}

  void SetActive(bool active) { active_ = active; }
  bool Active() const { return active_; }

  // Runs before one of our requests reaches the driver.
  void BeforeRequest(uint32_t code, const void* in, uint32_t inSize);
  // How often it got in between our requests.
  uint64_t Turns() const { return turns_; }

 private:
  SimDriver& driver_;
  HostInterface& host_;
  bool active_ = false;
  uint64_t turns_ = 0;
};

}  // namespace simcard

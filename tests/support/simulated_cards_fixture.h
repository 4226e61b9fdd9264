#pragma once
// A fixture over the simulated cards: every platform service replaced by its
// test implementation (virtual time, captured debug lines, ...) and a bus of
// simulated cards installed as the device backend.

#include <memory>

#include "simcard/sim_bus.h"
#include "support/platform_fixture.h"

namespace testsupport {

class SimulatedCardsTest : public PlatformTest {
 protected:
  simcard::SimCard& Plug(const simcard::SimCardConfig& config = {}) { return bus_.Plug(config); }

  simcard::SimBus bus_;

 private:
  platform::ScopedDeviceBackend scopedBackend_{bus_};
};

}  // namespace testsupport

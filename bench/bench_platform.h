#pragma once
// The platform's services for a benchmark, as the tests have them: virtual
// time (the cards' modelled USB latency costs nothing real), captured debug
// lines, an in-memory registry, a recorder for windows, a temporary module
// folder, and a bus of simulated cards as the device backend.

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/device_backend.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/window_services.h"
#include "simcard/sim_bus.h"

namespace bench {

struct BenchPlatform {
  platform::VirtualClock clock;
  platform::ScopedClock scopedClock{clock};
  platform::CapturedDebugOutput debug;
  platform::ScopedDebugOutput scopedDebug{debug};
  platform::MemoryRegistry registry;
  platform::ScopedRegistry scopedRegistry{registry};
  platform::RecordingWindowServices windows;
  platform::ScopedWindowServices scopedWindows{windows};
  platform::TemporaryModuleFolder files;
  platform::ScopedFiles scopedFiles{files};
  simcard::SimBus bus;
  platform::ScopedDeviceBackend scopedBus{bus};
};

}  // namespace bench

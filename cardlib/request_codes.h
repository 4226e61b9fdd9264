#pragma once
// Host-command vectors and command words of the processor kernel's requests.

#include <cstdint>

namespace cardlib {

inline constexpr uint8_t HC_BOOT = 5;  // starts the boot program (TriggerBootIRQ)

}  // namespace cardlib

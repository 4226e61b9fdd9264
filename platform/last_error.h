#pragma once
// The calling thread's last error number, as GetLastError keeps it: every failing
// device call sets it; nothing clears it on success.

#include <cstdint>

namespace platform {

uint32_t GetLastError();
void SetLastError(uint32_t error);

}  // namespace platform

#include "cardlib/boot_program.h"

#include <algorithm>

namespace cardlib {

int32_t BuildBootProgram(bool First, bool Second, std::span<uint32_t> Words) {
  if (First == Second) return -1;
  if (First) return 0;  // the first kind has no program of its own
  if (Words.size() < BOOT_PROGRAM.size()) return -1;
  std::copy(BOOT_PROGRAM.begin(), BOOT_PROGRAM.end(), Words.begin());
  return BOOT_PROGRAM_WORDS;
}

}  // namespace cardlib

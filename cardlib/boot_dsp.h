#pragma once
// Booting a card's processor: the boot host command, then the boot program,
// which starts the processor's loader for the program file
// (cardlib/program_file.h).

#include <cstdint>

namespace cardlib {

// The wait after the boot host command's own 100 ms, before the first word.
inline constexpr uint32_t BOOT_SETTLE_MS = 500;

// Under the card's device lock: the boot host command (TriggerBootIRQ, which
// waits 100 ms), a further 500 ms, then the Count words in one Array_To_DSP.
// False, with nothing sent, when the lock is held elsewhere or the card is not
// open; true otherwise, whatever became of the transfers.
bool LoadBootProgram(int32_t Card, const uint32_t* Words, int32_t Count);

// Boots the card's processor with the boot program. False, with nothing sent,
// when the card is not open or its lock is held elsewhere; true otherwise. A
// processor that did not take the program shows when the next request fails.
// The host flag is left alone: it is set once a program file has been loaded.
bool BootDSP(int32_t Card);

}  // namespace cardlib

#pragma once
// Brings a simulated card's processor up the way the library's start-up does:
// the boot host command and the boot program, then program blocks through the
// loader, all with the library's level-1 functions. The kernel image is a small
// one of the tests' own: a few program words and the identification text where
// the simulated kernel keeps it.

#include <cstdint>
#include <string>
#include <vector>

#include "support/ident_text.h"

namespace testsupport {

// One program-file block as the loader sends it: [count], the reply word, the
// memory-space code word and the address, then the words.
void LoadProgramBlock(int32_t card, uint32_t spaceCode, uint32_t address, const std::vector<uint32_t>& words);

// Boots the card's processor, loads a kernel with `ident` and starts it with
// its first request (the memory map). The card must be open.
void BootAndLoadKernel(int32_t card, const std::string& ident);

}  // namespace testsupport

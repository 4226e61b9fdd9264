#pragma once
// What a register write and a flash byte write may leave behind when a request
// of theirs failed: the result is the right one or a failure, and the card
// holds the old or the new value as the result says.

#include <cstdint>
#include <string>

#include "simcard/sim_card.h"

namespace testsupport {

// WriteRegister's result against the register of the card's FPGA, which held
// `before`. An empty text, or what is wrong.
std::string JudgeRegisterWrite(const simcard::SimCard& card, int32_t reg, int32_t before, int32_t after,
                               int32_t result);

// WriteFlashByte's result against the card's flash, which held `old`, and the
// record the library keeps of it. A card the library lost on the way (31,
// 1167) cannot be asked what it stored: then the byte may be either.
std::string JudgeFlashByteWrite(int32_t card, const simcard::SimCard& sim, uint16_t offset, uint8_t old,
                                uint8_t wanted, int32_t result);

}  // namespace testsupport

#pragma once
// The card processor's word: 24 bits, carried in the low bits of a 32-bit
// value wherever it travels (host interface, FPGA registers, memory, FIFOs).

#include <cstdint>

namespace simcard {

inline constexpr uint32_t PROCESSOR_WORD_MASK = 0xFFFFFF;

}  // namespace simcard

#pragma once
// The card library's failure results (beside the Windows error numbers that the
// adapter methods return).

#include <cstdint>

namespace cardlib {

// Failure result of most card functions, and inside reply data the mark of a
// processor word that did not arrive. It can never be a 24-bit processor word.
inline constexpr int32_t CARD_ERROR = 0x55000000;
inline constexpr int32_t ERR_INVALID_ARGUMENT = -2;
inline constexpr int32_t ERR_TRANSFER_FAILED = -99;

// Per-card tables other than AdapterTable have this many entries (cards 0..15).
inline constexpr int32_t CARD_TABLE_SIZE = 16;

}  // namespace cardlib

#pragma once
// The two built-in lookup tables that the library sends to the processor
// kernel of the model that takes one (cardlib/firmware_downloads.h). Entries
// 0..767 form three sections of 256 (entry 256 * s + j is entry j of section s),
// entries 768..1024 are 0. Each entry is a 24-bit value; a negative value -v is
// held as 0x1000000 - v.

#include <cstdint>

#include "cardlib/card_info.h"

namespace cardlib {

inline constexpr int32_t LOOKUP_SECTION_SIZE = 256;
// Entries sent: 0..1023.
inline constexpr int32_t LOOKUP_TABLE_WORDS_SENT = 1024;

// Table A, and table B for cards with hardware extension bit 15.
const TLookupTable& LookupTableA();
const TLookupTable& LookupTableB();

}  // namespace cardlib

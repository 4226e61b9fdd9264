#pragma once
// The two downloads that configure a processor kernel after its program file:
// the memory map (cardlib/memory_map.h) and, for the "nimbo/USB" model, a
// lookup table (cardlib/lookup_tables.h). Both go as HC_SYSTEM requests under
// the card's device lock and are chosen by the card's record as the library
// keeps it (CardInfoCache), without reading the card.

#include <cstdint>

namespace cardlib {

// The status word the kernel returns after the six words. -1 when the card lies
// outside 0..15, its lock is held elsewhere (or it is not open; nothing is sent
// then) or the request failed on its way: a status that did not arrive is no
// "done".
int32_t SendMemoryMap(int32_t Card);

// Asks the kernel's system value first (for every model), then sends entries
// 0..1023 of table B (hardware extension bit 15) or table A. The status word
// after them; -1 when the model, without its trailing blanks, is not
// "nimbo/USB", the card lies outside 0..15, its lock is held elsewhere or the
// request failed on its way.
int32_t SendLookupTable(int32_t Card);

}  // namespace cardlib

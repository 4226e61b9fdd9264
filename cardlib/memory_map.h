#pragma once
// The six memory-map words the processor kernel is given after a program file,
// chosen by the card's model name.

#include <array>
#include <cstdint>
#include <string>

namespace cardlib {

inline constexpr int32_t MEMORY_MAP_WORDS = 6;
using TMemoryMap = std::array<uint32_t, MEMORY_MAP_WORDS>;

// The first rule that matches decides: the PCI/HS group (the name contains one
// of its names), the three ZE/Peri and ZE/Inkr models (the whole name equals
// one), a name containing "VENTRIX/PCI", one containing "nimbo/USB", and the
// words of every other model (an empty name and "Uninstalled Device" too).
TMemoryMap MemoryMapWords(const std::string& ModelName);

}  // namespace cardlib

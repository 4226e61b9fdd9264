/*
 * Picks one of four fixed word sets from a model name by trying substring and whole-name rules in
 * a fixed order. Matching is case-sensitive, so a name spelled differently falls through to the
 * last set.
 */
#include "cardlib/memory_map.h"

#include <algorithm>
#include <array>

namespace cardlib {

namespace {

// Matched as substrings: "nimboPCI/HS" alone already catches "nimboPCI/HS_1" and
// "nimboPCI/HS/16/20".
constexpr std::array<const char*, 15> PCI_HS_GROUP = {
    "nimboPCI/HS",     "nimboPCI/HS_1",     "nimboPCI/16/20",   "nimboPCI/16/20/B",  "nimboPCI/HS/16/20",
    "KV_TR-8 PCI/HS",  "KV_TR-8 PCI/F",     "KV_TR-16 PCI/HS",  "KV_TR-16 PCI/F",    "KV_TR-8/16B/HS",
    "KV_TR-8/16B/HS/F", "KV_TR-16/16B/HS",  "KV_TR-16/16B/HS/F", "ZE/Count8/HS",     "ZE/Count16/HS"};
// Compared as whole names, so "ZE/Inkr/4/S" needs its own entry although it begins with
// "ZE/Inkr/4".
constexpr std::array<const char*, 3> SMALL_ZE_MODELS = {"ZE/Peri/4", "ZE/Inkr/4", "ZE/Inkr/4/S"};

constexpr TMemoryMap PCI_HS_MAP = {0x060000, 0x800000, 0x010000, 0x870000, 0x010000, 0x860000};
constexpr TMemoryMap SMALL_ZE_MAP = {0x000000, 0x800000, 0x000000, 0x800000, 0x000000, 0x800000};
constexpr TMemoryMap VENTRIX_PCI_MAP = {0x7F8000, 0x008000, 0x060000, 0x800000, 0x010000, 0x860000};
constexpr TMemoryMap OTHER_MODEL_MAP = {0x010000, 0x800000, 0x002000, 0x86E000, 0x00E000, 0x860000};

bool Contains(const std::string& Name, const char* Part) { return Name.find(Part) != std::string::npos; }

template <size_t N>
bool ContainsAny(const std::string& Name, const std::array<const char*, N>& Parts) {
  return std::any_of(Parts.begin(), Parts.end(), [&](const char* part) { return Contains(Name, part); });
}

template <size_t N>
bool EqualsAny(const std::string& Name, const std::array<const char*, N>& Names) {
  return std::any_of(Names.begin(), Names.end(), [&](const char* name) { return Name == name; });
}

}  // namespace

TMemoryMap MemoryMapWords(const std::string& ModelName) {
  // Tested first, so a name that also contains "VENTRIX/PCI" still gets the PCI/HS words.
  if (ContainsAny(ModelName, PCI_HS_GROUP)) return PCI_HS_MAP;
  if (EqualsAny(ModelName, SMALL_ZE_MODELS)) return SMALL_ZE_MAP;
  if (Contains(ModelName, "VENTRIX/PCI")) return VENTRIX_PCI_MAP;
  if (Contains(ModelName, "nimbo/USB")) return PCI_HS_MAP;  // the USB card shares the PCI/HS layout
  return OTHER_MODEL_MAP;
}

}  // namespace cardlib

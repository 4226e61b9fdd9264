#pragma once
// TCardInfo: the in-memory form of a card's information block, with numbers
// converted and texts cut. Texts hold the card's bytes (shown as Latin-1), each
// at most the length of its stored field. The record is copied whole by value.

#include <array>
#include <cstdint>
#include <string>

namespace cardlib {

inline constexpr int32_t LOOKUP_TABLE_SIZE = 1025;

// A card's own lookup table, and the type of the built-in tables.
using TLookupTable = std::array<int32_t, LOOKUP_TABLE_SIZE>;

struct TDateText {
  std::string Day;    // <= 2
  std::string Month;  // <= 2
  std::string Year;   // <= 4
  friend bool operator==(const TDateText&, const TDateText&) = default;
};

struct TRevisionBlock {
  std::array<uint8_t, 2> Item1{};
  std::array<uint8_t, 2> Item2{};
  std::array<uint8_t, 2> Revision{};  // group 0: the hardware revision
  TDateText Date;
  friend bool operator==(const TRevisionBlock&, const TRevisionBlock&) = default;
};

struct TParamBlock {
  std::string Text1;  // <= 6
  uint8_t Byte1 = 0;
  std::string Text2;  // <= 4
  uint8_t Byte2 = 0;
  std::array<int32_t, 6> Values{};  // each 0..16777215
  friend bool operator==(const TParamBlock&, const TParamBlock&) = default;
};

struct TChannelGroup {
  uint8_t Count = 0;
  uint8_t Kind = 0;  // A/D: 1 = 12, 2 = 16, 3 = 24 bit; D/A: 1 = 12, 2 = 16 bit, 3 = one range only
  uint16_t Param = 0;
  friend bool operator==(const TChannelGroup&, const TChannelGroup&) = default;
};

struct TCardInfo {
  std::array<TRevisionBlock, 3> Revisions{};
  std::array<TParamBlock, 2> ParamBlocks{};
  uint8_t InfoByte = 0;
  uint16_t InfoWord = 0;
  int32_t InfoValue = 0;  // 0..16777215
  TChannelGroup ADGroup;
  TChannelGroup DAGroup;
  TChannelGroup TTLGroup;
  TChannelGroup CounterGroupA;
  TChannelGroup CounterGroupB;
  TChannelGroup ExtraGroup;
  std::string ModelName;     // <= 32
  std::string Company1;      // <= 32
  std::string Company2;      // <= 32
  std::string CardName;      // <= 32
  std::string SerialNumber;  // <= 20
  std::string CustomerName;  // <= 32
  std::string InfoText;      // <= 10
  TDateText InfoDate;
  std::array<uint8_t, 10> SWExtensions{};  // mask in bytes 0..3, byte 0 = bits 0..7
  std::array<uint8_t, 10> HWExtensions{};  // mask in bytes 0..3, byte 0 = bits 0..7
  std::array<uint8_t, 34> RawData1{};
  std::array<uint8_t, 128> RawData2{};
  std::array<uint8_t, 3072> RawData3{};
  std::array<std::array<uint8_t, 4>, 4> DATrims{};   // [DAC][trim]
  std::array<std::array<uint16_t, 4>, 4> ADPotis{};  // [ADC unit][potentiometer]
  std::array<int32_t, 16> Values16{};                // each 0..16777215
  std::array<uint8_t, 166> RawData4{};
  TLookupTable LookupTable{};

  friend bool operator==(const TCardInfo&, const TCardInfo&) = default;
};

// The 32-bit mask of an extension field (bytes 0..3, little-endian).
inline uint32_t ExtensionMask(const std::array<uint8_t, 10>& Extensions) {
  return static_cast<uint32_t>(Extensions[0]) | static_cast<uint32_t>(Extensions[1]) << 8 |
         static_cast<uint32_t>(Extensions[2]) << 16 | static_cast<uint32_t>(Extensions[3]) << 24;
}

// Bits of the hardware extension mask that the library itself reads.
inline constexpr uint32_t HW_EXT_TWO_MORE_COUNTERS = 1u << 13;  // on newer FPGA versions
inline constexpr uint32_t HW_EXT_LOOKUP_TABLE_B = 1u << 15;
inline constexpr uint32_t HW_EXT_EXTENDED_MODE = 1u << 18;  // two-word values

// The record of a card that is not open, and the start of every read.
inline TCardInfo DefaultCardInfo() {
  TCardInfo info;
  info.ModelName = "Uninstalled Device";
  info.Company1 = "Wendrasil GmbH";
  info.Company2 = "Wendrasil GmbH";
  info.ADGroup.Count = 64;
  info.DAGroup.Count = 64;
  info.TTLGroup.Count = 32;
  info.CounterGroupA.Count = 16;
  info.CounterGroupB.Count = 16;
  return info;
}

}  // namespace cardlib

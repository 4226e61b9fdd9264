#pragma once
// FlashUnit: the card information block as the card stores it in its flash
// (TCardInfoBlock), the small conversions from stored fields to values, and the
// parse of a whole block into the in-memory record TCardInfo.
//
// Numbers in the block are big-endian and unsigned; texts are fixed fields cut
// at their first NUL; the two extension masks are little-endian (byte 0 holds
// bits 0..7).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "cardlib/card_info.h"

namespace cardlib {

inline constexpr int32_t CARD_INFO_SIZE = 7174;
// Processor address from which the processor delivers the block, one byte per word.
inline constexpr int32_t CARD_INFO_ADDRESS = 0xD01000;

// The stored revision group (14 bytes).
struct TStoredRevision {
  std::array<uint8_t, 2> Item1;
  std::array<uint8_t, 2> Item2;
  std::array<uint8_t, 2> Revision;
  std::array<uint8_t, 2> Day;
  std::array<uint8_t, 2> Month;
  std::array<uint8_t, 4> Year;
  friend bool operator==(const TStoredRevision&, const TStoredRevision&) = default;
};

// The stored parameter group (30 bytes).
struct TStoredParams {
  std::array<uint8_t, 6> Text1;
  uint8_t Byte1;
  std::array<uint8_t, 4> Text2;
  uint8_t Byte2;
  std::array<uint8_t, 18> Values;  // 6 x BE24
  friend bool operator==(const TStoredParams&, const TStoredParams&) = default;
};

// The stored channel group (4 bytes).
struct TStoredChannelGroup {
  uint8_t Count;
  uint8_t Kind;
  std::array<uint8_t, 2> Param;  // BE16
  friend bool operator==(const TStoredChannelGroup&, const TStoredChannelGroup&) = default;
};

// The 7174-byte information block, field by field at its stored offset.
struct TCardInfoBlock {
  std::array<TStoredRevision, 3> Revisions;        // 0
  std::array<TStoredParams, 2> ParamBlocks;        // 42
  uint8_t InfoByte;                                // 102
  std::array<uint8_t, 2> InfoWord;                 // 103, BE16
  std::array<uint8_t, 3> InfoValue;                // 105, BE24
  TStoredChannelGroup ADGroup;                     // 108
  TStoredChannelGroup DAGroup;                     // 112
  TStoredChannelGroup TTLGroup;                    // 116
  TStoredChannelGroup CounterGroupA;               // 120
  TStoredChannelGroup CounterGroupB;               // 124
  TStoredChannelGroup ExtraGroup;                  // 128
  std::array<uint8_t, 32> ModelName;               // 132
  std::array<uint8_t, 32> Company1;                // 164
  std::array<uint8_t, 32> Company2;                // 196
  std::array<uint8_t, 32> CardName;                // 228
  std::array<uint8_t, 20> SerialNumber;            // 260
  std::array<uint8_t, 32> CustomerName;            // 280
  std::array<uint8_t, 10> InfoText;                // 312
  std::array<uint8_t, 2> InfoDay;                  // 322
  std::array<uint8_t, 2> InfoMonth;                // 324
  std::array<uint8_t, 4> InfoYear;                 // 326
  std::array<uint8_t, 10> SWExtensions;            // 330, bytes 0..3 a mask
  std::array<uint8_t, 10> HWExtensions;            // 340, bytes 0..3 a mask
  std::array<uint8_t, 34> RawData1;                // 350
  std::array<uint8_t, 128> RawData2;               // 384
  std::array<uint8_t, 3072> RawData3;              // 512
  std::array<uint8_t, 16> DATrims;                 // 3584, [DAC][trim]
  std::array<uint8_t, 128> Reserved3600;           // 3600
  std::array<uint8_t, 32> ADPotis;                 // 3728, [unit][poti] x BE16
  std::array<uint8_t, 112> Reserved3760;           // 3760
  std::array<uint8_t, 48> Values16;                // 3872, 16 x BE24
  std::array<uint8_t, 166> RawData4;               // 3920
  std::array<uint8_t, 10> Reserved4086;            // 4086
  std::array<uint8_t, 3 * LOOKUP_TABLE_SIZE> LookupTable;  // 4096, 1025 x BE24
  std::array<uint8_t, 3> Reserved7171;             // 7171

  friend bool operator==(const TCardInfoBlock&, const TCardInfoBlock&) = default;
};

static_assert(sizeof(TStoredRevision) == 14 && sizeof(TStoredParams) == 30 && sizeof(TStoredChannelGroup) == 4);
// BlockBytes and the byte-wise fill rely on a block being its stored bytes.
static_assert(sizeof(TCardInfoBlock) == CARD_INFO_SIZE && std::is_trivially_copyable_v<TCardInfoBlock> &&
              std::is_standard_layout_v<TCardInfoBlock>);
static_assert(offsetof(TCardInfoBlock, ParamBlocks) == 42 && offsetof(TCardInfoBlock, InfoByte) == 102 &&
              offsetof(TCardInfoBlock, InfoValue) == 105 && offsetof(TCardInfoBlock, ADGroup) == 108 &&
              offsetof(TCardInfoBlock, ExtraGroup) == 128 && offsetof(TCardInfoBlock, ModelName) == 132 &&
              offsetof(TCardInfoBlock, SerialNumber) == 260 && offsetof(TCardInfoBlock, InfoText) == 312 &&
              offsetof(TCardInfoBlock, InfoYear) == 326 && offsetof(TCardInfoBlock, SWExtensions) == 330 &&
              offsetof(TCardInfoBlock, HWExtensions) == 340 && offsetof(TCardInfoBlock, RawData3) == 512 &&
              offsetof(TCardInfoBlock, DATrims) == 3584 && offsetof(TCardInfoBlock, ADPotis) == 3728 &&
              offsetof(TCardInfoBlock, Values16) == 3872 && offsetof(TCardInfoBlock, RawData4) == 3920 &&
              offsetof(TCardInfoBlock, LookupTable) == 4096 && offsetof(TCardInfoBlock, Reserved7171) == 7171);

// The block as its stored bytes, offset 0 first.
std::span<uint8_t, CARD_INFO_SIZE> BlockBytes(TCardInfoBlock& Block);
std::span<const uint8_t, CARD_INFO_SIZE> BlockBytes(const TCardInfoBlock& Block);

// The words of a block read, one byte in bits 0..7 of each.
using TFlashWords = std::array<uint32_t, CARD_INFO_SIZE>;

// The BE24 number at P (never sign-extended) and the BE16 number at P.
int32_t ReadBE24(const uint8_t* P);
uint16_t ReadBE16(const uint8_t* P);
// S := the bytes from P up to the first NUL, at most MaxLen of them.
void BytesToString(std::string& S, const uint8_t* P, int32_t MaxLen);
// S without its trailing blanks.
std::string TrimTrailingBlanks(const std::string& S);
// Raw[i] := low byte of Words[i]; always true.
bool CompactFlashWords(const TFlashWords& Words, TCardInfoBlock& Raw);
// Converts every stored field into Info; always true. Works on its own copy of
// the block (the year completion rewrites bytes of it).
bool ParseCardInfo(TCardInfoBlock Raw, TCardInfo& Info);

}  // namespace cardlib

#pragma once
// Blocks and status of a running acquisition: how many complete scans wait in
// the driver's EP6 FIFO, and the read of a number of scans, one 32-bit value
// per channel and scan in list order. A card in extended mode may deliver a
// channel's value as two FIFO words; those are staged in the card's value
// buffer and combined into one value.
//
// Scans stay whole: the words of a scan that has not fully arrived are kept
// by the library (PartialScans, cardlib/library_state.h) and go in front of
// the next read, so the channels of later scans never shift.

#include <array>
#include <cstdint>
#include <vector>

#include "cardlib/card_errors.h"

namespace cardlib {

// The status record of GetADStatus: 21 signed 32-bit entries.
struct TADStatus {
  int32_t Valid = 0;             // 1 the entries below were filled; 0 no status
  int32_t ScansAvailable = 0;    // complete scans waiting
  std::array<int32_t, 12> Unused2{};  // entries 2-13, left 0
  int32_t Running = 0;           // bit 31 of the driver's FIFO status word
  int32_t Stopped = 0;           // 1: not running although this run has delivered values
  std::array<int32_t, 5> Unused16{};  // entries 16-20, left 0
};
static_assert(sizeof(TADStatus) == 21 * sizeof(int32_t));

// A card's staging area of the two-word block read.
struct TADValueBuffer {
  int32_t Size = 0;           // bytes of the staged block, 0 when empty
  std::vector<int32_t> Data;  // released when Size is 0
};

// FPGA version from which a two-word value travels as two 16-bit halves.
inline constexpr uint32_t FPGA_VERSION_HALF_WORDS = 0x080521;
// In the first word of a value in halves: it carries the upper half.
inline constexpr uint32_t TWO_WORD_UPPER_FIRST = 0x800000;
// ValueCounters run modulo this number.
inline constexpr uint32_t VALUE_COUNTER_MODULUS = 0x7FFFFFFF;

// The 32-bit value of the two FIFO words w1, w2 of a two-word value.
//   FPGA below 0x080521: the lower 24 bits in w1, the upper 8 in w2's low byte.
//   From 0x080521: 16-bit halves; bit 23 of w1 set: w1 carries the upper half.
constexpr uint32_t CombineTwoWords(uint32_t W1, uint32_t W2, uint32_t FPGAVersion) {
  if (FPGAVersion < FPGA_VERSION_HALF_WORDS) return (W1 & 0xFFFFFF) | ((W2 & 0xFF) << 24);
  if ((W1 & TWO_WORD_UPPER_FIRST) != 0) return ((W1 & 0xFFFF) << 16) | (W2 & 0xFFFF);
  return ((W2 & 0xFFFF) << 16) | (W1 & 0xFFFF);
}

// The card index comes second. Valid 0 when the card is not open or the FIFO
// status did not come; ScansAvailable 0 for an empty channel list.
void GetADStatus(TADStatus& Status, int32_t Card);

// In: Scans wanted; Buffer has room for Scans x GetADChannelCount values.
// Out: Scans complete scans delivered. Result: the values per scan, or -1 card
// not open, CARD_ERROR for no buffer, no channels, or a staging buffer that
// could not be allocated. A failed FIFO read gives 0 scans with the values per
// scan as result; the words of an incomplete scan are kept for the next read.
int32_t ReadADBlock(int32_t Card, int32_t* Buffer, uint32_t& Scans);
// The two ways of ReadADBlock: every channel one word, or staged two-word values.
int32_t ReadADBlockPlain(int32_t Card, int32_t* Buffer, uint32_t& Scans);
int32_t ReadADBlockWide(int32_t Card, int32_t* Buffer, uint32_t& Scans);

// Empties the card's value buffer and the words of an incomplete scan.
void EmptyValueBuffer(int32_t Card);

}  // namespace cardlib

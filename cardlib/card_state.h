#pragma once
// TCardState: the library's run-time record of one card. CardStates
// (cardlib/library_state.h) holds one per card (0..15); the A/D, counter and
// register functions keep their per-card settings there and the test program
// reads Status. Card 16, which AdapterTable holds, has no entry.

#include <cstdint>

#include "cardlib/card_errors.h"

namespace cardlib {

struct TCardState {
  uint8_t Status = 0;               // last OpenCard: 3 opened, 0 failed (or never opened)
  bool InfoRead = false;            // the information block was read from the card
  uint32_t FPGAVersion = 0;         // 0xYYMMDD; 0 = not read yet
  double CounterRate = 0.0;         // Hz
  bool ExtendedMode = false;        // 32-bit values come as two words
  uint32_t CounterChannelCount = 0;
  double ADRate = 0.0;              // scans per second of the whole channel list
  int32_t ADRateTenth = 0;
  uint32_t PlainChannelCount = 0;   // one FIFO word per scan
  uint32_t WideChannelCount = 0;    // two FIFO words per scan
  bool SWADPart = false;
  int32_t SWADParam = 0;
};

inline constexpr uint8_t CARD_STATUS_OPENED = 3;
inline constexpr uint8_t CARD_STATUS_FAILED = 0;

// True when Card has an entry in CardStates and the other 16-entry tables.
inline bool HasCardEntry(int32_t Card) { return Card >= 0 && Card < CARD_TABLE_SIZE; }

// FIFO words per scan of the card's A/D list.
inline uint32_t WordsPerScan(const TCardState& State) {
  return State.PlainChannelCount + 2 * State.WideChannelCount;
}

}  // namespace cardlib

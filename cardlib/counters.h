#pragma once
// A card's counters and incremental encoders: one counter programmed in the
// FPGA by card type and counter number, a counter value read through the
// processor (one word, or two on a card in extended mode), the processor's
// counter list cleared and counters reset by bit mask.
//
// ConfigCounter runs its whole register sequence under one device lock, so
// another program cannot change the registers between a read and its write.

#include <cstdint>

#include "cardlib/card_errors.h"

namespace cardlib {

// Counter modes.
inline constexpr int32_t COUNTER_MODE_PULSE = 0;
inline constexpr int32_t COUNTER_MODE_FREQUENCY = 1;
inline constexpr int32_t COUNTER_MODE_ENCODER = 5;

// Counter numbers a read may name.
inline constexpr int32_t MAX_COUNTER_INDEX = 31;
// FPGA version from which the fixed layout has its encoder counters.
inline constexpr uint32_t FPGA_VERSION_ENCODERS = 0x021118;
// The counter rate of a cleared counter list, in Hz.
inline constexpr double DEFAULT_COUNTER_RATE = 10.0;

// The last words written to the second bank's encoder registers 182, 184, 183
// and 186 of one card; that bank's encoder mode builds them from here.
struct TCounterShadows {
  int32_t Level182 = 0;
  int32_t HwReset184 = 0;
  int32_t Edge183 = 0;
  int32_t Interpolation186 = 0;
  friend bool operator==(const TCounterShadows&, const TCounterShadows&) = default;
};

// The counter's value; CARD_ERROR when the card is not open, Index lies
// outside 0..31, the lock is held elsewhere or the reply did not arrive.
int32_t ReadCounter(int32_t Card, int32_t Index);
int32_t ReadCounterPlain(int32_t Card, int32_t Index);
int32_t ReadCounterWide(int32_t Card, int32_t Index);

// 0 done (also where the layout programs nothing); CARD_ERROR mode not
// accepted, card not open, lock held elsewhere, or a register access or
// request that failed (the sequence stops there); -1 counter number not
// accepted, or an FPGA version below 0x021118 for an encoder counter of the
// fixed layout.
int32_t ConfigCounter(int32_t Card, int32_t Counter, int32_t Mode, int32_t Preset0, int32_t Preset1, int32_t Level,
                      int32_t Clear, int32_t HwReset, int32_t Edge, int32_t Interpolation, int32_t Irq);

// True when the request went through and its reply word is 0. The card's
// counter list state is reset whenever the request was sent.
bool ClearCounterList(int32_t Card);
// The second reply word; CARD_ERROR card not open or reply not arrived; -1
// lock held elsewhere.
int32_t ResetCounters(int32_t Card, int32_t Mask);

}  // namespace cardlib

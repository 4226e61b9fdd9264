#pragma once
// The A/D channel list of a card, its scan rate and the conversion timing: the
// list is built in the processor one request per channel and mirrored in the
// library's ChannelTable (cardlib/library_state.h), because the block reader
// must know which channels deliver two FIFO words per scan. The rate becomes a
// divider of the card's 75 MHz base clock; the end-of-conversion delay is a
// time in ns written into an FPGA register. The A/D calibration
// potentiometers are set here too.

#include <array>
#include <cstddef>
#include <cstdint>

#include "cardlib/card_errors.h"

namespace cardlib {

// Five words that describe one channel to the processor. Word 0: the channel
// number within its converter unit; bit 22 asks for a value in two FIFO words
// (honoured on a card in extended mode only). Words 1-4 are the kernel's.
using TChannelDescriptor = std::array<int32_t, 5>;
inline constexpr int32_t DESCRIPTOR_TWO_WORD = 0x400000;

// The library's record of one list position.
struct TChannelEntry {
  int32_t Gain = 0;      // the gain index as given
  int32_t Range = 0;     // 0 unipolar, 1 bipolar, as given
  int32_t Reserved = 0;  // always 0
  int32_t Wide = 0;      // 1: two FIFO words per scan
  friend bool operator==(const TChannelEntry&, const TChannelEntry&) = default;
};

// Entries of one card's row of ChannelTable.
inline constexpr int32_t CHANNEL_TABLE_ENTRIES = 1024;

// The card's base clock, of which the scan rate is a divider.
inline constexpr int32_t AD_BASE_FREQUENCY = 75000000;
// The fastest scan rate a divider gives (divider 0); a higher rate runs at this one.
inline constexpr int32_t MAX_AD_RATE = AD_BASE_FREQUENCY;
// The rate of a list that was just cleared.
inline constexpr double DEFAULT_AD_RATE = 10.0;
// The software A/D part's parameter after a clear.
inline constexpr int32_t DEFAULT_SWAD_PARAM = 256;

// Bits of the first word of an add-channel request (the channel mode word).
inline constexpr int32_t MODE_GAIN_SHIFT = 5;
inline constexpr int32_t MODE_UNIPOLAR_UNIT_A = 0x80;
inline constexpr int32_t MODE_UNIPOLAR_UNIT_B = 0x200;

// FPGA versions of the end-of-conversion delay code: from the first the code
// counts units of 100 ns (bit 23 set); from the second it may be longer.
inline constexpr uint32_t FPGA_VERSION_EOC_IN_UNITS = 0x140102;
inline constexpr uint32_t FPGA_VERSION_LONG_EOC = 0x150204;

// The delays an older FPGA can take, in ns, ascending: a x 20000 + b x 1000 +
// c x 100 with a in 0..2, b and c in 0..7, except 0.
inline constexpr int32_t EOC_DELAY_COUNT = 191;
using TEOCDelayTable = std::array<int32_t, EOC_DELAY_COUNT>;
constexpr TEOCDelayTable MakeEOCDelayTable() {
  TEOCDelayTable table{};
  int32_t n = 0;
  for (int32_t a = 0; a <= 2; ++a) {
    for (int32_t b = 0; b <= 7; ++b) {
      for (int32_t c = 0; c <= 7; ++c) {
        if (a == 0 && b == 0 && c == 0) continue;
        table[static_cast<size_t>(n++)] = a * 20000 + b * 1000 + c * 100;
      }
    }
  }
  return table;
}
inline constexpr TEOCDelayTable EOCDelayTable = MakeEOCDelayTable();

// True when the processor acknowledged the channel and it was recorded. A
// two-word channel on a card in extended mode is announced twice (under one
// device lock) and recorded once. False, nothing recorded, when the card is
// not open, Descriptor is null, the card's row is full or a request failed.
// A request whose answer did not arrive may still have been taken, and the
// first announcement of a two-word channel whose second failed was: the card's
// list is then unknown (ADChannelListUnknown, cardlib/library_state.h) until a
// clear goes through. A refusal, or a request that never left, changes nothing.
bool AddADChannel(int32_t Card, const TChannelDescriptor* Descriptor, int32_t Oversampling, int32_t Gain,
                  int32_t Range);
// The same for a channel of the second converter unit, which always delivers
// one word.
bool AddADChannelUnitB(int32_t Card, const TChannelDescriptor* Descriptor, int32_t Oversampling, int32_t Gain,
                       int32_t Range);
// True when the processor acknowledged the clear. The library's side of the
// list is emptied whatever the processor answered (not for a card that is not
// open); it is known to be the processor's only after an acknowledged clear.
bool ClearADChannelList(int32_t Card);
// The channels of the card's list; 0 for a card outside 0..15.
int32_t GetADChannelCount(int32_t Card);

// Sends the rate; always true (the divider's result is not looked at).
bool SetADRate(int32_t Card, double Rate, int32_t Reserved);
// The divider sent; 0 when the request failed or the processor refused the
// rate (the rate kept is then the one before), or when the rate gives no
// divider (0 Hz or below, or not a number); CARD_ERROR when the card is not open.
int32_t SetADRateDivider(int32_t Card, double Rate);
// Potentiometer Index (and 3) of the first converter unit: the potentiometer
// number when the request went through and its reply arrived, else CARD_ERROR.
int32_t SetADPoti(int32_t Card, uint8_t Index, int32_t Value);

// The end-of-conversion delay. 0 written (also for Ns 0, which writes
// nothing); -1 card not open; ERR_INVALID_ARGUMENT for Ns < 0; else the
// result of the register write.
int32_t SetADEOCDelay(int32_t Card, int32_t Ns);

}  // namespace cardlib

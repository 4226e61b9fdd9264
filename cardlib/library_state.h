#pragma once
// The card library's per-card tables in one object: the library's equivalent of
// a driver's per-device context. Every table keeps its name as a member; the
// adapter table has 17 slots (cards 0..16), every other table 16 (cards 0..15).
//
// The library is used from one thread (the program's window thread); a debug
// build checks that on every access.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "cardlib/ad_blocks.h"
#include "cardlib/ad_channel_list.h"
#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/card_info.h"
#include "cardlib/card_state.h"
#include "cardlib/counters.h"
#include "cardlib/flash_unit.h"

namespace cardlib {

// The most words Array_To_DSP and DSP_To_Array put into one packet.
inline constexpr int32_t DEFAULT_CHUNK_SIZE = 15;
// HighSpeedCache entry of a card whose USB speed has not been asked yet.
inline constexpr int32_t SPEED_NOT_ASKED = -1;

struct TLibraryState {
  template <typename T, size_t N>
  static constexpr std::array<T, N> Filled(T value) {
    std::array<T, N> table{};
    table.fill(value);
    return table;
  }

  // Slot n is created on the first open of card n and kept for the life of the process.
  std::array<std::unique_ptr<TUSBAdapter>, ADAPTER_TABLE_SIZE> AdapterTable;
  // Words per packet of Array_To_DSP and DSP_To_Array.
  std::array<int32_t, CARD_TABLE_SIZE> ChunkSizes = Filled<int32_t, CARD_TABLE_SIZE>(DEFAULT_CHUNK_SIZE);
  // SPEED_NOT_ASKED, then 0 full speed or 1 high speed for the rest of the process.
  std::array<int32_t, CARD_TABLE_SIZE> HighSpeedCache = Filled<int32_t, CARD_TABLE_SIZE>(SPEED_NOT_ASKED);
  // A FIFO read failure that came after values had already been handed out:
  // the next read of the card reports it. 0 = none.
  std::array<int32_t, ADAPTER_TABLE_SIZE> PendingReadFailure{};
  // The card's record as read, whether it is filled, and the block it came from.
  std::array<TCardInfo, CARD_TABLE_SIZE> CardInfoCache{};
  std::array<bool, CARD_TABLE_SIZE> CardInfoCached{};
  std::array<TCardInfoBlock, CARD_TABLE_SIZE> CardInfoBlocks{};
  std::array<TCardState, CARD_TABLE_SIZE> CardStates{};

  // The A/D channel list as the processor accepted it: one row per card, the
  // next free entry and the number of channels.
  std::array<std::array<TChannelEntry, CHANNEL_TABLE_ENTRIES>, CARD_TABLE_SIZE> ChannelTable{};
  std::array<int32_t, CARD_TABLE_SIZE> ChannelTableIndex{};
  std::array<int32_t, CARD_TABLE_SIZE> ADChannelCounts{};
  // The processor's list may differ from the row (an add whose answer did not
  // come, half a two-word channel, a clear not acknowledged): no run starts on
  // it until a clear is acknowledged.
  std::array<bool, CARD_TABLE_SIZE> ADChannelListUnknown{};
  // The staging area of the two-word block read, and the scans read since the
  // last StartAD (modulo VALUE_COUNTER_MODULUS).
  std::array<TADValueBuffer, CARD_TABLE_SIZE> ValueBuffers{};
  std::array<uint32_t, CARD_TABLE_SIZE> ValueCounters{};
  // FIFO words of a scan that has not fully arrived yet, fewer than one scan:
  // they go in front of the next block read.
  std::array<std::vector<uint32_t>, CARD_TABLE_SIZE> PartialScans{};
  // The second counter bank's encoder registers as last written.
  std::array<TCounterShadows, CARD_TABLE_SIZE> CounterShadows{};
};

// The library's one state object.
TLibraryState& Library();

// The open adapter of a card that has an entry in the 16-entry tables, or
// nullptr: card 16, which only AdapterTable holds, counts as not open for
// every function that keeps per-card state.
TUSBAdapter* OpenTabledAdapter(int32_t Card);
inline bool IsTabledCardOpen(int32_t Card) { return OpenTabledAdapter(Card) != nullptr; }

// Every table as at program start; adapters that are open are closed. A test
// that models a new run of the program calls it; the program itself never does.
void ResetProcessState();

}  // namespace cardlib

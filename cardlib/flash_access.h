#pragma once
// Reading a card's information block from its flash and handing out the parsed
// record. The record is read once per card and kept (CardInfoCache, in
// cardlib/library_state.h) together with the block it came from
// (CardInfoBlocks), so that a byte written to the flash afterwards
// (WriteFlashByte) can be patched into the kept block and parsed again.

#include <cstdint>
#include <span>

#include "cardlib/card_errors.h"
#include "cardlib/card_info.h"
#include "cardlib/flash_unit.h"

namespace cardlib {

// Reads Count flash words from Address into Buf (one byte in bits 0..7 of each),
// under the card's device lock. True when every word arrived; a word that did
// not arrive reads CARD_ERROR, and the scan that reduces the words to bytes
// stops at the first of them. False, with nothing sent, for a card outside
// 0..15, a card that is not open, a lock held elsewhere or a Buf smaller than Count.
bool ReadFlashBlock(int32_t Card, int32_t Address, int32_t Count, std::span<uint32_t> Buf);

// Info := the card's record. A card that is not open (or card 16) gets the
// default record; a block read that fails gives the default record and is
// tried again on the next call.
void GetCardInfo(TCardInfo& Info, int32_t Card);

// Puts a byte that has been written to the card's flash into its kept block and
// record. Nothing happens while the card's record has not been read.
void UpdateCachedFlashByte(int32_t Card, uint16_t Offset, uint8_t Value);
// Lets the kept record go: the next GetCardInfo reads the block from the card
// again. For a write whose outcome the card could not be asked about.
void ForgetCachedCardInfo(int32_t Card);

// The processor's system value: -1 for a card outside 0..15 or a lock held
// elsewhere, 0 when the request fails or answers one of its "no value" codes.
int32_t QuerySystemValue(int32_t Card);

}  // namespace cardlib

#pragma once
// Processor requests: a host command with its vector, optionally a command word,
// parameter words and reply words. DSP_Command and DSP_CommandWithWord send one
// step by step with the level-1 word functions or, on newer USB-controller
// firmware, as one combined packet. Neither takes the device lock: the caller
// brackets them with LockCard / UnlockCard.

#include <cstdint>
#include <string>

namespace cardlib {

// Reply count -1: the processor announces the count as its first reply word.
inline constexpr int32_t REPLY_COUNT_ANNOUNCED = -1;

// The longest combined packet, which also receives the reply.
inline constexpr int32_t COMBINED_PACKET_BYTES = 64;

// OutBuf holds OutCapacity words; no more reply words than that are ever read,
// also not of an announced count (the rest stays unread). ReplyCount: the
// words to read, 0 for none, or REPLY_COUNT_ANNOUNCED; afterwards an announced
// count holds the count the processor announced.
// 0 once handled; -1 card not open. Transfer failures show in the reply data:
// a reply word that did not arrive is CARD_ERROR. The library's own requests
// use the checked forms (cardlib/checked_transfers.h), which also report them.
int32_t DSP_Command(int32_t Card, uint8_t Vector, const uint32_t* InWords, int32_t InCount, uint32_t* OutBuf,
                    int32_t OutCapacity, int32_t& ReplyCount);

// The same with Command sent before the parameter words. False when the card is
// not open, the step-by-step start failed or the announced count could not be read.
bool DSP_CommandWithWord(int32_t Card, uint8_t Vector, int32_t Command, const uint32_t* InWords, int32_t InCount,
                         uint32_t* OutBuf, int32_t OutCapacity, int32_t& ReplyCount);

// The processor kernel's identification text, three characters per word
// (highest byte first, zero bytes kept), at most 25 words; "----" on failure.
void ReadDSPIdentText(std::string& S, int32_t Card);

// One A/D conversion through the locked command path. 0 with Value set; -1 card
// not open; ERR_INVALID_ARGUMENT when Gain > 3 or Range > 1 (unsigned);
// ERR_TRANSFER_FAILED when the command fails (Value untouched).
int32_t ADSingleConversion(int32_t Card, int32_t Channel, int32_t Oversampling, int32_t Gain, int32_t Range,
                           int32_t& Value);

}  // namespace cardlib

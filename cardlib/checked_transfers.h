#pragma once
// Checked forms of the level-1 word transfers, for the library's own requests.
// Each sends and reads exactly what its level-1 counterpart does (and writes the
// same debug lines), and also says whether its words went out or arrived whole.
// A reply word that did not arrive - a failed or short read, or a word the USB
// controller marks with CARD_ERROR - is a failure, never the value 0.

#include <cstdint>

namespace cardlib {

// A pipe-0 packet whose reply is read next, and that reply: the results of
// BulkWrite and BulkRead. A failed write (it may have gone out all the same), a
// failed read or one that delivers fewer than Len bytes drops what is left in
// the reply pipe, so that no later request takes it for its own reply.
int32_t WriteReplyCommand(int32_t Card, const uint8_t* Packet, int32_t Length);
int32_t ReadReplyBytes(int32_t Card, uint8_t* Buf, int32_t Len);

// TriggerIRQ: true when the host-command start reached the card.
bool StartHostCommand(int32_t Card, uint8_t Vector);
// Long_To_DSP: true when the word went out.
bool SendWord(int32_t Card, int32_t Value);
// Array_To_DSP: true when every packet went out (all are sent either way).
bool SendWords(int32_t Card, const uint32_t* Words, int32_t Count);
// DSP_To_Long: true when the word arrived; Value is what DSP_To_Long returns.
bool ReceiveWord(int32_t Card, int32_t& Value);
// DSP_To_Array: true when all Count words arrived. Every chunk is asked for;
// the words that did not arrive are CARD_ERROR afterwards.
bool ReceiveWords(int32_t Card, uint32_t* Buf, int32_t Count);

// DSP_Command and DSP_CommandWithWord: the same request on the same path, true
// when the card is open, every word went out and every reply word arrived.
// Reply words that did not arrive are CARD_ERROR. A step that fails ends the
// request (so no later word can complete some other request the processor is
// still waiting with); the caller's next request starts a new host command.
bool SendRequest(int32_t Card, uint8_t Vector, const uint32_t* InWords, int32_t InCount, uint32_t* OutBuf,
                 int32_t OutCapacity, int32_t& ReplyCount);
bool SendRequestWithWord(int32_t Card, uint8_t Vector, int32_t Command, const uint32_t* InWords, int32_t InCount,
                         uint32_t* OutBuf, int32_t OutCapacity, int32_t& ReplyCount);

}  // namespace cardlib

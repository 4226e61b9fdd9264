#pragma once
// The level-1 transport functions: flat functions, card index first, that reach a
// card through its adapter in AdapterTable. They cover the driver's device lock,
// raw bulk transfers, the processor's host-interface registers and host flag, the
// start of a host command and the transfer of processor words. None of them takes
// the device lock: a caller that sends a processor request brackets the whole
// sequence with LockCard and UnlockCard.

#include <cstdint>

#include "cardlib/card_errors.h"

namespace cardlib {

// Device lock between handles. LockCard: 0 granted, 1 not granted (held by
// another handle, a failed request or any other reply), -1 card not open.
// UnlockCard: the driver's reply word, or its non-zero preset when the request
// failed or the reply stayed unfilled; -1 card not open. The lock nests per
// card: an inner LockCard/UnlockCard pair sends nothing and answers 0.
int32_t LockCard(int32_t Card);
int32_t UnlockCard(int32_t Card);

// Bulk transfers and the rule that closes a device that is gone.
int32_t CheckDeviceLost(int32_t Card);
int32_t BulkRead(int32_t Card, int32_t Pipe, uint8_t* Buf, int32_t Len);
int32_t BulkWrite(int32_t Card, int32_t Pipe, const uint8_t* Buf, int32_t Len);
int32_t AbortPipe(int32_t Card, int32_t Pipe);

// Host-interface registers and the host flag.
int32_t WriteHostPort(int32_t Card, int32_t Ignored, uint8_t Reg, uint8_t Value);
int32_t ReadHostPort(int32_t Card, int32_t Ignored, uint8_t Reg, uint8_t& Value);
int32_t GetHostFlags(int32_t Card);
int32_t SetHostFlag(int32_t Card);
int32_t ClearHostFlag(int32_t Card);

// Host-command start.
void TriggerIRQ(int32_t Card, uint8_t Vector);
void TriggerBootIRQ(int32_t Card);

// Processor words through the data register. A reply that is asked for but not
// read whole (the read failed or delivered fewer bytes) is a failed read, after
// which what still waits in the reply pipe is dropped; the results stay as
// below. The library's own requests use the checked forms of
// cardlib/checked_transfers.h.
int32_t WriteHostPortMultiple(int32_t Card, int32_t Ignored, uint8_t Reg, int32_t BytesPerWord,
                              const uint32_t* Words, int32_t Count);
int32_t ReadHostPortMultiple(int32_t Card, int32_t Ignored, uint8_t Reg, int32_t Ignored2, uint32_t* Buf,
                             int32_t Count);
int32_t Long_To_DSP(int32_t Card, int32_t Value);
int32_t Array_To_DSP(int32_t Card, const uint32_t* Words, int32_t Count);
int32_t DSP_To_Long(int32_t Card);
int32_t DSP_To_Array(int32_t Card, uint32_t* Buf, int32_t Count);

}  // namespace cardlib

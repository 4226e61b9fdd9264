#pragma once
// The kernel driver's FIFOs (EP6 for A/D values, EP4 for counter values), the
// USB controller's acquisition packets (packet size, timer, start, stop), the
// USB-speed query with its cache, the version getters, the processor's packet
// size and the adapter's debug output. Flat functions, card index first.

#include <cstdint>
#include <string>

#include "cardlib/card_errors.h"

namespace cardlib {

// The driver FIFOs hold at least this many 32-bit values.
inline constexpr int32_t MIN_FIFO_VALUES = 102400;
// Block sizes the driver moves at once, by USB speed.
inline constexpr uint32_t MAX_BLOCK_SIZE_HIGH_SPEED = 4096;
inline constexpr uint32_t MAX_BLOCK_SIZE_FULL_SPEED = 64;
// The most values one FIFO read request asks for.
inline constexpr int32_t MAX_FIFO_READ_VALUES = 16384;

// Versions and speed.
int32_t GetDriverVersion(int32_t Card);  // 0 for a card that is not open
int32_t IsHighSpeed(int32_t Card);       // 1 high speed, else 0; 0 without asking for a card not open
int32_t ReadFX2Version(int32_t Card, uint8_t& B0, uint8_t& B1, uint8_t& B2);

// USB-controller stream control; the packets' results are not reported.
int32_t FX2_SetPacketSize(int32_t Card, int32_t Bytes, uint8_t Flag);
int32_t FX2_StartAD(int32_t Card);
int32_t FX2_StopAD(int32_t Card);
// CARD_ERROR, nothing sent, when Hz <= 0 or its timer reload would be negative.
int32_t FX2_SetFrequency(int32_t Card, int32_t Hz);

// The processor's acquisition packet size in values, under the device lock.
// 1 when handled, 0 when not (card not open or busy elsewhere).
int32_t SetDSPPacketSize(int32_t Card, int32_t Words);

// EP6 FIFO. CARD_ERROR when the card is not open or the request fails.
int32_t EP6FifoInit(int32_t Card, int32_t Size);
int32_t EP6FifoDeinit(int32_t Card);
int32_t EP6FifoReset(int32_t Card);
// Bytes read (4 per value). -1 the device is gone, CARD_ERROR another failure.
// When a later chunk fails, the values read before it are returned and the
// failure is returned by the next call for the card.
int32_t EP6FifoRead(int32_t Card, uint32_t* Buf, int32_t Values);
// Values waiting; Flag := bit 31 of the status word. CARD_ERROR, Flag 0, when
// no status word came whole.
int32_t EP6FifoStatus(int32_t Card, int32_t& Flag, void* Ignored, void* Ignored2);
int32_t EP6FifoOption(int32_t Card, int32_t Value);
int32_t EP6FifoStart(int32_t Card);
int32_t EP6FifoStop(int32_t Card);
int32_t EP6SetBlockSize(int32_t Card, uint32_t Size);
int32_t EP6SetFrameSize(int32_t Card, int32_t Words);

// EP4 FIFO (counter stream).
int32_t EP4FifoAlloc(int32_t Card, int32_t Size);
int32_t EP4FifoOption(int32_t Card, int32_t Value);
int32_t EP4SetBlockSize(int32_t Card, uint32_t Size);
int32_t EP4SetFrameSize(int32_t Card, int32_t Words);

// Text to the debugger output, at most 1007 characters; CARD_ERROR when the
// card is not open.
int32_t AdapterDebugOut(int32_t Card, const std::string& Text);

}  // namespace cardlib

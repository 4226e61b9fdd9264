#pragma once
// A card's analogue outputs and digital ports: one D/A channel set to a code,
// one TTL bit made an input or an output, the input word of a TTL port group
// read and the output word of a port group written. All end in a processor
// request; the D/A channel and code go first as one packet on bulk pipe 2,
// under the same device lock as the request that applies them.

#include <cstdint>

#include "cardlib/card_errors.h"

namespace cardlib {

// The D/A packet on pipe 2: channel, then code, each 4 bytes little-endian.
inline constexpr int32_t DA_PACKET_BYTES = 8;

// TTL directions.
inline constexpr int32_t TTL_INPUT = 0;
inline constexpr int32_t TTL_OUTPUT = 1;

// True when the packet went out and the request that applies it returned 0.
// False, nothing sent, when the card is not open or its lock is held
// elsewhere; a packet that failed is never applied.
bool WriteDA(int32_t Card, int32_t Channel, int32_t Code);
// True when the status word arrived and is 0.
bool SetTTLBitDirection(int32_t Card, int32_t Bit, int32_t Value);
// The group's input word; CARD_ERROR when the card is not open, its lock is
// held elsewhere or the word did not arrive.
int32_t ReadTTL(int32_t Card, int32_t Port);
// True once the request went out whole (nothing is read back).
bool WriteTTL(int32_t Card, int32_t Port, int32_t Value);

}  // namespace cardlib

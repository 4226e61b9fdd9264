#pragma once
// Host-command vectors and command words of the processor kernel's requests.
// For the vectors HC_SYSTEM, HC_AD and HC_COUNTER the command word goes first,
// before any parameter word.

#include <cstdint>

namespace cardlib {

// Host-command vectors.
inline constexpr uint8_t HC_BOOT = 5;               // starts the boot program (TriggerBootIRQ)
inline constexpr uint8_t HC_READ_REGISTER = 0x42;   // [register] -> value
inline constexpr uint8_t HC_WRITE_REGISTER = 0x43;  // [register], value -> status
inline constexpr uint8_t HC_READ_FLASH = 0x44;      // [address, count] -> count bytes
inline constexpr uint8_t HC_LOAD_BLOCK = 0x57;      // [count], space, address, words
inline constexpr uint8_t HC_AD_SINGLE = 0x68;       // [channel, gain word, oversampling] -> code
inline constexpr uint8_t HC_WRITE_DA = 0x69;        // applies the D/A packet of pipe 2
inline constexpr uint8_t HC_READ_COUNTER = 0x6A;    // [counter] -> 1 or 2 words
inline constexpr uint8_t HC_READ_TTL = 0x6B;        // [port group] -> value
inline constexpr uint8_t HC_WRITE_TTL = 0x6C;       // [port, value]
inline constexpr uint8_t HC_TTL_DIRECTION = 0x6D;   // [bit], value -> status
inline constexpr uint8_t HC_SYSTEM = 0x73;          // command words SYS_*
inline constexpr uint8_t HC_AD = 0x74;              // command words AD_*
inline constexpr uint8_t HC_COUNTER = 0x76;         // command words CT_*

// Command words of HC_SYSTEM.
inline constexpr int32_t SYS_MEMORY_MAP = 1;
inline constexpr int32_t SYS_IDENT_TEXT = 3;        // -> count, then text words
inline constexpr int32_t SYS_CONFIG_MEASURE = 4;
inline constexpr int32_t SYS_CONFIG_CLOCK = 5;
inline constexpr int32_t SYS_LOOKUP_TABLE = 13;
inline constexpr int32_t SYS_QUERY_VALUE = 14;
inline constexpr int32_t SYS_WRITE_FLASH_BYTE = 15;

// Command words of HC_AD.
inline constexpr int32_t AD_ADD_CHANNEL = 1;
inline constexpr int32_t AD_CLEAR_LIST = 2;
inline constexpr int32_t AD_START = 4;
inline constexpr int32_t AD_STOP = 5;
inline constexpr int32_t AD_ADD_CHANNEL_B = 10;
inline constexpr int32_t AD_SWAD_INIT = 16;
inline constexpr int32_t AD_SWAD_BLOCK_SIZE = 17;
inline constexpr int32_t AD_PACKET_SIZE = 20;
inline constexpr int32_t AD_RATE_DIVIDER = 24;
inline constexpr int32_t AD_POTI = 28;

// Command words of HC_COUNTER.
inline constexpr int32_t CT_CLEAR_LIST = 2;
inline constexpr int32_t CT_RESET = 7;

// Memory spaces of an HC_LOAD_BLOCK block.
inline constexpr int32_t MEM_SPACE_P = 1;
inline constexpr int32_t MEM_SPACE_X = 3;
inline constexpr int32_t MEM_SPACE_Y = 5;
inline constexpr int32_t MEM_SPACE_E = 7;

}  // namespace cardlib

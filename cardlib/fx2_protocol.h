#pragma once
// The USB controller's pipe-0 commands and the processor's host-interface
// registers that they reach.

#include <cstdint>

namespace cardlib {

// Host-interface registers (8 bits each).
inline constexpr uint8_t HOST_REG_CONTROL = 0;
inline constexpr uint8_t HOST_REG_VECTOR = 1;
inline constexpr uint8_t HOST_REG_STATUS = 2;
inline constexpr uint8_t HOST_REG_DATA = 5;

inline constexpr uint8_t HOST_FLAG = 0x10;           // bit 4 of control and status
inline constexpr uint8_t HOST_COMMAND_START = 0x80;  // bit 7 of the vector byte

// Pipe-0 commands; 16-bit counts travel high byte first, words low byte first.
inline constexpr uint8_t FX2_CMD_WRITE_HOST_REG = 0x02;   // reg, value
inline constexpr uint8_t FX2_CMD_READ_HOST_REG = 0x03;    // reg -> 1 byte
inline constexpr uint8_t FX2_CMD_WRITE_WORDS = 0x06;      // reg, n_hi, n_lo, n words
inline constexpr uint8_t FX2_CMD_READ_WORDS = 0x07;       // reg, n_hi, n_lo -> 4n bytes
inline constexpr uint8_t FX2_CMD_GET_VERSION = 0x10;      // -> b0, b1, b2
inline constexpr uint8_t FX2_CMD_SET_PACKET_SIZE = 0x70;  // s_hi, s_lo, s_hi, s_lo, flag
inline constexpr uint8_t FX2_CMD_START_AD = 0x71;
inline constexpr uint8_t FX2_CMD_SET_TIMER = 0x72;        // r_hi, r_lo
inline constexpr uint8_t FX2_CMD_STOP_AD = 0x74;
inline constexpr uint8_t FX2_CMD_GET_SPEED = 0xFF;        // -> 1 byte, bit 7 high speed

// Firmware from which processor requests may travel as one combined packet.
inline constexpr uint32_t FIRMWARE_VERSION_COMBINED = 0x50607;

}  // namespace cardlib

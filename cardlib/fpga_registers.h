#pragma once
// The card's FPGA registers, reached through processor requests, the mode bits
// of register 2 by card type, the processor's running state, two registry
// settings and the USB controller's firmware version.

#include <cstdint>

namespace cardlib {

inline constexpr int32_t FPGA_REG_CARD_TYPE = 0;  // bits 0-5: card type code
inline constexpr int32_t FPGA_REG_MODE = 2;
inline constexpr int32_t FPGA_REG_VERSION = 11;   // 0xDDMMYY
inline constexpr int32_t FPGA_REG_EOC_DELAY = 242;

inline constexpr int32_t FPGA_CARD_TYPE_MASK = 0x3F;
// The card type with a register-2 layout of its own and a second counter bank.
inline constexpr int32_t CARD_TYPE_42 = 42;

// Register 2 bits on card type 42 and on all other types.
inline constexpr uint32_t MODE42_DIFFERENTIAL = 1u << 0;
inline constexpr uint32_t MODE42_DA_RANGE = 1u << 5;
inline constexpr uint32_t MODE42_AD_RESOLUTION = 1u << 16;
inline constexpr uint32_t MODE_DIFFERENTIAL = 1u << 19;
inline constexpr uint32_t MODE_AD_RESOLUTION = 1u << 22;
inline constexpr uint32_t MODE_DA_RANGE = 1u << 23;

// The FPGA version of a register-11 value: its hexadecimal text of at least six
// digits, the first six read as three pairs P1 P2 P3, gives 0xP3P2P1
// (0x180202 gives 0x020218). A value with more than six digits keeps only the
// first six.
uint32_t FPGAVersionFromRegister(uint32_t Register11);

// The register value, or CARD_ERROR when the card is not open, its lock is held
// elsewhere or no value arrived.
int32_t ReadRegister(int32_t Card, int32_t Reg);
// 1 written; CARD_ERROR when the status word is not 0 or the lock is held
// elsewhere; -1 when the card is not open.
int32_t WriteRegister(int32_t Card, int32_t Reg, int32_t Value);

// Read-modify-write of register 2. SetADInputMode gives the low byte of
// WriteRegister's result (0 when a read failed); the other two give 0, or
// CARD_ERROR when a read failed (nothing is written then).
uint8_t SetADInputMode(int32_t Card, int32_t Differential);
int32_t SetADResolutionMode(int32_t Card, int32_t Flag);
int32_t SetDARangeMode(int32_t Card, int32_t Channel, uint8_t Range);

// 1 when the processor program runs (or the card is not open), 0 when it must be loaded.
int32_t IsDSPRunning(int32_t Card);
// 0 the host flag was set and is now cleared, 1 it was not set.
int32_t StopDSP(int32_t Card);

// Registry settings, 0 when absent.
int32_t GetOverrideFX2Frequency();
int32_t GetUseSWADTeil(int32_t Unused);

// The USB controller's firmware version B0.B1.B2; the result of ReadFX2Version.
int32_t GetFX2Version(int32_t Card, uint8_t& B0, uint8_t& B1, uint8_t& B2);

}  // namespace cardlib

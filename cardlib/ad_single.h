#pragma once
// One A/D conversion on demand, outside any acquisition, and the conversions
// between analog codes and volts. The code scale is 52428.8 codes per volt, so
// -10 V .. +10 V spans the signed 20-bit range -524288 .. 524287.

#include <cstdint>

namespace cardlib {

inline constexpr long double CODES_PER_VOLT = 52428.8L;
inline constexpr int32_t MAX_ANALOG_CODE = 0x7FFFF;   // 524287
inline constexpr int32_t MIN_ANALOG_CODE = -0x80000;  // -524288

// Bits of the gain word of a single conversion.
inline constexpr int32_t AD_GAIN_MASK = 0x3;
inline constexpr int32_t AD_GAIN_UNIPOLAR = 0x4;

// The A/D code of Channel. Gain outside 0..3 counts as 0; bit 0 of Range clear
// selects the unipolar range. CARD_ERROR, which lies outside the code range,
// when the card is not open, its device lock is held elsewhere or the code did
// not arrive.
int32_t ReadADSingle(int32_t Card, int32_t Channel, int32_t Oversampling, int32_t Gain, int32_t Range);

float CodeToVolts(int32_t Code);
// Rounded half to even and clamped to the 20-bit code range.
int32_t VoltsToCode(float Volts);

}  // namespace cardlib

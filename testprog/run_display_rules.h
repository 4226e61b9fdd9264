#pragma once
// The test run's display rules that need no window: the bit pattern of a code,
// the value and D/A voltage texts, the volts of a track-bar position, the
// hexadecimal texts of a single value and of a counter, and the reading of the
// scan-rate text.

#include <cstdint>
#include <optional>
#include <string>

namespace testprog {

// The low 24 bits as 29 characters: for bit 23 down to 0 its digit, a blank
// after bits 19, 11 and 3, "-" after bits 17 and 15. Higher bits are ignored.
// BinaryText(0x800) == "00000 00-00-0001 00000000 000".
std::string BinaryText(uint32_t Value);

// (Code + 0x80000) >> (20 - Bits) on 32 bits unsigned: the addition wraps
// around and zeros are shifted in (a shift of 32 or more gives 0; a Bits above
// 20 shifts left by the difference). The display uses Bits = 12.
uint32_t ToOffsetBinary(int32_t Code, int32_t Bits);

// The A/D value text: "+" for Value >= 0 (a negative zero counts as 0), then
// Value after one rounding to at most 6 significant digits and at most 4
// decimals, written with exactly 4 decimals and DecimalSeparator in place of
// the point (123.456789 -> "+123.4570", -1.5 -> "-1.5000"). A value whose
// integer part would need more than 6 digits is written as a mantissa of at
// most 6 significant digits without trailing zeros, "E", the exponent's sign
// and its digits without leading zeros (1234567.0 -> "+1.23457E+6",
// 999999.99 -> "+1E+6"). A value that rounds to zero shows "+" and zeros.
std::string ValueText(double Value, const std::string& DecimalSeparator);

// The D/A text: the same rule with 4 significant digits and 2 decimals; never
// "-0.00" or "+-0.00" (a position of 0 shows "+0.00").
std::string DAVoltageText(double Volts, const std::string& DecimalSeparator);

// Volts of a D/A track-bar position: -(Position / 100), a zero never negative.
double TrackBarVolts(int32_t Position);

// A single value's code as 8 upper-case hexadecimal digits, two's complement
// for negative codes (-1 -> "FFFFFFFF", 0x7FFFF -> "0007FFFF").
std::string CodeHexText(int32_t Code);

// A counter value: "+" and 8 upper-case hexadecimal digits of the value taken
// as unsigned (0xFFFFFFFF -> "+FFFFFFFF", CARD_ERROR -> "+55000000").
std::string CounterText(int32_t Value);

// The lenient integer reading of a text: leading blanks skipped, an optional
// sign, then decimal digits or a hexadecimal number introduced by "$" or
// "0x"/"0X"; reading stops at the first character that does not fit and keeps
// what was read; nothing readable gives 0. A number beyond the 64-bit range
// gives the range's end on its side.
int64_t LenientInteger(const std::string& Text);

// The automatic-mode scan rate of the rate text, read leniently: 0 and 1 give
// 1 Hz (so do an empty text and one of letters only); a negative number or a
// rate above MaxRate gives nullopt, a rate the run refuses.
std::optional<uint32_t> SampleRateFromText(const std::string& Text, uint32_t MaxRate);

}  // namespace testprog

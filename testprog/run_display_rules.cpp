#include "testprog/run_display_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <system_error>

namespace testprog {

namespace {

// The value and D/A texts: significant digits and decimals.
constexpr int VALUE_PRECISION = 6;
constexpr int VALUE_DIGITS = 4;
constexpr int DA_PRECISION = 4;
constexpr int DA_DIGITS = 2;

// Value in the C form of Format with Precision digits; to_chars, because the
// C library's formatting would follow the process locale's decimal point.
std::string Chars(double Value, std::chars_format Format, int Precision) {
  char text[400];  // a fixed double with its decimals fits
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, Value, Format, Precision);
  return result.ec == std::errc{} ? std::string(text, result.ptr) : std::string{};
}

// "1.50000" -> "1.5", "1.00000" -> "1".
std::string WithoutTrailingZeros(std::string Mantissa) {
  if (Mantissa.find('.') == std::string::npos) return Mantissa;
  while (Mantissa.back() == '0') Mantissa.pop_back();
  if (Mantissa.back() == '.') Mantissa.pop_back();
  return Mantissa;
}

// Value after one rounding to at most Precision significant digits and at
// most Digits decimals, with exactly Digits decimals, or in exponent form when
// its integer part would need more than Precision digits; the sign as the
// display wants it ("+" for zero and above) and Separator for the point.
std::string FixedText(double Value, int Precision, int Digits, const std::string& Separator) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "+INF" : "-INF";

  // The decimal exponent after rounding to Precision significant digits.
  const std::string scientific = Chars(Value, std::chars_format::scientific, Precision - 1);
  const size_t e = scientific.find('e');
  const int exponent = std::atoi(scientific.c_str() + e + 1);

  std::string text;
  if (exponent >= Precision) {
    text = WithoutTrailingZeros(scientific.substr(0, e)) + "E+" + std::to_string(exponent);
  } else {
    const int decimals = std::min(Digits, Precision - 1 - exponent);
    text = Chars(Value, std::chars_format::fixed, decimals);
    if (decimals < Digits) {
      if (decimals == 0) text += '.';
      text.append(static_cast<size_t>(Digits - decimals), '0');
    }
  }

  // A value that rounds to zero (a negative zero too) is no negative number.
  const bool negative = text.front() == '-' && text.find_first_of("123456789") != std::string::npos;
  if (!negative) {
    if (text.front() == '-') text.erase(0, 1);
    text = '+' + text;
  }

  const size_t point = text.find('.');
  if (point != std::string::npos) text.replace(point, 1, Separator);
  return text;
}

std::string Hex8(uint32_t Value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(Value));
  return text;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

int DecimalDigit(char C) { return C >= '0' && C <= '9' ? C - '0' : -1; }

}  // namespace

std::string BinaryText(uint32_t Value) {
  std::string text;
  text.reserve(29);
  for (int bit = 23; bit >= 0; --bit) {
    text += ((Value >> bit) & 1) != 0 ? '1' : '0';
    if (bit == 19 || bit == 11 || bit == 3) text += ' ';
    if (bit == 17 || bit == 15) text += '-';
  }
  return text;
}

uint32_t ToOffsetBinary(int32_t Code, int32_t Bits) {
  const uint32_t offset = static_cast<uint32_t>(Code) + 0x80000u;
  const int64_t shift = 20 - static_cast<int64_t>(Bits);
  if (shift >= 32 || shift <= -32) return 0;
  return shift >= 0 ? offset >> shift : offset << -shift;
}

std::string ValueText(double Value, const std::string& DecimalSeparator) {
  return FixedText(Value, VALUE_PRECISION, VALUE_DIGITS, DecimalSeparator);
}

std::string DAVoltageText(double Volts, const std::string& DecimalSeparator) {
  return FixedText(Volts, DA_PRECISION, DA_DIGITS, DecimalSeparator);
}

double TrackBarVolts(int32_t Position) {
  const double volts = -(Position / 100.0);
  return volts == 0.0 ? 0.0 : volts;
}

std::string CodeHexText(int32_t Code) { return Hex8(static_cast<uint32_t>(Code)); }

std::string CounterText(int32_t Value) {
  std::string text(1, '+');
  text += Hex8(static_cast<uint32_t>(Value));
  return text;
}

int64_t LenientInteger(const std::string& Text) {
  std::string_view rest(Text);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);

  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }

  int base = 10;
  int (*digit)(char) = DecimalDigit;
  if (!rest.empty() && rest.front() == '$') {
    base = 16;
    digit = HexDigit;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    digit = HexDigit;
    rest.remove_prefix(2);
  }

  // The magnitude, held at the largest the sign allows.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  for (const char c : rest) {
    const int d = digit(c);
    if (d < 0) break;
    if (magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      magnitude = limit;
    } else {
      magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }

  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

std::optional<uint32_t> SampleRateFromText(const std::string& Text, uint32_t MaxRate) {
  const int64_t read = LenientInteger(Text);
  if (read < 0) return std::nullopt;
  const int64_t rate = std::max<int64_t>(read, 1);
  if (rate > static_cast<int64_t>(MaxRate)) return std::nullopt;
  return static_cast<uint32_t>(rate);
}

}  // namespace testprog

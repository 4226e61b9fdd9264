/*
 * Converts hexadecimal digits into a 32-bit integer, with one strict conversion behind both the
 * optional result and the throwing form.
 */
#include "cardlib/hex_number.h"

namespace cardlib {

namespace {

std::optional<uint32_t> DigitValue(char C) {
  if (C >= '0' && C <= '9') return static_cast<uint32_t>(C - '0');
  if (C >= 'A' && C <= 'F') return static_cast<uint32_t>(C - 'A' + 10);
  if (C >= 'a' && C <= 'f') return static_cast<uint32_t>(C - 'a' + 10);
  return std::nullopt;
}

}  // namespace

ConvertError::ConvertError(const std::string& Text)
    : std::runtime_error("'" + Text + "' ist kein g\xC3\xBCltiger Integerwert") {}

std::optional<int32_t> HexToInt(std::string_view Digits) {
  if (Digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : Digits) {
    const std::optional<uint32_t> digit = DigitValue(c);
    if (!digit) return std::nullopt;
    value = value * 16 + *digit;
    // Checking after each digit keeps the 64-bit sum from wrapping, however long the text:
    // 100000000 is refused at its ninth digit, 00FFFFFFFF passes.
    if (value > UINT32_MAX) return std::nullopt;
  }
  // Values from 80000000 up turn negative: FFFFFFFF gives -1.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int32_t HexToIntOrThrow(std::string_view Digits) {
  const std::optional<int32_t> value = HexToInt(Digits);
  if (!value) throw ConvertError("$" + std::string(Digits));
  return *value;
}

}  // namespace cardlib

#pragma once
// Hexadecimal numbers as the program files carry them: the digits of a "$"
// number, at most a 32-bit value. A value of 0x80000000 or more reads as a
// negative 32-bit integer.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cardlib {

// A text that does not convert, with the text as it was given ("$" included).
class ConvertError : public std::runtime_error {
 public:
  explicit ConvertError(const std::string& Text);
};

// The value of Digits (0-9, A-F, a-f, at least one, at most 32 bits of value;
// leading zeros do not count); nullopt for anything else, signs included.
std::optional<int32_t> HexToInt(std::string_view Digits);

// The same, raising ConvertError for a text that does not convert.
int32_t HexToIntOrThrow(std::string_view Digits);

}  // namespace cardlib

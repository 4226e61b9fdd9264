#pragma once
// Short ways to write the bytes that requests carry and the fake driver's replies.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/fx2_protocol.h"
#include "fakes/scripted_device_backend.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

inline platform::DeviceReply Success(Bytes out = {}, std::optional<uint32_t> bytesReturned = std::nullopt) {
  return platform::DeviceReply{0, std::move(out), bytesReturned};
}

inline platform::DeviceReply Failure(uint32_t error) { return platform::DeviceReply{error, {}, std::nullopt}; }

// Words as they travel: four bytes each, low byte first.
inline Bytes WordBytes(const std::vector<uint32_t>& words) {
  Bytes bytes;
  for (uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  }
  return bytes;
}

// A write-words packet for the data register: command, register 5, count high byte first, words.
inline Bytes WordPacket(const std::vector<uint32_t>& words) {
  const auto n = static_cast<uint32_t>(words.size());
  Bytes packet{cardlib::FX2_CMD_WRITE_WORDS, cardlib::HOST_REG_DATA, static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
  const Bytes body = WordBytes(words);
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

// Bytes as upper-case hexadecimal pairs with a blank between them ("06 05 00 01").
inline std::string HexBytes(const Bytes& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ", b);
    text += digits;
  }
  return text;
}

// first, first + 1, ... (count words).
inline std::vector<uint32_t> Sequence(uint32_t first, size_t count) {
  std::vector<uint32_t> words(count);
  for (size_t i = 0; i < count; ++i) words[i] = first + static_cast<uint32_t>(i);
  return words;
}

}  // namespace testsupport

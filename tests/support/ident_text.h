#pragma once
// An identification text as the processor kernel hands it out: three
// characters a word, highest byte first, the last word filled with zero bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<uint32_t> IdentTextWords(const std::string& text) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t word = 0;
    for (size_t k = 0; k < 3; ++k) {
      const uint8_t c = i + k < text.size() ? static_cast<uint8_t>(text[i + k]) : 0;
      word |= static_cast<uint32_t>(c) << (16 - 8 * k);
    }
    words.push_back(word);
  }
  return words;
}

}  // namespace testsupport

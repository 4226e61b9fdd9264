#include "tools/program_images.h"

#include <stdexcept>
#include <string>

namespace tools {

namespace {

constexpr uint32_t WORD_MASK = 0xFFFFFF;
constexpr uint32_t PROGRAM_ADDRESS = 0x0100;

// What distinguishes the images besides their names.
struct ImageShape {
  const char* fileName;
  const char* identText;
  uint32_t seed;
  size_t programWords;  // in the first program block
  size_t tableWords;    // in each table block
  uint32_t kernelFlags;
};

constexpr ImageShape SHAPES[] = {
    {"RQ4USB.WPCI", "RQ4USB kernel 2.14", 0x4B1D05, 1536, 96, 0},
    {"RQ4KRNL.WPCI", "RQ4KRNL kernel 2.14", 0x2E7A11, 1280, 64, 0},
    {"RQ4VENTRIX.WPCI", "RQ4VENTRIX kernel 2.14", 0x63C0DE, 1792, 128, KERNEL_RAISES_HOST_FLAG},
};

// A fixed sequence of 24-bit words (xorshift), the same on every run.
class WordSequence {
 public:
  explicit WordSequence(uint32_t seed) : state_(seed | 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ & WORD_MASK;
  }
  std::vector<uint32_t> Take(size_t count) {
    std::vector<uint32_t> words(count);
    for (uint32_t& w : words) w = Next();
    return words;
  }

 private:
  uint32_t state_;
};

// The count of text words, then the text, three characters a word, the last
// word filled with zero bytes.
std::vector<uint32_t> IdentTextBlock(const std::string& text) {
  std::vector<uint32_t> words{0};
  for (size_t i = 0; i < text.size(); i += 3) {
    uint32_t word = 0;
    for (size_t k = 0; k < 3; ++k) {
      const uint32_t c = i + k < text.size() ? static_cast<uint8_t>(text[i + k]) : 0;
      word |= c << (16 - 8 * k);
    }
    words.push_back(word);
  }
  words[0] = static_cast<uint32_t>(words.size() - 1);
  if (words[0] > IDENT_TEXT_MAX_WORDS) throw std::length_error("identification text too long: " + text);
  return words;
}

ProgramImage MakeImage(const ImageShape& shape) {
  WordSequence sequence(shape.seed);
  ProgramImage image{shape.fileName, shape.identText, {}};
  // The program: a large block at the start and a small one behind it, which
  // the loader sends as separate blocks.
  image.blocks.push_back({'P', PROGRAM_ADDRESS, sequence.Take(shape.programWords)});
  image.blocks.push_back({'P', PROGRAM_ADDRESS + 0x1000, sequence.Take(32)});
  image.blocks.push_back({'X', KERNEL_FLAGS_ADDRESS, {shape.kernelFlags}});
  image.blocks.push_back({'X', IDENT_TEXT_ADDRESS, IdentTextBlock(shape.identText)});
  image.blocks.push_back({'X', 0x0000, sequence.Take(shape.tableWords)});
  image.blocks.push_back({'Y', 0x0000, sequence.Take(shape.tableWords)});
  image.blocks.push_back({'E', 0x0040, sequence.Take(shape.tableWords / 2)});
  return image;
}

}  // namespace

std::vector<ProgramImage> ProgramImages() {
  std::vector<ProgramImage> images;
  for (const ImageShape& shape : SHAPES) images.push_back(MakeImage(shape));
  return images;
}

}  // namespace tools

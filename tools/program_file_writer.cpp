#include "tools/program_file_writer.h"

#include <cstdio>

namespace tools {

namespace {

const char* const LINE_END = "\r\n";

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string ProgramFileText(const ProgramImage& image) {
  std::string text;
  bool first = true;
  for (const ImageBlock& block : image.blocks) {
    // Appended piece by piece: every count line after the first begins with a blank.
    if (!first) text += ' ';
    text += Hex(static_cast<uint32_t>(block.words.size()), 4);
    text += LINE_END;
    text += block.space;
    text += Hex(block.address, 4);
    text += LINE_END;
    for (const uint32_t word : block.words) {
      text += Hex(word, 6);
      text += LINE_END;
    }
    first = false;
  }
  return text;
}

}  // namespace tools

#pragma once
// A processor program image as the program-file maker writes it: blocks of
// 24-bit words, each for one memory space (E, P, X or Y) at a load address.

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct ImageBlock {
  char space = 'P';
  uint32_t address = 0;
  std::vector<uint32_t> words;
};

struct ProgramImage {
  std::string fileName;
  std::string identText;
  std::vector<ImageBlock> blocks;
};

}  // namespace tools

#pragma once
// Reading a processor program file block by block. The file is text, lines
// ending in CR LF or LF. Each block is:
//
//   count line     the number of data words in hexadecimal; blanks anywhere are
//                  left out ("00 10" is 16)
//   address line   a memory-space letter (E, P, X or Y, either case), then the
//                  load address in hexadecimal, blanks left out
//   data lines     one hexadecimal word per line, no blank in the line
//
// The first line that is empty or holds a blank ends the data lines and is the
// next block's count line, so every count line after the first needs a blank
// (a leading one, say). Blank lines at the very end of the file end it.
//
// A block is read whole before anything of it is used: the reader says what it
// found, and IsLoadable whether the block may go to the processor.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace cardlib {

// The most data words one block may carry.
inline constexpr int32_t MAX_BLOCK_WORDS = 20000;

struct ProgramBlock {
  int32_t count = 0;            // the count line's value (negative for 0x80000000 and above)
  char letter = 0;              // first character of the address line, upper-cased
  int32_t address = 0;
  std::vector<uint32_t> words;  // the first data words, at most count and MAX_BLOCK_WORDS of them
  int64_t dataLines = 0;        // every data line of the block
  bool dataConverted = true;    // every data line was a hexadecimal word
};

// The code word that names a memory space in a block load; nullopt for a letter
// that names none.
std::optional<int32_t> MemorySpaceCode(char Letter);

// A block may be sent when its memory space is known, its count is not negative,
// all its data lines converted, it has at least count of them and no more than
// MAX_BLOCK_WORDS.
bool IsLoadable(const ProgramBlock& Block);

class ProgramFileReader {
 public:
  explicit ProgramFileReader(std::istream& In) : in_(In) {}

  // The next block; false at the end of the file. A count or address line that
  // does not convert, an empty address line and a file that ends after a count
  // line raise ConvertError.
  bool NextBlock(ProgramBlock& Block);

 private:
  bool ReadLine(std::string& Line);
  bool OnlyBlankLinesRemain();

  std::istream& in_;
  bool started_ = false;
  std::optional<std::string> nextCountLine_;  // the line that ended the last block's data
};

}  // namespace cardlib

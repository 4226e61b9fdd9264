/*
 * Cuts a text stream into program blocks, one per NextBlock call: a count line, an address line,
 * then data lines. Only the line after a block shows where it ends, so that line is kept in
 * nextCountLine_ and opens the next call. A malformed data word is flagged for IsLoadable to
 * reject, whereas a bad count or address throws.
 */
#include "cardlib/program_file_reader.h"

#include <algorithm>

#include "cardlib/hex_number.h"
#include "cardlib/request_codes.h"

namespace cardlib {

namespace {

constexpr char BLANK = ' ';

bool HasBlank(const std::string& Line) { return Line.find(BLANK) != std::string::npos; }

bool IsBlankOnly(const std::string& Line) { return Line.find_first_not_of(BLANK) == std::string::npos; }

// A blank tells a count line from data, so a later block's count line without one is taken as
// another word.
bool IsDataLine(const std::string& Line) { return !Line.empty() && !HasBlank(Line); }

std::string WithoutBlanks(std::string Text) {
  Text.erase(std::remove(Text.begin(), Text.end(), BLANK), Text.end());
  return Text;
}

char UpperCase(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C; }

}  // namespace

std::optional<int32_t> MemorySpaceCode(char Letter) {
  switch (UpperCase(Letter)) {
    case 'E':
      return MEM_SPACE_E;
    case 'P':
      return MEM_SPACE_P;
    case 'X':
      return MEM_SPACE_X;
    case 'Y':
      return MEM_SPACE_Y;
    default:
      return std::nullopt;
  }
}

// For a block filled by NextBlock, true means words.size() == count, which the sender relies on
// when it passes words.data() with count. Surplus lines are tolerated: count 3 with 5 data lines
// keeps 3 words.
bool IsLoadable(const ProgramBlock& Block) {
  return MemorySpaceCode(Block.letter).has_value() && Block.count >= 0 && Block.dataConverted &&
         Block.dataLines >= Block.count && Block.dataLines <= MAX_BLOCK_WORDS;
}

bool ProgramFileReader::ReadLine(std::string& Line) {
  if (!std::getline(in_, Line)) return false;
  // With CRLF endings an empty line would otherwise hold '\r' and pass as data.
  if (!Line.empty() && Line.back() == '\r') Line.pop_back();
  return true;
}

bool ProgramFileReader::OnlyBlankLinesRemain() {
  std::string line;
  while (ReadLine(line)) {
    if (!IsBlankOnly(line)) return false;
  }
  return true;
}

bool ProgramFileReader::NextBlock(ProgramBlock& Block) {
  std::string countLine;
  if (!started_) {
    started_ = true;
    if (!ReadLine(countLine)) return false;
  } else {
    if (!nextCountLine_) return false;
    countLine = std::move(*nextCountLine_);
    nextCountLine_.reset();
  }
  // nextCountLine_ is empty by now, so after a false or a throw here further calls return false.
  if (IsBlankOnly(countLine)) {
    if (OnlyBlankLinesRemain()) return false;
    throw ConvertError("$");  // a count line with nothing in it
  }

  Block = ProgramBlock{};
  Block.count = HexToIntOrThrow(WithoutBlanks(countLine));

  std::string addressLine;
  if (!ReadLine(addressLine) || addressLine.empty()) throw ConvertError("$");
  Block.letter = UpperCase(addressLine[0]);
  Block.address = HexToIntOrThrow(WithoutBlanks(addressLine.substr(1)));

  // A negative count keeps no words, a huge one at most MAX_BLOCK_WORDS; dataLines still counts
  // every data line.
  const auto kept = static_cast<size_t>(std::clamp(Block.count, 0, MAX_BLOCK_WORDS));
  std::string line;
  while (ReadLine(line)) {
    if (!IsDataLine(line)) {
      nextCountLine_ = std::move(line);
      break;
    }
    ++Block.dataLines;
    const std::optional<int32_t> word = HexToInt(line);
    if (!word) {
      Block.dataConverted = false;  // the rest of the block is still read
    } else if (Block.words.size() < kept) {
      Block.words.push_back(static_cast<uint32_t>(*word));
    }
  }
  return true;
}

}  // namespace cardlib

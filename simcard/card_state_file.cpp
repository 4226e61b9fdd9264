/*
 * Turns the lasting state of simulated cards into line-based text and back, and keeps that text on
 * disk. FormatCardStates writes the lines in a fixed order and ParseCardStates expects the same
 * order, giving up on the whole text at the first line that does not fit, so the two must be
 * changed together. CardStateFile holds the records in memory: Load replaces them all, Put changes
 * them only in memory, and Save writes them all out. Save goes through a temporary file, a sync
 * and a rename, in that order, so that the old contents stay in place until the new ones are
 * complete.
 */
#include "simcard/card_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "simcard/processor_word.h"

namespace simcard {

namespace {

namespace fs = std::filesystem;

// Layout, one item per line:
//   tessivarion simulated cards 2
//   card <serial, hex bytes; "-" for an empty one>
//   control <hex byte>
//   state stopped|loader|running
//   kernel 0|1
//   flash <7174 bytes in hex>
//   map -  or  map <6 words>
//   lookup <no words or 1024 words>
//   ttl <outputs> <directions>                  (8 hex digits each)
//   da <16 codes>                               (8 hex digits each, two's complement)
//   mem <P|X|Y|E> <start address> <word> <word> ...   (any number of lines)
//   end
//   ... further cards ...
//   eof
// Words have 6 hex digits. Layout 1 has no lines from "map" to "da".
const char* const HEADER = "tessivarion simulated cards 2";
// Accepted when reading only. Writing uses HEADER, so the next Save brings a file of layout 1 to
// layout 2.
const char* const HEADER_WITHOUT_SETTINGS = "tessivarion simulated cards 1";
// Only keeps the lines short. The parser takes a memory line of any length, so this can change
// without a new layout number.
constexpr size_t RUN_WORDS_PER_LINE = 64;
constexpr int WORD_DIGITS = 6;
constexpr int VALUE_DIGITS = 8;
// Reading splits lines at blanks, so an empty value would vanish. The dash is no hex digit and
// cannot be mistaken for a serial.
const char* const EMPTY_SERIAL = "-";
// The index is the number of the memory space in the processor's memory image, so the order here
// decides which space a letter loads.
const char SPACE_LETTERS[MEMORY_SPACES] = {'P', 'X', 'Y', 'E'};

const char* StateName(ProcessorState state) {
  switch (state) {
    case ProcessorState::Loader:
      return "loader";
    case ProcessorState::Running:
      return "running";
    // The text has no word for Boot: a card saved while booting comes back as stopped.
    case ProcessorState::Stopped:
    case ProcessorState::Boot:
    default:
      return "stopped";
  }
}

std::optional<ProcessorState> StateOfName(const std::string& name) {
  if (name == "stopped") return ProcessorState::Stopped;
  if (name == "loader") return ProcessorState::Loader;
  if (name == "running") return ProcessorState::Running;
  return std::nullopt;
}

// Writes exactly `digits` digits, highest first, padded with zeros. Higher digits are dropped:
// 0x1234567 with 6 digits becomes "234567".
void AppendHex(std::string& out, uint32_t value, int digits) {
  static const char* const DIGITS = "0123456789ABCDEF";
  for (int d = digits - 1; d >= 0; --d) out.push_back(DIGITS[(value >> (4 * d)) & 0xF]);
}

std::string HexBytes(const uint8_t* bytes, size_t size) {
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) AppendHex(out, bytes[i], 2);
  return out;
}

// Takes lower-case letters too, although the writer uses upper case. -1 marks a character that is
// no hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An empty text is valid and gives no bytes, so callers that need a certain size check it
// themselves.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

// A hexadecimal number of 1 to `digits` digits.
std::optional<uint32_t> ParseHex(const std::string& text, int digits) {
  // The length limit also prevents overflow: 8 digits just fill the 32 bits, so `digits` must not
  // exceed 8.
  if (text.empty() || text.size() > static_cast<size_t>(digits)) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

std::optional<uint32_t> ParseWord(const std::string& text) { return ParseHex(text, WORD_DIGITS); }

// Several blanks in a row count as one separator, and blanks at either end produce no items.
std::vector<std::string> SplitBlanks(const std::string& line) {
  std::vector<std::string> items;
  std::istringstream in(line);
  std::string item;
  while (in >> item) items.push_back(item);
  return items;
}

// "key value": the value, when the line has exactly this key and one value.
std::optional<std::string> Value(const std::string& line, const char* key) {
  const std::vector<std::string> items = SplitBlanks(line);
  if (items.size() != 2 || items[0] != key) return std::nullopt;
  return items[1];
}

// The map is sorted by address, so neighbouring words can share one line that names only the first
// address. A line ends at a gap or after RUN_WORDS_PER_LINE words: 130 consecutive words give
// lines of 64, 64 and 2. An empty space writes nothing.
void AppendMemory(std::string& out, size_t space, const std::map<uint32_t, uint32_t>& words) {
  auto it = words.begin();
  while (it != words.end()) {
    out += "mem ";
    out.push_back(SPACE_LETTERS[space]);
    out.push_back(' ');
    AppendHex(out, it->first, WORD_DIGITS);
    // Starting at the current address makes the inner loop take at least one word, so the outer
    // loop always moves on.
    uint32_t next = it->first;
    size_t inLine = 0;
    while (it != words.end() && it->first == next && inLine < RUN_WORDS_PER_LINE) {
      out.push_back(' ');
      AppendHex(out, it->second & PROCESSOR_WORD_MASK, WORD_DIGITS);
      next = it->first + 1;
      ++inLine;
      ++it;
    }
    out.push_back('\n');
  }
}

// The numbers after the key of an item line, when the line has this key and
// every number parses.
std::optional<std::vector<uint32_t>> Numbers(const std::string& line, const char* key, int digits) {
  // A line with the key alone gives an empty list, not a failure. The "lookup" line relies on
  // this, and the other callers check the count.
  const std::vector<std::string> items = SplitBlanks(line);
  if (items.empty() || items[0] != key) return std::nullopt;
  std::vector<uint32_t> numbers;
  numbers.reserve(items.size() - 1);
  for (size_t i = 1; i < items.size(); ++i) {
    const std::optional<uint32_t> number = ParseHex(items[i], digits);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  return numbers;
}

void AppendNumbers(std::string& out, const char* key, const uint32_t* numbers, size_t count, int digits) {
  out += key;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(' ');
    AppendHex(out, numbers[i], digits);
  }
  out.push_back('\n');
}

// The line order must match ParseSettings, which reads by position.
void AppendSettings(std::string& out, const LastingSettings& settings) {
  // The dash keeps "no map set" apart from a map whose words are all zero.
  if (settings.memoryMap) {
    AppendNumbers(out, "map", settings.memoryMap->data(), settings.memoryMap->size(), WORD_DIGITS);
  } else {
    out += "map -\n";
  }
  AppendNumbers(out, "lookup", settings.lookupTable.data(), settings.lookupTable.size(), WORD_DIGITS);
  const uint32_t ttl[2] = {settings.ttlOutputs, settings.ttlDirections};
  AppendNumbers(out, "ttl", ttl, 2, VALUE_DIGITS);
  std::array<uint32_t, KERNEL_DA_CHANNELS> codes{};
  // Negative codes are written as their 32-bit pattern: -1 becomes FFFFFFFF.
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint32_t>(settings.daCodes[i]);
  AppendNumbers(out, "da", codes.data(), codes.size(), VALUE_DIGITS);
}

// The four lines from "map" to "da".
bool ParseSettings(std::istream& in, LastingSettings& settings) {
  std::string line;
  if (!std::getline(in, line)) return false;
  // Compared as a whole line first, because Numbers would reject the dash as a hex number. In that
  // case the map stays unset.
  if (line != "map -") {
    const std::optional<std::vector<uint32_t>> map = Numbers(line, "map", WORD_DIGITS);
    if (!map || map->size() != MEMORY_MAP_WORDS) return false;
    // The optional must hold an array before the words can be copied into it.
    settings.memoryMap.emplace();
    std::copy(map->begin(), map->end(), settings.memoryMap->begin());
  }

  if (!std::getline(in, line)) return false;
  const std::optional<std::vector<uint32_t>> lookup = Numbers(line, "lookup", WORD_DIGITS);
  // A lookup table is either absent or complete; a partial one is refused.
  if (!lookup || (!lookup->empty() && lookup->size() != LOOKUP_TABLE_WORDS)) return false;
  settings.lookupTable = *lookup;

  if (!std::getline(in, line)) return false;
  const std::optional<std::vector<uint32_t>> ttl = Numbers(line, "ttl", VALUE_DIGITS);
  if (!ttl || ttl->size() != 2) return false;
  settings.ttlOutputs = (*ttl)[0];
  settings.ttlDirections = (*ttl)[1];

  if (!std::getline(in, line)) return false;
  const std::optional<std::vector<uint32_t>> codes = Numbers(line, "da", VALUE_DIGITS);
  if (!codes || codes->size() != KERNEL_DA_CHANNELS) return false;
  // Reverses the cast made when writing, so FFFFFFFF is -1 again.
  for (size_t i = 0; i < KERNEL_DA_CHANNELS; ++i) settings.daCodes[i] = static_cast<int32_t>((*codes)[i]);
  return true;
}

// Needs at least the key, the space letter, a start address and one word. A failure may leave some
// words already stored, so the caller must drop the record.
bool ParseMemoryLine(const std::vector<std::string>& items, MemoryImage& memory) {
  if (items.size() < 4 || items[1].size() != 1) return false;
  // One past the last valid index serves as "letter not found".
  size_t space = MEMORY_SPACES;
  for (size_t s = 0; s < MEMORY_SPACES; ++s) {
    if (items[1][0] == SPACE_LETTERS[s]) space = s;
  }
  if (space == MEMORY_SPACES) return false;
  const std::optional<uint32_t> start = ParseWord(items[2]);
  // The last address of the line must still be within the address range. Five items are two words,
  // so a start of 0x100 ends at 0x100 + 2 - 1 = 0x101.
  if (!start || *start + (items.size() - 3) - 1 > PROCESSOR_WORD_MASK) return false;
  for (size_t i = 3; i < items.size(); ++i) {
    const std::optional<uint32_t> word = ParseWord(items[i]);
    // Checked before each insertion, so a long text cannot grow a space beyond its size.
    if (!word || memory[space].size() >= MEMORY_WORDS_PER_SPACE) return false;
    // emplace does not replace an existing entry. An address given twice, on one line or on two,
    // makes the text invalid.
    if (!memory[space].emplace(*start + static_cast<uint32_t>(i - 3), *word).second) return false;
  }
  return true;
}

// write may take only part of the text, so the loop continues from where it stopped. An
// interrupted call is repeated, while a result of 0 counts as failure so the loop cannot spin.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Makes a rename in the folder last, where the file system lets a folder be synced.
void SyncFolder(const fs::path& folder) {
  // A path without a folder part refers to the current folder. Failures are ignored because the
  // rename has already happened by then.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Numbers the writers of this process.
std::atomic<uint64_t> writers{0};

}  // namespace

// Records come out in the order of the map, so equal records give equal text.
std::string FormatCardStates(const CardStateRecords& records) {
  std::string out = HEADER;
  out.push_back('\n');
  for (const auto& [serial, record] : records) {
    // The serial is written in hex because a blank or line break in it would otherwise split the
    // line.
    out += "card " +
           (serial.empty() ? std::string(EMPTY_SERIAL)
                           : HexBytes(reinterpret_cast<const uint8_t*>(serial.data()), serial.size())) +
           "\n";
    out += "control ";
    AppendHex(out, record.control, 2);
    out += "\nstate ";
    out += StateName(record.processor.state);
    out += "\nkernel ";
    out += record.processor.kernelLoaded ? "1" : "0";
    out += "\nflash " + HexBytes(record.flash.data(), record.flash.size()) + "\n";
    AppendSettings(out, record.processor.settings);
    for (size_t s = 0; s < MEMORY_SPACES; ++s) AppendMemory(out, s, record.processor.memory[s]);
    out += "end\n";
  }
  out += "eof\n";
  return out;
}

std::optional<CardStateRecords> ParseCardStates(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // The first line selects the layout and must match one of the two headers exactly.
  if (!std::getline(in, line) || (line != HEADER && line != HEADER_WITHOUT_SETTINGS)) return std::nullopt;
  const bool withSettings = line == HEADER;
  CardStateRecords records;
  while (true) {
    if (!std::getline(in, line)) return std::nullopt;  // cut short: no "eof"
    if (line == "eof") break;

    const std::optional<std::string> serialHex = Value(line, "card");
    // Three cases: no valid "card" line fails, the dash is an empty serial, and anything else must
    // be hex bytes.
    const std::optional<std::vector<uint8_t>> serialBytes =
        !serialHex                   ? std::nullopt
        : *serialHex == EMPTY_SERIAL ? std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{})
                                     : ParseHexBytes(*serialHex);
    if (!serialBytes) return std::nullopt;
    const std::string serial(serialBytes->begin(), serialBytes->end());
    CardStateRecord record;

    if (!std::getline(in, line)) return std::nullopt;
    const std::optional<std::string> control = Value(line, "control");
    const std::optional<std::vector<uint8_t>> controlByte = control ? ParseHexBytes(*control) : std::nullopt;
    // Two digits are required: "5" fails on its odd length and "0005" on its size.
    if (!controlByte || controlByte->size() != 1) return std::nullopt;
    record.control = (*controlByte)[0];

    if (!std::getline(in, line)) return std::nullopt;
    const std::optional<std::string> stateName = Value(line, "state");
    const std::optional<ProcessorState> state = stateName ? StateOfName(*stateName) : std::nullopt;
    if (!state) return std::nullopt;
    record.processor.state = *state;

    if (!std::getline(in, line)) return std::nullopt;
    const std::optional<std::string> kernel = Value(line, "kernel");
    if (!kernel || (*kernel != "0" && *kernel != "1")) return std::nullopt;
    record.processor.kernelLoaded = *kernel == "1";

    if (!std::getline(in, line)) return std::nullopt;
    const std::optional<std::string> flashHex = Value(line, "flash");
    const std::optional<std::vector<uint8_t>> flash = flashHex ? ParseHexBytes(*flashHex) : std::nullopt;
    // The size must be exact before the copy below, which writes into an array of fixed length.
    if (!flash || flash->size() != CARD_INFO_SIZE) return std::nullopt;
    std::copy(flash->begin(), flash->end(), record.flash.begin());
    // For layout 1 nothing is read here and the settings keep their defaults.
    if (withSettings && !ParseSettings(in, record.processor.settings)) return std::nullopt;

    // There may be no memory lines at all, and "end" must close the card. Any other line rejects
    // the whole text.
    while (true) {
      if (!std::getline(in, line)) return std::nullopt;
      if (line == "end") break;
      const std::vector<std::string> items = SplitBlanks(line);
      if (items.empty() || items[0] != "mem" || !ParseMemoryLine(items, record.processor.memory)) {
        return std::nullopt;
      }
    }
    if (!records.emplace(serial, std::move(record)).second) return std::nullopt;  // a serial twice
  }
  // The line break after "eof" is used up with that line, so a properly written text has nothing
  // left. Even an empty line after it is refused.
  if (std::getline(in, line)) return std::nullopt;  // nothing may follow "eof"
  return records;
}

// The process id separates programs and the counter separates writers within one program. Path
// "cards.state", process 4711 and the first writer give "cards.state.tmp-4711-1". Keeping the name
// beside the target puts both in the same folder, as rename cannot move a file between file
// systems.
CardStateFile::CardStateFile(std::string path) : path_(std::move(path)) {
  temporary_ = path_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++writers);
}

// Clears first, so a failed load leaves no records, and anything Put but not saved is gone as
// well. A missing file also returns false, which callers cannot tell from a malformed one.
bool CardStateFile::Load() {
  records_.clear();
  try {
    std::ifstream file(path_, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return false;
    std::optional<CardStateRecords> records = ParseCardStates(text.str());
    if (!records) return false;
    records_ = std::move(*records);
    return true;
  } catch (...) {
    records_.clear();
    return false;
  }
}

// The pointer stays valid across Put calls, since map entries do not move, but Put for the same
// serial changes the record behind it. Load ends its validity.
const CardStateRecord* CardStateFile::Find(const std::string& serial) const {
  const auto it = records_.find(serial);
  return it == records_.end() ? nullptr : &it->second;
}

bool CardStateFile::Save() const {
  try {
    const std::string text = FormatCardStates(records_);
    const fs::path target(path_);
    std::error_code ec;
    // An error here is not looked at, because a folder that could not be made shows up when the
    // file is opened.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;  // nothing of ours is there
    // The data must reach the disk before the rename. Otherwise a crash could leave the final name
    // on a file with missing contents.
    const bool synced = WriteAll(fd, text) && ::fsync(fd) == 0;
    // Kept as a separate statement so the descriptor is closed even when writing or syncing
    // failed.
    const bool closed = ::close(fd) == 0;
    // The rename is tried only after a successful sync and close. On any failure the temporary
    // file is removed and the old file is left as it was.
    if (!synced || !closed || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
      ::unlink(temporary_.c_str());
      return false;
    }
    // Comes after the rename, whose folder entry it makes last. Its outcome does not affect the
    // result.
    SyncFolder(target.parent_path());
    return true;
  } catch (...) {
    return false;
  }
}

std::string DefaultStateFilePath() {
  try {
    const char* own = std::getenv("TESSIVARION_SIMSTATE");
    // An empty variable counts as unset. A path given this way is used as it stands, and its
    // folder is created by Save, not here.
    if (own != nullptr && *own != '\0') return own;
    fs::path base;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // A relative XDG_STATE_HOME is passed over in favour of HOME, as the XDG base directory rules
    // demand.
    if (xdg != nullptr && *xdg != '\0' && fs::path(xdg).is_absolute()) {
      base = xdg;
    } else if (home != nullptr && *home != '\0') {
      base = fs::path(home) / ".local" / "state";
    } else {
      base = ".";
    }
    const fs::path folder = base / "tessivarion";
    std::error_code ec;
    // The path is returned even if the folder could not be created; Save tries again and reports
    // the failure.
    fs::create_directories(folder, ec);
    return (folder / "simulated-cards.state").string();
  } catch (...) {
    // Reached when building the path throws; the file then lies in the current folder.
    return "simulated-cards.state";
  }
}

}  // namespace simcard

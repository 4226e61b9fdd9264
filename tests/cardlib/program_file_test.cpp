// Loading a processor program file, byte-level against the scripted fake
// driver: the blocks as the processor's loader takes them, the blocks that are
// never sent, the errors that reach the caller, and the progress window.

#include "cardlib/program_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cardlib/hex_number.h"
#include "cardlib/ioctl_codes.h"
#include "platform/window_services.h"
#include "tests/cardlib/loader_card_fixture.h"
#include "tests/cardlib/request_trace.h"

namespace {

using namespace cardlib;
using cardtest::HexText;
using Lines = std::vector<std::string>;

// Runs LoadDSPProgramFile on small text files and compares the driver requests, the return value
// and the recorded progress window with what is expected. Load writes the text into the test's
// folder, LoadFile calls the loader and counts its windows, and the fake driver answers from the
// fixture's settings. Expected requests come mostly from BlockRequests, which works from a block's
// count, space code, address and words. Requests, windows and message boxes accumulate within a
// test, so loops clear the trace before a load or compare with a count taken before it.
constexpr int32_t CARD = 0;
const std::string CAPTION = "USB-Box 1 wird geladen";

// Two blocks, five words; the second count line begins with a blank.
const std::string EXAMPLE_FILE =
    "0003\r\nP0100\r\n0AF080\r\n000200\r\n0C0000\r\n 0002\r\nX0000\r\n123456\r\n000001\r\n";

// What the loader sends for one block: under the lock the block-load request
// with the count, the loader's reply word read back, the memory-space code and
// the address, then the words in packets of at most 15.
Lines BlockRequests(uint32_t count, uint32_t spaceCode, uint32_t address, const std::vector<uint32_t>& words) {
  Lines lines = {"lock",         "start 57", "words " + HexText(count, 6), "ask 1", "in 4",
                 "word " + HexText(spaceCode, 6), "word " + HexText(address, 6)};
  // Sixteen words give a packet of 15 and a packet of one. With no words the loop does not run,
  // and the expected trace goes from the address straight to the unlock.
  for (size_t i = 0; i < words.size(); i += 15) {
    std::string packet = "words";
    for (size_t k = i; k < std::min(words.size(), i + 15); ++k) {
      packet += ' ';
      packet += HexText(words[k], 6);
    }
    lines.push_back(packet);
  }
  lines.push_back("unlock");
  return lines;
}

Lines Joined(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string Repeated(const std::string& line, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += line;
  return text;
}

class ProgramFileTest : public cardtest::LoaderCardTest {
 protected:
  // The first test reads the trace and the virtual clock without resetting them, so opening the
  // card has to leave no request in the log and no time on the clock.
  void SetUp() override { OpenLoaderCard(CARD); }

  // The file name is the same for each load. WriteFile truncates the file and closes it before it
  // returns, so the loader reads just the new content.
  int32_t Load(const std::string& content) { return LoadFile(WriteFile("kernel.wpci", content)); }

  // Each load makes one progress window of its own.
  int32_t LoadFile(const std::string& path) {
    const size_t windowsBefore = windows_.ProgressWindows().size();
    // The check sits in a destructor so that it also runs when the loader leaves with a
    // ConvertError, where a statement after the call would be skipped.
    struct CountWindows {
      const platform::RecordingWindowServices& windows;
      size_t before;
      ~CountWindows() { EXPECT_EQ(windows.ProgressWindows().size(), before + 1); }
    } counter{windows_, windowsBefore};
    return LoadDSPProgramFile(CAPTION, CARD, path);
  }

  // The window of the last load.
  platform::ProgressWindowRecord Window() const {
    const std::vector<platform::ProgressWindowRecord> windows = windows_.ProgressWindows();
    return windows.empty() ? platform::ProgressWindowRecord{} : windows.back();
  }

  // Closed and destroyed are separate marks: a load that sends its blocks to the end leaves the
  // window destroyed but not closed, while a failed load or an empty file gives both.
  void ExpectWindowClosedAndDestroyed() const {
    const platform::ProgressWindowRecord window = Window();
    EXPECT_TRUE(window.closed);
    EXPECT_TRUE(window.destroyed);
  }
};

TEST_F(ProgramFileTest, TheExampleFileGoesToTheLoaderBlockByBlock) {
  EXPECT_EQ(Load(EXAMPLE_FILE), 5);
  // P0100 goes out as space code 1 and address 000100, X0000 as code 3 and address 0. Each block
  // takes and releases the lock for itself.
  EXPECT_EQ(Requests(), (Lines{"lock", "start 57", "words 000003", "ask 1", "in 4", "word 000001", "word 000100",
                               "words 0AF080 000200 0C0000", "unlock",  //
                               "lock", "start 57", "words 000002", "ask 1", "in 4", "word 000003", "word 000000",
                               "words 123456 000001", "unlock"}));
  // One pause per block, the last one included, and no other waiting: the exact comparison fails
  // if the loader spends time anywhere else.
  EXPECT_EQ(clock_.NowNanoseconds(), 2 * BLOCK_PAUSE_MS * 1'000'000);

  const platform::ProgressWindowRecord window = Window();
  EXPECT_EQ(window.statusText, CAPTION);
  EXPECT_EQ(window.broughtToFront, 1);
  EXPECT_EQ(window.clientWidth, 295);
  EXPECT_EQ(window.clientHeight, 253);
  EXPECT_EQ(window.progressHistory, (std::vector<int>{0, 3, 5}));  // 67 bytes: one position per word
  EXPECT_EQ(windows_.ProcessMessagesCalls(), 2);
  EXPECT_TRUE(window.destroyed);
  EXPECT_FALSE(window.closed);
  EXPECT_TRUE(windows_.MessageBoxes().empty());
  EXPECT_TRUE(DebugLines().empty());
}

TEST_F(ProgramFileTest, LinesAreReadAsTheFormatAllows) {
  struct Case {
    const char* name;
    std::string file;
    int32_t result;
    Lines requests;
  };
  // One word more than a packet holds, so the first case needs a second packet. Its count line "00
  // 10" is hexadecimal and means 16.
  const std::vector<uint32_t> sixteen = testsupport::Sequence(1, 16);
  std::string sixteenLines;
  for (uint32_t w : sixteen) sixteenLines += HexText(w, 6) + "\r\n";

  // A leading blank is what marks a count line after the first block. Without it, 0001, E0010 and
  // 000005 are three surplus data lines, which all convert as hexadecimal, and only the one
  // counted word is sent.
  const Case cases[] = {
      {"blanks inside a count line are left out", "00 10\r\nP0000\r\n" + sixteenLines, 16,
       BlockRequests(16, 1, 0, sixteen)},
      {"lower-case letters and digits", "0002\r\np0a00\r\n0a0b0c\r\nffffff\r\n", 2,
       BlockRequests(2, 1, 0xA00, {0x0A0B0C, 0xFFFFFF})},
      {"blanks inside an address line are left out", "0001\r\nY 01 00\r\n000007\r\n", 1,
       BlockRequests(1, 5, 0x100, {7})},
      {"a count line without a blank is a data line of the block before",
       "0001\r\nP0100\r\n000001\r\n0001\r\nE0010\r\n000005\r\n", 1, BlockRequests(1, 1, 0x100, {1})},
      {"lines that end in LF alone", "0001\nE0040\n00ABCD\n 0001\nX3F00\n000002\n", 2,
       Joined({BlockRequests(1, 7, 0x40, {0xABCD}), BlockRequests(1, 3, 0x3F00, {2})})},
      {"more data lines than the count: the first count words go", "0002\r\nX0000\r\n1\r\n2\r\n3\r\n", 2,
       BlockRequests(2, 3, 0, {1, 2})},
      {"a block of no words sends no word packet", "0000\r\nP0000\r\n 0001\r\nX0000\r\n000009\r\n", 1,
       Joined({BlockRequests(0, 1, 0, {}), BlockRequests(1, 3, 0, {9})})},
      {"blank lines at the end of the file end it", "0001\r\nP0000\r\n000001\r\n\r\n   \r\n", 1,
       BlockRequests(1, 1, 0, {1})},
      {"a file of blank lines holds no block", "\r\n \r\n", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ClearRequests();
    EXPECT_EQ(Load(c.file), c.result);
    EXPECT_EQ(Requests(), c.requests);
  }
}

TEST_F(ProgramFileTest, ABlockThatIsNotLoadableIsNotSentAndEndsTheLoad) {
  struct Case {
    const char* name;
    std::string block;
  };
  // 100000000 is one more than 32 bits hold, and FFFFFFFF reads as -1. The last case has a count
  // of 1, so it is the 20001 lines themselves that are refused, although a few surplus lines are
  // accepted.
  const Case cases[] = {
      {"a data line that does not convert", " 0002\r\nX0000\r\n12G4\r\n000001\r\n"},
      {"a data word beyond 32 bits", " 0001\r\nX0000\r\n100000000\r\n"},
      {"fewer data lines than the count", " 0003\r\nX0000\r\n000001\r\n000002\r\n"},
      {"a negative count", " FFFFFFFF\r\nX0000\r\n000001\r\n"},
      {"a memory space the loader does not know", " 0001\r\nQ0000\r\n000001\r\n"},
      {"more data lines than a block may hold", " 0001\r\nX0000\r\n" + Repeated("000000\r\n", 20001)},
  };
  const std::string good = "0001\r\nP0100\r\n000001\r\n";
  // Loadable by itself, so its absence from the trace shows that the load stopped instead of
  // skipping the bad block. Its leading blank also keeps its lines from filling up the block that
  // is one data line short.
  const std::string later = " 0001\r\nY0000\r\n000002\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ClearRequests();
    // The result is 0 even though one word has already reached the card; it does not report a
    // partial load.
    EXPECT_EQ(Load(good + c.block + later), 0);
    EXPECT_EQ(Requests(), BlockRequests(1, 1, 0x100, {1}));  // the block before, and nothing after it
    ExpectWindowClosedAndDestroyed();
  }
}

TEST_F(ProgramFileTest, ACountOrAddressThatDoesNotConvertReachesTheCallerAfterTheWindowCloses) {
  struct Case {
    const char* name;
    std::string block;
    std::string message;
  };
  // The message quotes the text as it was converted, after a '$': blanks are gone, so " 1 0000
  // 0000" becomes $100000000, and an address loses its space letter, so P01G0 becomes $01G0. A
  // missing address line counts as an empty one and leaves the '$' alone.
  const Case cases[] = {
      {"a count line", " 00G1\r\nX0000\r\n000001\r\n", "'$00G1' ist kein g\xC3\xBCltiger Integerwert"},
      {"a count beyond 32 bits", " 1 0000 0000\r\nX0000\r\n000001\r\n", "'$100000000' ist kein g\xC3\xBCltiger Integerwert"},
      {"an address line", " 0001\r\nP01G0\r\n000001\r\n", "'$01G0' ist kein g\xC3\xBCltiger Integerwert"},
      {"an address line with a letter only", " 0001\r\nX\r\n000001\r\n", "'$' ist kein g\xC3\xBCltiger Integerwert"},
      {"an empty address line", " 0001\r\n\r\n000001\r\n", "'$' ist kein g\xC3\xBCltiger Integerwert"},
      {"a file that ends after a count line", " 0001\r\n", "'$' ist kein g\xC3\xBCltiger Integerwert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend_.ClearRequests();
    std::string message;
    try {
      Load("0001\r\nP0100\r\n000001\r\n" + c.block);
      ADD_FAILURE() << "no error";
    } catch (const ConvertError& error) {
      message = error.what();
      ExpectWindowClosedAndDestroyed();  // before the error left the loader
    }
    EXPECT_EQ(message, c.message);
    // The first block is already on the card when the error comes, so blocks are sent as they are
    // read and not after a check of the whole file.
    EXPECT_EQ(Requests(), BlockRequests(1, 1, 0x100, {1}));
  }
}

TEST_F(ProgramFileTest, ATransferThatFailsEndsTheLoad) {
  using Predicate = std::function<bool(const platform::DeviceRequest&)>;
  const auto requestIs = [](const std::string& prefix) -> Predicate {
    // The prefix is captured by value because the predicate is called long after requestIs has
    // returned.
    return [prefix](const platform::DeviceRequest& r) { return cardtest::RequestText(r).rfind(prefix, 0) == 0; };
  };
  struct Case {
    const char* name;
    bool lockHeld;
    bool repliesCome;
    Predicate fails;
    Lines requests;
  };
  // A refused lock is not released, but once it is granted every failure still ends in "unlock". A
  // missing reply also aborts pipe 1 first. A null predicate makes no request fail, since the
  // fixture tests failWhen before calling it.
  const Case cases[] = {
      {"the lock is held by another program", true, true, nullptr, {"lock"}},
      {"the block's words do not go out", false, true, requestIs("words 0AF080"),
       {"lock", "start 57", "words 000003", "ask 1", "in 4", "word 000001", "word 000100",
        "words 0AF080 000200 0C0000", "unlock"}},
      {"the loader's reply word does not come", false, false, nullptr,
       {"lock", "start 57", "words 000003", "ask 1", "in 4", "abort 1", "unlock"}},
      {"the block-load request does not start", false, true, requestIs("start 57"), {"lock", "start 57", "unlock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three settings live in the fixture and are set on every pass, so none carries over from
    // the case before.
    lockHeldElsewhere = c.lockHeld;
    answerReads = c.repliesCome;
    failWhen = c.fails;
    backend_.ClearRequests();
    EXPECT_EQ(Load(EXAMPLE_FILE), 0);
    EXPECT_EQ(Requests(), c.requests);
    ExpectWindowClosedAndDestroyed();
  }
}

TEST_F(ProgramFileTest, AFileThatCannotBeOpenedGivesMinusOneAndAMessage) {
  // The second path exists but is a folder, and it has to be reported just like a missing file.
  const std::string paths[] = {files_.Folder() + "missing.wpci", files_.Folder()};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const size_t boxesBefore = windows_.MessageBoxes().size();
    EXPECT_EQ(LoadFile(path), -1);
    const std::vector<platform::RecordingWindowServices::Box> boxes = windows_.MessageBoxes();
    ASSERT_EQ(boxes.size(), boxesBefore + 1);
    EXPECT_EQ(boxes.back().text, "Fehler: Datei nicht gefunden");
    const platform::ProgressWindowRecord window = Window();
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.closed);  // hidden only, then destroyed
    EXPECT_TRUE(window.destroyed);
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ProgramFileTest, AnEmptyFileLoadsNothingWithoutAMessage) {
  // The file does open, so the result is 0 and not the -1 of a file that cannot be opened.
  EXPECT_EQ(Load(""), 0);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(windows_.MessageBoxes().empty());
  ExpectWindowClosedAndDestroyed();
}

// A file of exactly `size` bytes with blocks of the given counts: the first data
// line takes the leading zeros that make up the size.
std::string FileOfSize(size_t size, const std::vector<uint32_t>& counts) {
  std::string text;
  for (size_t b = 0; b < counts.size(); ++b) {
    // Count lines after the first need the leading blank; otherwise they would be read as data of
    // the block before.
    text += (b == 0 ? "" : " ") + HexText(counts[b], 4) + "\r\nP0000\r\n";
    text += Repeated("000001\r\n", counts[b]);
  }
  if (text.size() > size) ADD_FAILURE() << "the blocks need " << text.size() << " bytes";
  // The searched text is 9 characters long, so this is the start of the first data line. Zeros put
  // there change the file's size but leave the word at 1.
  const size_t firstData = text.find("\r\nP0000\r\n") + 9;
  // With counts 16 and 32 the blocks take 411 bytes, so a size of 999 adds 588 zeros. The min
  // keeps the unsigned difference from wrapping when the blocks are already too long.
  text.insert(firstData, std::string(size - std::min(size, text.size()), '0'));
  return text;
}

TEST_F(ProgramFileTest, TheBarMovesOnePositionPerTenthOfAPercentOfTheFileAndStaysFull) {
  struct Case {
    size_t size;
    std::vector<uint32_t> counts;
    std::vector<int> progress;
  };
  // The step is the file size divided by 1000, at least 1. For 5000 bytes it is 5 words, so 16
  // words give position 3 and all 48 give 9. In the last case 60 and 50 words make 110, which
  // stops at 100.
  const Case cases[] = {
      {5000, {16, 32}, {0, 3, 9}},           // a step of 5 words
      {2000, {16, 32}, {0, 8, 24}},          // 2
      {999, {16, 32}, {0, 16, 48}},          // 1, the least step
      {999, {60, 0, 50, 5}, {0, 60, 100, 100}},  // no words, no move; beyond the end the bar stays full
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string file = FileOfSize(c.size, c.counts);
    ASSERT_EQ(file.size(), c.size);
    const int calls = windows_.ProcessMessagesCalls();
    uint32_t total = 0;
    for (uint32_t n : c.counts) total += n;
    EXPECT_EQ(Load(file), static_cast<int32_t>(total));
    EXPECT_EQ(Window().progressHistory, c.progress);
    // Messages are processed once per block that has words; the opening 0 in the history comes
    // without such a call, hence the minus one.
    EXPECT_EQ(windows_.ProcessMessagesCalls() - calls, static_cast<int>(c.progress.size()) - 1);
  }
}

}  // namespace

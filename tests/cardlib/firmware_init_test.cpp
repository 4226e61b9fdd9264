// Loading and configuring a booted card's kernel: the order of the steps, the
// host flag that only a loaded kernel gets, the folder rule and the caption,
// byte-level against the scripted fake driver.

#include "cardlib/firmware_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardlib/card_errors.h"
#include "cardlib/card_state.h"
#include "cardlib/hex_number.h"
#include "cardlib/library_state.h"
#include "cardlib/program_file.h"
#include "tests/cardlib/loader_card_fixture.h"

namespace {

using namespace cardlib;
using Lines = std::vector<std::string>;

constexpr int32_t CARD = 2;
// Two blocks, each a word count, a line with a letter and four digits, then the words: 3 + 2 = 5,
// the result a complete load gives.
const std::string EXAMPLE_FILE =
    "0003\r\nP0100\r\n0AF080\r\n000200\r\n0C0000\r\n 0002\r\nX0000\r\n123456\r\n000001\r\n";
constexpr uint32_t FPGA_VERSION_REGISTER = 0x210508;

// Puts one open card and one example file in place for every test and turns the recorded requests
// into named steps, so a test compares whole sequences.
class FirmwareInitTest : public cardtest::LoaderCardTest {
 protected:
  void SetUp() override {
    OpenLoaderCard(CARD);
    // The record was read when the card was booted; the FPGA version was not.
    Library().CardInfoCache[CARD].ModelName = "nimbo/USB";
    Library().CardInfoCached[CARD] = true;
    // Answers the single register read that InitCardFirmware makes before it sends a block.
    queuedReads = {FPGA_VERSION_REGISTER};
    WriteFile("RQ4USB.WPCI", EXAMPLE_FILE);
  }

  std::string Folder() const { return files_.Folder(); }

  // The requests as the steps they belong to.
  Lines Steps() const {
    // Requests that match no rule below are dropped, so the tests compare the order of steps and
    // not every byte sent.
    const Lines requests = Requests();
    Lines steps;
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string& r = requests[i];
      // The last request has no successor; the empty string keeps the lookup inside the list.
      const std::string next = i + 1 < requests.size() ? requests[i + 1] : "";
      if (r == "start 42") steps.push_back("register read");
      if (r == "start 57") steps.push_back("block");
      // The memory map and the lookup table both open with "start 73"; only the word after it
      // tells them apart.
      if (r == "start 73" && next == "word 000001") steps.push_back("memory map");
      if (r == "start 73" && next == "word 00000D") steps.push_back("lookup table");
      if (r == "vector 73") steps.push_back("query");
      if (r == "reg 0 = 10") steps.push_back("host flag");
    }
    return steps;
  }

  // When the first request of a step came, in milliseconds of virtual time.
  int64_t TimeOf(const std::string& request) const {
    // Relies on requestTimes running parallel to the requests, which is why a test that clears one
    // must clear the other. Gives -1 when the request never came.
    const Lines requests = Requests();
    const auto it = std::find(requests.begin(), requests.end(), request);
    return it == requests.end() ? -1 : requestTimes[static_cast<size_t>(it - requests.begin())];
  }
};

TEST_F(FirmwareInitTest, AnOpenNimboCardIsLoadedMarkedRunningAndConfiguredTwice) {
  EXPECT_EQ(InitCardFirmware(CARD, Folder(), "RQ4USB.WPCI"), 5);
  EXPECT_EQ(Steps(), (Lines{"register read", "block", "block", "memory map", "query", "lookup table", "host flag",
                            "memory map", "query", "lookup table"}));
  // The register's bytes come out in reverse order: 0x210508 is stored as 0x080521.
  EXPECT_EQ(Library().CardStates[CARD].FPGAVersion, 0x080521u);
  // The virtual clock starts at 0, so the first download comes exactly after one pause for each of
  // the two blocks and the kernel's start time.
  EXPECT_EQ(TimeOf("start 73"), 2 * BLOCK_PAUSE_MS + KERNEL_START_MS);
  // Card index 2 appears as 3 in the caption.
  EXPECT_EQ(windows_.ProgressWindows().back().statusText, "USB-Box 3 wird geladen");
}

TEST_F(FirmwareInitTest, WithoutTheHostFlagNeitherTheRecordIsReadNorTheFlagSet) {
  // The same 5 words and both rounds of downloads, but the queued register read stays unused.
  EXPECT_EQ(InitCardFirmwareNoHostFlag(CARD, Folder(), "RQ4USB.WPCI"), 5);
  EXPECT_EQ(Steps(),
            (Lines{"block", "block", "memory map", "query", "lookup table", "memory map", "query", "lookup table"}));
}

TEST_F(FirmwareInitTest, AKernelThatDidNotLoadIsNeverMarkedRunning) {
  struct Case {
    const char* name;
    std::string file;
    int32_t result;
    Lines steps;
  };
  // Both rounds of downloads follow even a failed load; what must be absent is the host flag
  // between them.
  const Lines downloads = {"memory map", "query", "lookup table", "memory map", "query", "lookup table"};
  // The P block goes out before the Q block is met, so one block is expected although the result
  // is 0.
  Lines oneBlockThenDownloads = {"register read", "block"};
  oneBlockThenDownloads.insert(oneBlockThenDownloads.end(), downloads.begin(), downloads.end());
  Lines onlyDownloads = {"register read"};
  onlyDownloads.insert(onlyDownloads.end(), downloads.begin(), downloads.end());
  const Case cases[] = {
      {"a missing file", "", -1, onlyDownloads},
      {"an empty file", "empty.wpci", 0, onlyDownloads},
      {"a block that is not loadable", "bad.wpci", 0, oneBlockThenDownloads},
  };
  WriteFile("empty.wpci", "");
  WriteFile("bad.wpci", "0001\r\nP0100\r\n000001\r\n 0001\r\nQ0000\r\n000001\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and times are cleared together, because TimeOf uses an index from one in the other.
    backend_.ClearRequests();
    requestTimes.clear();
    queuedReads = {FPGA_VERSION_REGISTER};
    // Back to 0, as each case expects the version register to be read again.
    Library().CardStates[CARD].FPGAVersion = 0;
    // The clock runs on from case to case, so times are measured from here.
    const int64_t start = clock_.NowNanoseconds() / 1'000'000;
    // An empty name in the table stands for a file that was never written.
    EXPECT_EQ(InitCardFirmware(CARD, Folder(), c.file.empty() ? "missing.wpci" : c.file), c.result);
    EXPECT_EQ(Steps(), c.steps);
    EXPECT_GE(TimeOf("start 73") - start, KERNEL_START_MS);  // the wait and the downloads still come
  }
}

TEST_F(FirmwareInitTest, ALineThatDoesNotConvertEndsTheSequenceThere) {
  // G is no hex digit, so the second block's count fails after the first block has been sent.
  WriteFile("broken.wpci", "0001\r\nP0100\r\n000001\r\n 00G1\r\nX0000\r\n000001\r\n");
  EXPECT_THROW(InitCardFirmware(CARD, Folder(), "broken.wpci"), ConvertError);
  // Checked before the next two calls add requests of their own. Neither a download nor the host
  // flag follows the exception.
  EXPECT_EQ(Steps(), (Lines{"register read", "block"}));
  EXPECT_THROW(InitCardFirmwareNoHostFlag(CARD, Folder(), "broken.wpci"), ConvertError);
  EXPECT_THROW(LoadDSPProgram(CARD, Folder(), "broken.wpci"), ConvertError);
}

TEST_F(FirmwareInitTest, ACardThatIsNotOpenIsRefusedByAllThree) {
  // Drops anything recorded while CARD was opened, so an empty list proves that the refused calls
  // sent nothing.
  backend_.ClearRequests();
  EXPECT_EQ(InitCardFirmware(CARD + 1, Folder(), "RQ4USB.WPCI"), CARD_ERROR);
  EXPECT_EQ(InitCardFirmwareNoHostFlag(CARD + 1, Folder(), "RQ4USB.WPCI"), CARD_ERROR);
  EXPECT_EQ(LoadDSPProgram(CARD + 1, Folder(), "RQ4USB.WPCI"), CARD_ERROR);
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(windows_.ProgressWindows().empty());
  // Still 0: none of the refused calls went through a pause.
  EXPECT_EQ(clock_.NowNanoseconds(), 0);
}

TEST_F(FirmwareInitTest, TheFolderGetsItsSlashWhenItHasNone) {
  const std::string withSlash = Folder();
  const std::string withoutSlash = withSlash.substr(0, withSlash.size() - 1);
  struct Case {
    std::string folder;
    std::string file;
  };
  // In the third case the folder is empty and the file name carries the whole path, which must
  // still be found.
  const Case cases[] = {{withSlash, "RQ4USB.WPCI"}, {withoutSlash, "RQ4USB.WPCI"}, {"", withSlash + "RQ4USB.WPCI"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.folder + "\" + \"" + c.file + "\"");
    EXPECT_EQ(LoadDSPProgram(CARD, c.folder, c.file), 5);
  }
  EXPECT_TRUE(windows_.MessageBoxes().empty());
}

}  // namespace

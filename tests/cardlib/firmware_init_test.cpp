// Loading and configuring a booted card's kernel: the order of the steps, the
// host flag that only a loaded kernel gets (one that did not load is stopped),
// the folder rule and the caption, byte-level against the scripted fake driver.

#include "cardlib/firmware_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardlib/card_errors.h"
#include "cardlib/card_state.h"
#include "cardlib/fx2_protocol.h"
#include "cardlib/hex_number.h"
#include "cardlib/ioctl_codes.h"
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
    const Lines requests = Requests();
    Lines steps;
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string& r = requests[i];
      const std::string next = i + 1 < requests.size() ? requests[i + 1] : "";
      if (r == "start 42") steps.push_back("register read");
      if (r == "start 57") steps.push_back("block");
      if (r == "start 73" && next == "word 000001") steps.push_back("memory map");
      if (r == "start 73" && next == "word 00000D") steps.push_back("lookup table");
      if (r == "vector 73") steps.push_back("query");
      if (r == "reg 0 = 10") steps.push_back("host flag");
      if (r == "reg 0 = 00") steps.push_back("flag lowered");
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

TEST_F(FirmwareInitTest, AKernelThatDidNotLoadIsNeitherStartedNorMarkedRunningButStopped) {
  using Loader = int32_t (*)(int32_t, const std::string&, const std::string&);
  struct Function {
    const char* name;
    Loader load;
    bool readsRecord;
  };
  const Function functions[] = {{"InitCardFirmware", InitCardFirmware, true},
                                {"InitCardFirmwareNoHostFlag", InitCardFirmwareNoHostFlag, false},
                                {"LoadDSPProgram", LoadDSPProgram, false}};
  struct File {
    const char* name;
    std::string file;
    int32_t result;
    bool oneBlockWentIn;
  };
  const File files[] = {
      {"a missing file", "missing.wpci", -1, false},
      {"an empty file", "empty.wpci", 0, false},
      {"a block that is not loadable", "bad.wpci", 0, true},
  };
  WriteFile("empty.wpci", "");
  WriteFile("bad.wpci", "0001\r\nP0100\r\n000001\r\n 0001\r\nQ0000\r\n000001\r\n");
  for (const Function& f : functions) {
    for (const File& file : files) {
      SCOPED_TRACE(std::string(f.name) + ", " + file.name);
      backend_.ClearRequests();
      queuedReads = {FPGA_VERSION_REGISTER};
      Library().CardStates[CARD].FPGAVersion = 0;
      // The card still shows the host flag of the kernel it ran before its boot.
      for (int read = 0; read < 3; ++read) {
        backend_.Queue(IOCTL_RQ4_READ_HOST_REG, testsupport::Success(platform::LittleEndianWords({HOST_FLAG})));
      }
      EXPECT_EQ(f.load(CARD, Folder(), file.file), file.result);
      // No memory map starts what went in, and the flag comes down.
      Lines steps;
      if (f.readsRecord) steps.push_back("register read");
      if (file.oneBlockWentIn) steps.push_back("block");
      steps.push_back("flag lowered");
      EXPECT_EQ(Steps(), steps);
    }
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

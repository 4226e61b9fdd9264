// The processor's boot program and the boot of a card, byte-level against the
// scripted fake driver.

#include "cardlib/boot_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cardlib/boot_dsp.h"
#include "cardlib/ioctl_codes.h"
#include "support/boot_program.h"
#include "tests/cardlib/loader_card_fixture.h"
#include "tests/cardlib/request_trace.h"

namespace {

using namespace cardlib;
using cardtest::HexText;
using Lines = std::vector<std::string>;

// Checks the words that BuildBootProgram writes and the requests that BootDSP sends to carry them
// to a card. Both parts compare with testsupport::BootProgramWords, so a changed program word has
// to be changed there too. For the boot tests the fixture opens the card first and keeps the
// requests as text lines, with their times in requestTimes. A failing write or a lock held
// elsewhere is switched on before the call under test.
constexpr int32_t CARD = 1;
constexpr uint32_t UNTOUCHED = 0xDEADBE;

TEST(BootProgramTest, OnlyTheSecondKindWritesTheProgram) {
  struct Case {
    bool first, second;
    size_t room;
    int32_t result;
  };
  // Only false with true yields the program, and its 246 words have to fit: room for 245 gives -1.
  // The pair true, false gives 0 instead of -1, also with nothing written.
  const Case cases[] = {
      {true, true, 246, -1}, {false, false, 246, -1}, {true, false, 246, 0}, {false, true, 245, -1},
      {false, true, 246, 246},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << c.second << " room " << c.room);
    std::vector<uint32_t> words(c.room, UNTOUCHED);
    EXPECT_EQ(BuildBootProgram(c.first, c.second, words), c.result);
    if (c.result <= 0) {
      EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](uint32_t w) { return w == UNTOUCHED; }));
    }
  }
}

TEST(BootProgramTest, TheWordsAreTheOnesTheProcessorNeeds) {
  std::array<uint32_t, 246> words{};
  ASSERT_EQ(BuildBootProgram(false, true, words), 246);
  EXPECT_EQ(words[0], 0xF4u);  // 244 program words follow the address
  EXPECT_EQ(words[1], 0x100u);
  EXPECT_EQ(words[135], 0xD01000u);
  EXPECT_EQ(words[244], 0x0AF080u);
  EXPECT_EQ(words[245], 0x000FF7u);
  EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.end()), testsupport::BootProgramWords());
}

class BootDSPTest : public cardtest::LoaderCardTest {
 protected:
  void SetUp() override { OpenLoaderCard(CARD); }

  // The boot program in packets of 15 words, as Array_To_DSP sends it.
  static Lines ProgramPackets() {
    const std::vector<uint32_t>& words = testsupport::BootProgramWords();
    Lines packets;
    // 246 words make 16 packets of 15 and a last one of 6, so 17 in all; std::min ends the last
    // packet at the end of the vector.
    for (size_t i = 0; i < words.size(); i += 15) {
      std::string packet = "words";
      for (size_t k = i; k < std::min(words.size(), i + 15); ++k) {
        packet += ' ';
        packet += HexText(words[k], 6);
      }
      packets.push_back(packet);
    }
    return packets;
  }
};

TEST_F(BootDSPTest, TheBootCommandAndAfter600MsTheProgramGoUnderOneLock) {
  EXPECT_TRUE(BootDSP(CARD));

  Lines expected = {"lock", "start 05"};
  const Lines packets = ProgramPackets();
  ASSERT_EQ(packets.size(), 17u);
  expected.insert(expected.end(), packets.begin(), packets.end());
  expected.push_back("unlock");
  EXPECT_EQ(Requests(), expected);  // nothing read back, the host flag left alone

  ASSERT_EQ(requestTimes.size(), expected.size());
  // Index 0 is the lock, 1 the start command and 2 the first packet, so the wait lies between
  // start and program and the packets add no time.
  EXPECT_EQ(requestTimes[1], 0);
  EXPECT_EQ(requestTimes[2], 600);
  EXPECT_EQ(requestTimes.back(), 600);
}

TEST_F(BootDSPTest, ACardThatIsNotOpenOrIsLockedElsewhereIsNotBooted) {
  EXPECT_FALSE(BootDSP(CARD + 1));
  EXPECT_FALSE(BootDSP(-1));
  EXPECT_TRUE(Requests().empty());

  lockHeldElsewhere = true;
  EXPECT_FALSE(BootDSP(CARD));
  EXPECT_EQ(Requests(), Lines{"lock"});
  // The clock still stands at zero, so the refused boot did not go through the 600 ms wait.
  EXPECT_EQ(clock_.NowNanoseconds(), 0);
}

TEST_F(BootDSPTest, ABootWhoseWordsAreLostStillCountsAsDone) {
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_BULK_WRITE; };
  EXPECT_TRUE(BootDSP(CARD));
  EXPECT_EQ(Requests().size(), 2u + 17u + 1u);  // every packet is tried
  EXPECT_EQ(DebugLines(), Lines(17, "Fehler: Array_To_DSP fehlgeschlagen"));
}

}  // namespace

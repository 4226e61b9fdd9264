// The A/D status and block reads against the scripted driver: the two-word
// combination rule, whole scans only (the words of an incomplete scan are
// kept for the next read), the staging of two-word values and the status
// record.

#include "cardlib/ad_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardlib/card_errors.h"
#include "cardlib/library_state.h"
#include "processor_card_fixture.h"

namespace {

using namespace cardlib;
using Lines = std::vector<std::string>;

constexpr int32_t CARD = 0;

struct CombineCase {
  uint32_t fpgaVersion;
  uint32_t w1, w2;
  uint32_t value;
};

class TwoWordRule : public ::testing::TestWithParam<CombineCase> {};

TEST_P(TwoWordRule, PutsTheValueTogetherByTheFpgaVersion) {
  const CombineCase& c = GetParam();
  EXPECT_EQ(CombineTwoWords(c.w1, c.w2, c.fpgaVersion), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    WordPairs, TwoWordRule,
    ::testing::Values(
        // Below 0x080521: the lower 24 bits in w1, the upper 8 in w2's low byte.
        CombineCase{0x080520, 0x00123456, 0x000000AB, 0xAB123456}, CombineCase{0x080520, 0x00FF3333, 0xFF, 0xFFFF3333},
        CombineCase{0x080520, 0x00FFFFFF, 0x1234FF, 0xFFFFFFFF} /* only w2's low byte */,
        CombineCase{0x010101, 0x00000000, 0x80, 0x80000000},
        // From 0x080521: 16-bit halves, bit 23 of w1 says which comes first.
        CombineCase{0x080521, 0x00801234, 0x00005678, 0x12345678}, CombineCase{0x080521, 0x00001234, 0x5678, 0x56781234},
        CombineCase{0x080521, 0x0080FFFF, 0x3333, 0xFFFF3333}, CombineCase{0x150204, 0x00003333, 0xFFFF, 0xFFFF3333},
        CombineCase{0x150204, 0x00808000, 0x0000, 0x80000000}, CombineCase{0x150204, 0x00FFFFFF, 0xFFFF, 0xFFFFFFFF}));

class BlocksTest : public cardtest::ProcessorCardTest {
 protected:
  void SetUp() override { OpenProcessorCard(CARD); }
  // A list of channels, true for those of two words (on a card in extended mode).
  void List(const std::vector<bool>& wide, bool extended = false, uint32_t fpgaVersion = 0x150204) {
    TCardState& s = State();
    s.ExtendedMode = extended;
    s.FPGAVersion = fpgaVersion;
    s.PlainChannelCount = 0;
    s.WideChannelCount = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
      Library().ChannelTable[CARD][i] = TChannelEntry{0, 1, 0, wide[i] ? 1 : 0};
      (wide[i] ? s.WideChannelCount : s.PlainChannelCount)++;
    }
    Library().ADChannelCounts[CARD] = static_cast<int32_t>(wide.size());
    Library().ChannelTableIndex[CARD] = static_cast<int32_t>(wide.size());
  }
  TADStatus Status() {
    TADStatus status;
    status.Valid = 77;
    GetADStatus(status, CARD);
    return status;
  }
};

TEST_F(BlocksTest, APlainReadKeepsTheWordsOfAnIncompleteScanForTheNext) {
  List({false, false, false});
  // The FIFO holds ten values: the driver's second request of the read finds nothing.
  fifoReads = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {11, 12, 13, 14, 15}};
  std::vector<int32_t> buffer(12, -1);
  uint32_t scans = 4;
  EXPECT_EQ(ReadADBlock(CARD, buffer.data(), scans), 3);
  EXPECT_EQ(scans, 3u) << "10 values for 3 channels";
  EXPECT_EQ(std::vector<int32_t>(buffer.begin(), buffer.begin() + 9), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Library().PartialScans[CARD], (std::vector<uint32_t>{10}));
  EXPECT_EQ(Library().ValueCounters[CARD], 3u);

  // The kept word goes first; the FIFO is asked for what completes the scans.
  scans = 2;
  EXPECT_EQ(ReadADBlock(CARD, buffer.data(), scans), 3);
  EXPECT_EQ(scans, 2u);
  EXPECT_EQ(std::vector<int32_t>(buffer.begin(), buffer.begin() + 6), (std::vector<int32_t>{10, 11, 12, 13, 14, 15}));
  EXPECT_TRUE(Library().PartialScans[CARD].empty());
  EXPECT_EQ(Requests("ep6 read"), (Lines{"ep6 read 12", "ep6 read 2", "ep6 read 5"}));
  EXPECT_EQ(Library().ValueCounters[CARD], 5u);
}

TEST_F(BlocksTest, TheStatusCountsKeptWordsAndNeverDividesByNothing) {
  List({});
  fifoLevel = 7;
  TADStatus status = Status();
  EXPECT_EQ(status.Valid, 1);
  EXPECT_EQ(status.ScansAvailable, 0) << "an empty list: no scans, no division";
  EXPECT_EQ(status.Running, 1);
  EXPECT_EQ(status.Stopped, 0);

  List({false, false});
  fifoLevel = 5;
  EXPECT_EQ(Status().ScansAvailable, 2);
  Library().PartialScans[CARD] = {9};
  EXPECT_EQ(Status().ScansAvailable, 3) << "the kept word and five more";

  // Running 0 only counts as stopped once this run delivered values.
  fifoRunning = false;
  EXPECT_EQ(Status().Stopped, 0);
  Library().ValueCounters[CARD] = 4;
  status = Status();
  EXPECT_EQ(status.Running, 0);
  EXPECT_EQ(status.Stopped, 1);
  EXPECT_EQ(status.Unused2, (std::array<int32_t, 12>{}));

  // No status word: no status.
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_EP6_FIFO_STATUS; };
  EXPECT_EQ(Status().Valid, 0);
  failWhen = nullptr;
  backend_.Queue(IOCTL_RQ4_EP6_FIFO_STATUS, testsupport::Success({0x05, 0x00}));
  EXPECT_EQ(Status().Valid, 0) << "half a status word";
  status.Valid = 77;
  GetADStatus(status, 1);
  EXPECT_EQ(status.Valid, 0) << "not open";
  GetADStatus(status, 16);
  EXPECT_EQ(status.Valid, 0) << "card 16 has no tables";
}

TEST_F(BlocksTest, TwoWordChannelsAreStagedAndCombined) {
  // One-word, two-word, one-word: W = 4, n = 3; halves, the middle one upper first.
  List({false, true, false}, true, 0x150204);
  fifoReads = {{0x000111, 0x801234, 0x5678, 0x000222, 0xFFF333, 0x1234, 0x5678, 0x000444}};
  std::vector<int32_t> buffer(6, -1);
  uint32_t scans = 2;
  EXPECT_EQ(ReadADBlock(CARD, buffer.data(), scans), 3);
  EXPECT_EQ(scans, 2u);
  EXPECT_EQ(buffer, (std::vector<int32_t>{0x111, 0x12345678, 0x222, 0xFFF333, 0x56781234, 0x444}));
  EXPECT_EQ(Requests("ep6 read"), Lines{"ep6 read 8"});
  EXPECT_EQ(Library().ValueBuffers[CARD].Size, 2 * 4 * 4);

  // Below 0x080521 the lower 24 bits come first; the staging is kept for a read of the same size.
  List({false, true, false}, true, 0x080520);
  const int32_t* staged = Library().ValueBuffers[CARD].Data.data();
  fifoReads = {{0x000111, 0xFF3333, 0xFF, 0x000222, 0x000001, 0x000002, 0x80, 0x000003}};
  EXPECT_EQ(ReadADBlock(CARD, buffer.data(), scans), 3);
  EXPECT_EQ(buffer, (std::vector<int32_t>{0x111, -52429, 0x222, 0x000001, static_cast<int32_t>(0x80000002), 3}));
  EXPECT_EQ(Library().ValueBuffers[CARD].Data.data(), staged);

  // Six words for W = 4: one scan, the pair of the next kept with its first word.
  fifoReads = {{0x10, 0x000020, 0x01, 0x30, 0x40, 0x000050}};
  scans = 2;
  EXPECT_EQ(ReadADBlock(CARD, buffer.data(), scans), 3);
  EXPECT_EQ(scans, 1u);
  EXPECT_EQ(std::vector<int32_t>(buffer.begin(), buffer.begin() + 3),
            (std::vector<int32_t>{0x10, 0x01000020, 0x30}));
  EXPECT_EQ(Library().PartialScans[CARD], (std::vector<uint32_t>{0x40, 0x50}));
}

TEST_F(BlocksTest, AnExtendedCardWithoutTwoWordChannelsReadsStraightIntoTheBuffer) {
  List({false, false}, true);
  fifoReads = {{5, 6, 7, 8}};
  std::vector<int32_t> buffer(4, -1);
  uint32_t scans = 2;
  EXPECT_EQ(ReadADBlock(CARD, buffer.data(), scans), 2);
  EXPECT_EQ(buffer, (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_EQ(Library().ValueBuffers[CARD].Size, 0) << "no staging";
}

TEST_F(BlocksTest, FailedReadsAndEmptyRequests) {
  List({false, false});
  Library().PartialScans[CARD] = {42};
  std::vector<int32_t> buffer(4, -1);
  uint32_t scans = 2;
  failWhen = [](const platform::DeviceRequest& r) { return r.code == IOCTL_RQ4_EP6_FIFO_READ; };
  EXPECT_EQ(ReadADBlock(CARD, buffer.data(), scans), 2);
  EXPECT_EQ(scans, 0u) << "the channel count, no scans";
  EXPECT_EQ(Library().PartialScans[CARD], (std::vector<uint32_t>{42})) << "the kept word stays kept";
  failWhen = nullptr;

  scans = 0;
  EXPECT_EQ(ReadADBlock(CARD, buffer.data(), scans), CARD_ERROR);
  scans = 2;
  EXPECT_EQ(ReadADBlock(CARD, nullptr, scans), CARD_ERROR);
  EXPECT_EQ(scans, 0u);
  List({true}, true);
  scans = 0;
  EXPECT_EQ(ReadADBlock(CARD, buffer.data(), scans), 0) << "the two-word way: no scans wanted";
  EXPECT_EQ(Library().ValueCounters[CARD], 0u);
  scans = 1;
  EXPECT_EQ(ReadADBlock(1, buffer.data(), scans), -1) << "not open";
  EXPECT_EQ(scans, 0u);
}

TEST_F(BlocksTest, TheValueCounterRunsModuloItsLimit) {
  List({false});
  Library().ValueCounters[CARD] = 0x7FFFFFFE;
  fifoReads = {{1, 2, 3}};
  std::vector<int32_t> buffer(3);
  uint32_t scans = 3;
  ReadADBlock(CARD, buffer.data(), scans);
  EXPECT_EQ(Library().ValueCounters[CARD], 2u);
}

}  // namespace

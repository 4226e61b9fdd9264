// The processor's acquisition: the channel list, the rate from divider and
// prescaler, scan counts and times, and the FIFO words of a scan.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "simcard/acquisition.h"
#include "simcard/analog_world.h"

namespace {

using simcard::Acquisition;
using simcard::AnalogWorld;
using simcard::InputWave;
using Descriptor = std::array<uint32_t, 5>;

constexpr int64_t MS = 1'000'000;
constexpr int64_t S = 1'000 * MS;
constexpr uint32_t TWO_WORD = 0x400000;

uint32_t ModeA(uint32_t gain, bool unipolar) { return (gain << 5) | (unipolar ? 0x80u : 0u); }
uint32_t ModeB(uint32_t gain, bool unipolar) { return (gain << 5) | (unipolar ? 0x200u : 0u); }
Descriptor Channel(uint32_t word0) { return {word0, 0x200000, 1024, 0, 0x800000}; }

int32_t Code(uint32_t word) { return static_cast<int32_t>(word << 8) >> 8; }

// The host's rule for the two FIFO words of one value.
uint32_t Combine(uint32_t w1, uint32_t w2, uint32_t fpgaVersion) {
  if (fpgaVersion < 0x080521) return (w1 & 0xFFFFFF) | ((w2 & 0xFF) << 24);
  if ((w1 & 0x800000) != 0) return ((w1 & 0xFFFF) << 16) | (w2 & 0xFFFF);
  return ((w2 & 0xFFFF) << 16) | (w1 & 0xFFFF);
}

class AcquisitionTest : public ::testing::Test {
 protected:
  void SetVolts(uint32_t input, double volts) {
    InputWave wave;
    wave.offsetVolts = volts;
    world_.SetInput(input, wave);
  }
  std::vector<uint32_t> Scan(uint64_t index) {
    std::vector<uint32_t> words;
    acquisition_.ScanWords(index, words);
    return words;
  }

  AnalogWorld world_;
  Acquisition acquisition_{world_};
};

// Rate.

struct RateCase {
  uint32_t divider;
  uint32_t prescaler;
  double rate;
  int64_t elapsedNs;
  uint64_t scans;       // produced after elapsedNs
  uint64_t index;
  int64_t scanTimeNs;  // of scan `index`, from the start
};

class AcquisitionRate : public AcquisitionTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(AcquisitionRate, ComesFromDividerAndPrescalerAndCountsScansExactly) {
  const RateCase& c = GetParam();
  ASSERT_EQ(acquisition_.SetRateDivider(c.divider, c.prescaler), 0u);
  EXPECT_DOUBLE_EQ(acquisition_.ScanRate(), c.rate);

  constexpr int64_t START = 7 * MS + 300;
  ASSERT_EQ(acquisition_.Start(START, 0x150204), 0u);
  EXPECT_EQ(acquisition_.ScansProducedBy(START), 0u);
  EXPECT_EQ(acquisition_.ScansProducedBy(START + c.elapsedNs), c.scans);
  EXPECT_EQ(acquisition_.ScansProducedBy(START + c.elapsedNs - 1), c.scans - 1) << "one ns before the scan";
  EXPECT_EQ(acquisition_.ScanTimeNs(0), START);
  EXPECT_EQ(acquisition_.ScanTimeNs(c.index), START + c.scanTimeNs);
}

// The first three are the library's own examples of SetADRateDivider.
INSTANTIATE_TEST_SUITE_P(
    DividerAndPrescaler, AcquisitionRate,
    ::testing::Values(RateCase{74999, 0, 1000.0, 1 * S, 1000, 7, 7 * MS},
                      RateCase{9374999, 1, 4.0, 3 * S, 12, 3, 750 * MS},
                      RateCase{4687499, 15, 1.0, 60 * S, 60, 2, 2 * S},
                      // Prescaler bits count, not their value: 5 has two, like 3.
                      RateCase{4687499, 5, 4.0, 1 * S, 4, 1, 250 * MS},
                      // 7 ticks of 75 MHz: 93.33 ns per scan, not a whole number of ns.
                      RateCase{6, 0, 75e6 / 7, 280, 3, 3, 280},
                      RateCase{6, 0, 75e6 / 7, 1 * MS + 1 * S, 10'725'000, 1'000'000, 93'333'333}));

TEST_F(AcquisitionTest, CountsNothingBeforeStartAndStopsCountingAtStop) {
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  EXPECT_EQ(acquisition_.ScansProducedBy(5 * S), 0u);
  EXPECT_FALSE(acquisition_.Running());

  ASSERT_EQ(acquisition_.Start(1 * S, 0), 0u);
  EXPECT_TRUE(acquisition_.Running());
  EXPECT_EQ(acquisition_.ScansProducedBy(1 * S - 1), 0u) << "before the start";
  ASSERT_EQ(acquisition_.Stop(1 * S + 250 * MS), 0u);
  EXPECT_FALSE(acquisition_.Running());
  EXPECT_EQ(acquisition_.ScansProducedBy(9 * S), 250u);
  EXPECT_EQ(acquisition_.ScansProducedBy(1 * S + 100 * MS), 100u);
  EXPECT_EQ(acquisition_.Stop(20 * S), 0u) << "a stop while stopped is accepted";
  EXPECT_EQ(acquisition_.ScansProducedBy(30 * S), 250u);

  const uint64_t firstRun = acquisition_.RunNumber();
  ASSERT_EQ(acquisition_.Start(40 * S, 0), 0u);
  EXPECT_NE(acquisition_.RunNumber(), firstRun);
  EXPECT_EQ(acquisition_.ScansProducedBy(40 * S + 5 * MS), 5u) << "a new run counts from its start";
}

TEST_F(AcquisitionTest, APowerCycleStopsAndForgetsEverything) {
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false), Channel(0), 0, false, false), 0u);
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  acquisition_.SetPacketSize(16);
  ASSERT_EQ(acquisition_.Start(1 * S, 0x150204), 0u);
  acquisition_.PowerCycle();
  EXPECT_FALSE(acquisition_.Running());
  EXPECT_EQ(acquisition_.WordsPerScan(), 0u);
  EXPECT_EQ(acquisition_.PacketSize(), 0u);
  EXPECT_DOUBLE_EQ(acquisition_.ScanRate(), 10.0);
  EXPECT_EQ(acquisition_.ScansProducedBy(5 * S), 0u);
}

TEST_F(AcquisitionTest, ClearingTheListGoesBackToTenHertz) {
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false), Channel(0), 0, false, false), 0u);
  ASSERT_EQ(acquisition_.ClearList(), 0u);
  EXPECT_EQ(acquisition_.WordsPerScan(), 0u);
  EXPECT_DOUBLE_EQ(acquisition_.ScanRate(), 10.0);
}

TEST_F(AcquisitionTest, RefusesListAndRateChangesWhileRunning) {
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false), Channel(2), 0, false, false), 0u);
  ASSERT_EQ(acquisition_.Start(0, 0), 0u);
  EXPECT_NE(acquisition_.AddChannel(ModeA(0, false), Channel(6), 0, false, false), 0u);
  EXPECT_NE(acquisition_.ClearList(), 0u);
  EXPECT_NE(acquisition_.SetRateDivider(74999, 0), 0u);
  EXPECT_EQ(acquisition_.WordsPerScan(), 1u);
  EXPECT_DOUBLE_EQ(acquisition_.ScanRate(), 10.0);
}

TEST_F(AcquisitionTest, HoldsAtMostItsListLimit) {
  for (uint32_t i = 0; i < Acquisition::LIST_LIMIT; ++i) {
    ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false), Channel(i % 64), 0, false, false), 0u);
  }
  EXPECT_NE(acquisition_.AddChannel(ModeA(0, false), Channel(0), 0, false, false), 0u);
  EXPECT_EQ(acquisition_.WordsPerScan(), Acquisition::LIST_LIMIT);
}

// Scan words.

TEST_F(AcquisitionTest, ScanGivesOneWordPerEntryWithItsGainRangeAndUnit) {
  SetVolts(2, 1.0);
  SetVolts(6, -1.0);
  SetVolts(Acquisition::UNIT_B_FIRST_INPUT + 2, -2.0);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false), Channel(2), 0, false, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(3, false), Channel(2), 0, false, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(1, false), Channel(6), 0, false, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(1, true), Channel(6), 0, false, false), 0u);
  // Unit B: its own inputs; bit 9 is its unipolar bit, bit 7 is not.
  ASSERT_EQ(acquisition_.AddChannel(ModeB(0, false) | 0x80, Channel(2), 0, true, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeB(0, true), Channel(2), 0, true, false), 0u);
  // Unit A ignores bit 9.
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false) | 0x200, Channel(6), 0, false, false), 0u);
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  ASSERT_EQ(acquisition_.Start(0, 0), 0u);

  EXPECT_EQ(acquisition_.WordsPerScan(), 7u);
  const std::vector<uint32_t> scan = Scan(0);
  ASSERT_EQ(scan.size(), 7u);
  EXPECT_EQ(Code(scan[0]), 52429);
  EXPECT_EQ(Code(scan[1]), 419430);
  EXPECT_EQ(Code(scan[2]), -104858);
  EXPECT_EQ(scan[2], 0xFE6666u) << "24 bits, the upper byte zero";
  EXPECT_EQ(Code(scan[3]), -524288) << "unipolar: below 0 V clips at the lowest code";
  EXPECT_EQ(Code(scan[4]), -104858);
  EXPECT_EQ(Code(scan[5]), -524288);
  EXPECT_EQ(Code(scan[6]), -52429);

  std::vector<uint32_t> appended = {0xABCDEF};
  acquisition_.ScanWords(5, appended);
  EXPECT_EQ(appended.size(), 8u) << "words are appended";
  EXPECT_EQ(appended[0], 0xABCDEFu);
}

TEST_F(AcquisitionTest, ScanKIsConvertedAtStartPlusKOverRate) {
  // Input 1 ramps by 8 V per second, about 0.42 codes per microsecond.
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false), Channel(1), 0, false, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false), Channel(1), 2, false, false), 0u);
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  constexpr int64_t START = 5 * MS + 40;
  ASSERT_EQ(acquisition_.Start(START, 0), 0u);

  for (uint64_t k : {0u, 1u, 7u, 1500u}) {
    const int64_t t = START + static_cast<int64_t>(k) * MS;
    EXPECT_EQ(Scan(k), (std::vector<uint32_t>{world_.Convert(1, 0, 0, t), world_.Convert(1, 0, 2, t)}))
        << "scan " << k;
  }
  EXPECT_NE(Scan(7), Scan(8));
}

// Two-word channels.

TEST_F(AcquisitionTest, TwoWordChannelIsAPairOfEntriesOnAnExtendedCardOnly) {
  const uint32_t mode = ModeA(0, false);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(2), 0, false, true), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(6 | TWO_WORD), 0, false, true), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(6 | TWO_WORD), 0, false, true), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(10 | TWO_WORD), 0, false, true), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(10 | TWO_WORD), 0, false, true), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(2 | TWO_WORD), 0, false, false), 0u) << "not extended";
  ASSERT_EQ(acquisition_.AddChannel(ModeB(0, false), Channel(2 | TWO_WORD), 0, true, true), 0u) << "unit B";

  using Half = Acquisition::Half;
  std::vector<Half> halves;
  std::vector<uint32_t> inputs;
  for (const Acquisition::Entry& e : acquisition_.List()) {
    halves.push_back(e.half);
    inputs.push_back(e.input);
  }
  EXPECT_EQ(halves, (std::vector<Half>{Half::None, Half::First, Half::Second, Half::First, Half::Second,
                                       Half::None, Half::None}));
  EXPECT_EQ(inputs, (std::vector<uint32_t>{2, 6, 6, 10, 10, 2, Acquisition::UNIT_B_FIRST_INPUT + 2}))
      << "bit 22 is not part of the channel number";
}

TEST_F(AcquisitionTest, SplitsAValueTheWayTheHostCombinesIt) {
  EXPECT_EQ(Acquisition::SplitTwoWord(0xAB123456, 0x080520), (std::array<uint32_t, 2>{0x123456, 0xAB}));
  EXPECT_EQ(Acquisition::SplitTwoWord(0x12345678, 0x080521), (std::array<uint32_t, 2>{0x801234, 0x5678}));
  for (uint32_t version : {0x010101u, 0x080520u, 0x080521u, 0x150204u}) {
    for (uint32_t value : {0u, 0xAB123456u, 0x12345678u, 0xFFFF3333u, 0x80000000u, 0xFFFFFFFFu}) {
      const std::array<uint32_t, 2> w = Acquisition::SplitTwoWord(value, version);
      EXPECT_EQ(w[0] >> 24, 0u);
      EXPECT_EQ(w[1] >> 24, 0u);
      EXPECT_EQ(Combine(w[0], w[1], version), value) << std::hex << value << " on FPGA " << version;
    }
  }
}

class TwoWordScan : public AcquisitionTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TwoWordScan, CarriesTheSignExtendedCodeInTwoWords) {
  const uint32_t fpgaVersion = GetParam();
  SetVolts(2, 1.0);
  SetVolts(6, -1.0);
  const uint32_t mode = ModeA(0, false);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(2), 0, false, true), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(6 | TWO_WORD), 0, false, true), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(6 | TWO_WORD), 0, false, true), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(2), 0, false, true), 0u);
  ASSERT_EQ(acquisition_.Start(0, fpgaVersion), 0u);

  const std::vector<uint32_t> scan = Scan(3);
  ASSERT_EQ(scan.size(), 4u) << "W = 1 + 2 + 1";
  EXPECT_EQ(Code(scan[0]), 52429);
  EXPECT_EQ(Combine(scan[1], scan[2], fpgaVersion), static_cast<uint32_t>(-52429));
  EXPECT_EQ(Code(scan[3]), 52429);
}

INSTANTIATE_TEST_SUITE_P(BothFpgaRules, TwoWordScan, ::testing::Values(0x080520u, 0x080521u, 0x150204u));

}  // namespace

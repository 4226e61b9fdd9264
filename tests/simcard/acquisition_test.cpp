// The processor's acquisition: the channel list, the scan clock from divider
// and prescaler or from outside, the conversions of a scan one after another,
// scan and word counts, the stop, and the FIFO words of one- and two-word
// channels.

#include "simcard/acquisition.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "front_end_rig.h"

namespace {

using simcard::Acquisition;
using simtest::FrontEndRig;
using simtest::RigBuild;
using Descriptor = std::array<uint32_t, 5>;

constexpr int64_t MS = 1'000'000;
constexpr int64_t S = 1'000 * MS;
// Both flags travel in the channel descriptor. This one is OR-ed into word 0 beside the input
// number and asks for a value of two FIFO words.
constexpr uint32_t TWO_WORD = 0x400000;
// Has two roles: in descriptor word 4 it asks for the upper half first, and in a FIFO word it
// marks that word as the upper half.
constexpr uint32_t UPPER_FIRST = 0x800000;

// Gain must stay within 0 to 3 here: it fills bits 5 and 6, and a gain of 4 would shift into 0x80,
// the unipolar bit of unit A.
uint32_t ModeA(uint32_t gain, bool unipolar) { return (gain << 5) | (unipolar ? 0x80u : 0u); }
uint32_t ModeB(uint32_t gain, bool unipolar) { return (gain << 5) | (unipolar ? 0x200u : 0u); }
// Only word 0 (input number plus flags) and word 4 (order of the halves) vary between the tests.
// Passing 0 for word4 asks for the lower half first.
Descriptor Channel(uint32_t word0, uint32_t word4 = UPPER_FIRST) { return {word0, 0x200000, 1024, 0, word4}; }

// Drops the top byte and sign-extends from bit 23, so it reads a word the same way whether or not
// that word was already extended: 0xFE6666 and 0xFFFE6666 both give -104858.
int32_t Code(uint32_t word) { return static_cast<int32_t>(word << 8) >> 8; }

// The host's rule for the two FIFO words of one value.
uint32_t Combine(uint32_t w1, uint32_t w2, uint32_t fpgaVersion) {
  // Below this version the order is fixed: the first word holds the low 24 bits and the second the
  // top 8, so 0x123456 and 0xAB give 0xAB123456.
  if (fpgaVersion < 0x080521) return (w1 & 0xFFFFFF) | ((w2 & 0xFF) << 24);
  // From 0x080521 on each word holds 16 bits, and bit 23 of the first word tells the order:
  // 0x801234 then 0x5678 gives 0x12345678, as does 0x5678 then 0x1234.
  if ((w1 & 0x800000) != 0) return ((w1 & 0xFFFF) << 16) | (w2 & 0xFFFF);
  return ((w2 & 0xFFFF) << 16) | (w1 & 0xFFFF);
}

RigBuild Extended(uint32_t fpgaVersion = 0x150204) {
  RigBuild build;
  build.extended = true;
  build.fpgaVersion = fpgaVersion;
  return build;
}

class AcquisitionTest : public ::testing::Test {
 protected:
  explicit AcquisitionTest(const RigBuild& build = {}) : rig_(build) {}
  // ScanWords appends to its vector, so a fresh one is used for each call and the result holds
  // just this scan.
  std::vector<uint32_t> Scan(uint64_t index) {
    std::vector<uint32_t> words;
    acquisition_.ScanWords(index, words);
    return words;
  }
  // Adds an input of unit A, bipolar at gain 0. The card's status comes back: 0 means accepted,
  // anything else refused, with the list left as it was.
  uint32_t Add(uint32_t input, uint32_t oversampling = 0) {
    return acquisition_.AddChannel(ModeA(0, false), Channel(input), oversampling, false);
  }

  // Must stay declared before acquisition_, whose initializer takes rig_.frontEnd; members are
  // constructed in declaration order.
  FrontEndRig rig_;
  Acquisition acquisition_{rig_.frontEnd};
};

// Rate.

struct RateCase {
  // Counts from 0: a scan lasts divider + 1 ticks of 75 MHz, so 74999 gives 75000 ticks, or 1 ms.
  uint32_t divider;
  // Each set bit halves the rate. With divider 4687499 the base is 16 Hz; 15 has four bits set and
  // gives 1 Hz, 5 has two and gives 4 Hz.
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
  ASSERT_EQ(Add(2), 0u);
  ASSERT_EQ(acquisition_.SetRateDivider(c.divider, c.prescaler), 0u);
  EXPECT_DOUBLE_EQ(acquisition_.ScanRate(), c.rate);

  // The start is not on a whole millisecond, so scan times worked out from absolute time instead
  // of from the start would fail here.
  constexpr int64_t START = 7 * MS + 300;
  ASSERT_EQ(acquisition_.Start(START), 0u);
  EXPECT_DOUBLE_EQ(acquisition_.RunScanRate(), c.rate);
  EXPECT_EQ(acquisition_.ScansProducedBy(START), 0u);
  EXPECT_EQ(acquisition_.ScansProducedBy(START + c.elapsedNs), c.scans);
  // A scan counts once its last conversion is done, not when it begins: at 1000 Hz scan 999 ends
  // exactly 1 s after the start, and one ns earlier just 999 scans are complete.
  EXPECT_EQ(acquisition_.ScansProducedBy(START + c.elapsedNs - 1), c.scans - 1) << "one ns before the scan";
  EXPECT_EQ(acquisition_.ScanTimeNs(0), START);
  // Times are rounded down from the exact position and not summed from a rounded period. Scan
  // 1,000,000 at 7 ticks begins at 93,333,333 ns; adding up 93 ns steps would give 93,000,000.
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

TEST_F(AcquisitionTest, TheExternalClockTakesOverWhenTheClockWordSaysSo) {
  ASSERT_EQ(Add(2), 0u);
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  rig_.world.SetExternalClockHz(3000);
  // The clock word is changed only between runs here, and the Start that follows picks it up. The
  // divider stays programmed at 1000 Hz throughout, which is why clearing the word brings that
  // rate back.
  rig_.frontEnd.SetClockWord(0x1);  // C and F0
  ASSERT_EQ(acquisition_.Start(0), 0u);
  EXPECT_DOUBLE_EQ(acquisition_.RunScanRate(), 3000.0);
  EXPECT_EQ(acquisition_.ScansProducedBy(1 * S), 3000u);
  ASSERT_EQ(acquisition_.Stop(0), 0u);
  rig_.frontEnd.SetClockWord(0x3);  // and F1: halved
  ASSERT_EQ(acquisition_.Start(0), 0u);
  EXPECT_EQ(acquisition_.ScansProducedBy(1 * S), 1500u);
  ASSERT_EQ(acquisition_.Stop(0), 0u);
  rig_.frontEnd.SetClockWord(0);
  ASSERT_EQ(acquisition_.Start(0), 0u);
  EXPECT_EQ(acquisition_.ScansProducedBy(1 * S), 1000u) << "the divider again";
}

TEST_F(AcquisitionTest, CountsNothingBeforeStartAndTakesTheScansBegunBeforeTheStop) {
  ASSERT_EQ(Add(2), 0u);
  ASSERT_EQ(Add(6), 0u);
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  EXPECT_EQ(acquisition_.ScansProducedBy(5 * S), 0u);
  EXPECT_FALSE(acquisition_.Running());

  ASSERT_EQ(acquisition_.Start(1 * S), 0u);
  EXPECT_TRUE(acquisition_.Running());
  EXPECT_EQ(acquisition_.ScansProducedBy(1 * S - 1), 0u) << "before the start";
  ASSERT_EQ(acquisition_.Stop(1 * S + 250 * MS), 0u);
  EXPECT_FALSE(acquisition_.Running());
  EXPECT_EQ(acquisition_.ScansProducedBy(9 * S), 250u) << "scans 0..249; scan 250 would begin at the stop";
  // Two channels, so 250 scans make 500 words.
  EXPECT_EQ(acquisition_.WordsOfRun(), 500u);
  // The count for an earlier moment can still be asked after the stop: it is computed from the
  // time given, not from a running total.
  EXPECT_EQ(acquisition_.ScansProducedBy(1 * S + 100 * MS), 100u);
  // The second stop must not move the end of the run, or the next line would count scans up to 20
  // s.
  EXPECT_EQ(acquisition_.Stop(20 * S), 0u) << "a stop while stopped is accepted";
  EXPECT_EQ(acquisition_.ScansProducedBy(30 * S), 250u);

  // A stop inside a scan lets it finish.
  const uint64_t firstRun = acquisition_.RunNumber();
  ASSERT_EQ(acquisition_.Start(40 * S), 0u);
  EXPECT_NE(acquisition_.RunNumber(), firstRun);
  EXPECT_EQ(acquisition_.ScansProducedBy(40 * S + 5 * MS), 5u) << "a new run counts from its start";
  // Scan 10 began at 10 ms and the stop comes at 10.2 ms. Ten whole scans give 20 words; the
  // conversions of scan 10 end at 10.5 ms and 11 ms, which makes 11 scans.
  ASSERT_EQ(acquisition_.Stop(40 * S + 10 * MS + 200'000), 0u);
  EXPECT_EQ(acquisition_.WordsProducedBy(40 * S + 10 * MS + 200'000), 20u);
  EXPECT_EQ(acquisition_.WordsProducedBy(40 * S + 10 * MS + 500'000), 21u) << "its first conversion done at half";
  EXPECT_EQ(acquisition_.ScansProducedBy(41 * S), 11u);
  EXPECT_EQ(acquisition_.LastWordDoneNs(), 40 * S + 11 * MS);
}

TEST_F(AcquisitionTest, TheConversionsOfAScanFollowEachOtherOverItsPeriod) {
  for (uint32_t input : {1u, 5u, 9u}) ASSERT_EQ(Add(input), 0u);  // three ramps
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  constexpr int64_t START = 5 * MS + 40;
  ASSERT_EQ(acquisition_.Start(START), 0u);
  ASSERT_EQ(acquisition_.Conversions(), 3u);

  // Conversion i of scan k is sampled at (3k + i) / 3 ms and done a third of a millisecond later.
  EXPECT_EQ(acquisition_.SampleTimeNs(7, 0), START + 7 * MS);
  // Fractions of a ns are cut off: a third of 1 ms is taken as 333,333 ns, and the first word is
  // counted from exactly that ns on.
  EXPECT_EQ(acquisition_.SampleTimeNs(7, 1), START + 7 * MS + 333'333);
  EXPECT_EQ(acquisition_.DoneTimeNs(7, 2), START + 8 * MS);
  EXPECT_EQ(acquisition_.WordsProducedBy(START + 333'332), 0u);
  EXPECT_EQ(acquisition_.WordsProducedBy(START + 333'333), 1u);
  EXPECT_EQ(acquisition_.WordsProducedBy(START + 7 * MS + 666'666), 7 * 3 + 2u);

  for (uint64_t k : {0u, 1u, 7u, 1500u}) {
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 3; ++i) {
      // The expected code is converted at the sample time of conversion i. Using the start of the
      // scan for all three would give wrong codes for the second and third, since ramps keep
      // moving within a scan.
      const int32_t code = Code(*rig_.frontEnd.Convert(1 + 4 * i, 0, 0, acquisition_.SampleTimeNs(k, i)));
      expected.push_back(static_cast<uint32_t>(code));
    }
    EXPECT_EQ(Scan(k), expected) << "scan " << k;
  }
  // Guards the comparison above: if the inputs stood still, a wrong scan index would go unnoticed.
  EXPECT_NE(Scan(7), Scan(8));
  std::vector<uint32_t> words;
  // Words are numbered through the whole run. With three a scan, 22 = 7 * 3 + 1, so this takes the
  // last two words of scan 7 and the first of scan 8.
  acquisition_.AppendWords(22, 3, words);
  std::vector<uint32_t> across = Scan(7);
  across.erase(across.begin());
  across.push_back(Scan(8)[0]);
  EXPECT_EQ(words, across) << "words 22..24 cut across two scans";
}

TEST_F(AcquisitionTest, APowerCycleStopsAndForgetsEverything) {
  ASSERT_EQ(Add(0), 0u);
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  acquisition_.SetPacketSize(16);
  ASSERT_EQ(acquisition_.Start(1 * S), 0u);
  acquisition_.PowerCycle();
  EXPECT_FALSE(acquisition_.Running());
  EXPECT_EQ(acquisition_.WordsPerScan(), 0u);
  EXPECT_EQ(acquisition_.PacketSize(), 0u);
  // 10 Hz is the rate after power-up, and also the one ClearList falls back to.
  EXPECT_DOUBLE_EQ(acquisition_.ScanRate(), 10.0);
  EXPECT_EQ(acquisition_.ScansProducedBy(5 * S), 0u);
}

TEST_F(AcquisitionTest, ClearingTheListGoesBackToTenHertz) {
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  ASSERT_EQ(Add(0), 0u);
  // Clearing resets the rate as well as the list, so a caller has to program the divider after
  // ClearList, never before it.
  ASSERT_EQ(acquisition_.ClearList(), 0u);
  EXPECT_EQ(acquisition_.WordsPerScan(), 0u);
  EXPECT_DOUBLE_EQ(acquisition_.ScanRate(), 10.0);
}

TEST_F(AcquisitionTest, RefusesListAndRateChangesWhileRunning) {
  ASSERT_EQ(Add(2), 0u);
  // Start is accepted without a programmed divider; the run then uses the default of 10 Hz.
  ASSERT_EQ(acquisition_.Start(0), 0u);
  EXPECT_NE(Add(6), 0u);
  EXPECT_NE(acquisition_.ClearList(), 0u);
  EXPECT_NE(acquisition_.SetRateDivider(74999, 0), 0u);
  EXPECT_EQ(acquisition_.WordsPerScan(), 1u);
  // The refused divider would have given 1000 Hz, so a refusal must leave the old rate in force.
  EXPECT_DOUBLE_EQ(acquisition_.ScanRate(), 10.0);
}

TEST_F(AcquisitionTest, HoldsAtMostItsListLimitAndOnlyTheCardsChannels) {
  EXPECT_NE(Add(32), 0u) << "a card of 32 inputs";
  EXPECT_NE(acquisition_.AddChannel(ModeB(0, false), Channel(16), 0, true), 0u) << "unit B has 16";
  EXPECT_EQ(acquisition_.AddChannel(ModeB(0, false), Channel(15), 0, true), 0u);
  // Starts at 1 because unit B's channel 15 already holds an entry; both units share one list and
  // one limit. The final count also shows that the refused channels took no place.
  for (uint32_t i = 1; i < Acquisition::LIST_LIMIT; ++i) ASSERT_EQ(Add(i % 32), 0u);
  EXPECT_NE(Add(0), 0u);
  EXPECT_EQ(acquisition_.WordsPerScan(), Acquisition::LIST_LIMIT);
}

// Scan words.

TEST_F(AcquisitionTest, ScanGivesOneWordPerEntryWithItsGainRangeAndUnit) {
  rig_.SetVolts(2, 1.0);
  rig_.SetVolts(6, -1.0);
  // Unit B's channel 2 is a different input from unit A's channel 2. The voltages differ (-2 V and
  // 1 V), so a mix-up of the units shows in the codes.
  rig_.SetVolts(Acquisition::UNIT_B_FIRST_INPUT + 2, -2.0);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false), Channel(2), 0, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(3, false), Channel(2), 0, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(1, false), Channel(6), 0, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeA(1, true), Channel(6), 0, false), 0u);
  // Unit B: its own inputs; bit 9 is its unipolar bit, bit 7 is not.
  ASSERT_EQ(acquisition_.AddChannel(ModeB(0, false) | 0x80, Channel(2), 0, true), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeB(0, true), Channel(2), 0, true), 0u);
  // Unit A ignores bit 9.
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false) | 0x200, Channel(6), 0, false), 0u);
  ASSERT_EQ(acquisition_.SetRateDivider(74999, 0), 0u);
  ASSERT_EQ(acquisition_.Start(0), 0u);

  EXPECT_EQ(acquisition_.WordsPerScan(), 7u);
  const std::vector<uint32_t> scan = Scan(0);
  ASSERT_EQ(scan.size(), 7u);
  // At gain 0, 10 V corresponds to 524288 codes, so 1 V is 52428.8, rounded to 52429. Gain 3
  // multiplies by 8 (419430) and gain 1 by 2, which turns -1 V into -104858.
  EXPECT_EQ(Code(scan[0]), 52429);
  EXPECT_EQ(Code(scan[1]), 419430);
  EXPECT_EQ(Code(scan[2]), -104858);
  EXPECT_EQ(scan[2], 0xFFFE6666u) << "sign-extended from 24 bits";
  EXPECT_EQ(Code(scan[3]), -524288) << "unipolar: below 0 V clips at the lowest code";
  EXPECT_EQ(Code(scan[4]), -104858);
  EXPECT_EQ(Code(scan[5]), -524288);
  // Had bit 9 been taken for unipolar on unit A, -1 V would clip at -524288 as in scan[3].
  EXPECT_EQ(Code(scan[6]), -52429);

  std::vector<uint32_t> appended = {0xABCDEF};
  acquisition_.ScanWords(5, appended);
  EXPECT_EQ(appended.size(), 8u) << "words are appended";
  EXPECT_EQ(appended[0], 0xABCDEFu);
}

// Two-word channels.

class ExtendedAcquisition : public AcquisitionTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // GetParam may be used here because gtest sets the parameter before it constructs the fixture.
  ExtendedAcquisition() : AcquisitionTest(Extended(GetParam())) {}
};

TEST_P(ExtendedAcquisition, ATwoWordChannelIsAPairOfEntriesThatConvertsOnce) {
  const uint32_t mode = ModeA(0, false);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(2), 0, false), 0u);
  // The same channel is added twice on purpose: the first call makes the First half and the second
  // completes the pair. On unit B bit 22 has no effect, so one call is a whole channel there.
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(6 | TWO_WORD), 0, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(6 | TWO_WORD), 0, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(10 | TWO_WORD, 0), 0, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(mode, Channel(10 | TWO_WORD, 0), 0, false), 0u);
  ASSERT_EQ(acquisition_.AddChannel(ModeB(0, false), Channel(2 | TWO_WORD), 0, true), 0u) << "unit B";

  using Half = Acquisition::Half;
  std::vector<Half> halves;
  std::vector<uint32_t> inputs;
  for (const Acquisition::Entry& e : acquisition_.List()) {
    halves.push_back(e.half);
    inputs.push_back(e.input);
  }
  EXPECT_EQ(halves, (std::vector<Half>{Half::None, Half::First, Half::Second, Half::First, Half::Second, Half::None}));
  EXPECT_EQ(inputs, (std::vector<uint32_t>{2, 6, 6, 10, 10, Acquisition::UNIT_B_FIRST_INPUT + 2}))
      << "bit 22 is not part of the channel number";

  rig_.SetVolts(2, 1.0);
  rig_.SetVolts(6, -1.0);
  rig_.SetVolts(10, -7.5);
  ASSERT_EQ(acquisition_.Start(0), 0u);
  // Six entries but four conversions: both halves of a pair come from one sample, so they cannot
  // be torn between two values.
  EXPECT_EQ(acquisition_.Conversions(), 4u);
  const std::vector<uint32_t> scan = Scan(3);
  ASSERT_EQ(scan.size(), 6u) << "W = 1 + 2 + 2 + 1";
  EXPECT_EQ(Code(scan[0]), 52429);
  // The two words carry a full 32-bit value, so the code is compared without the 24-bit sign
  // extension that Code applies.
  EXPECT_EQ(Combine(scan[1], scan[2], GetParam()), static_cast<uint32_t>(-52429)) << "the code, sign-extended";
  EXPECT_EQ(Combine(scan[3], scan[4], GetParam()), static_cast<uint32_t>(-393216));
  // Older versions have no order mark: there bit 23 of the first word is plain data.
  if (GetParam() >= 0x080521) {
    EXPECT_NE(scan[1] & UPPER_FIRST, 0u) << "upper half first, marked";
    EXPECT_EQ(scan[3] & UPPER_FIRST, 0u) << "descriptor word 4 without bit 23: lower half first";
  }
  EXPECT_EQ(scan[5], 131072u) << "unit B's channel 2: input 18, 2.5 V";
  rig_.SetVolts(2, -1.0);
  EXPECT_EQ(Scan(4)[0], static_cast<uint32_t>(-52429)) << "a one-word value, sign-extended";
}

// The first two values sit on either side of the version where the word format changes.
INSTANTIATE_TEST_SUITE_P(BothFpgaRules, ExtendedAcquisition, ::testing::Values(0x080520u, 0x080521u, 0x150204u));

TEST_F(AcquisitionTest, OnACardWithoutExtendedModeBitTwentyTwoIsIgnored) {
  ASSERT_EQ(acquisition_.AddChannel(ModeA(0, false), Channel(2 | TWO_WORD), 0, false), 0u);
  EXPECT_EQ(acquisition_.List()[0].half, Acquisition::Half::None);
}

TEST_F(AcquisitionTest, SplitsAValueTheWayTheHostCombinesIt) {
  EXPECT_EQ(Acquisition::SplitTwoWord(0xAB123456, 0x080520), (std::array<uint32_t, 2>{0x123456, 0xAB}));
  // The upper half 0x1234 goes first with bit 23 set as its mark. The halves are 16 bits wide,
  // which leaves that bit free.
  EXPECT_EQ(Acquisition::SplitTwoWord(0x12345678, 0x080521), (std::array<uint32_t, 2>{0x801234, 0x5678}));
  EXPECT_EQ(Acquisition::SplitTwoWord(0x12345678, 0x080521, false), (std::array<uint32_t, 2>{0x5678, 0x1234}));
  for (uint32_t version : {0x010101u, 0x080520u, 0x080521u, 0x150204u}) {
    // Below 0x080521 the requested order must make no difference, since Combine then always takes
    // the first word as the low 24 bits.
    for (bool upperFirst : {true, false}) {
      for (uint32_t value : {0u, 0xAB123456u, 0x12345678u, 0xFFFF3333u, 0x80000000u, 0xFFFFFFFFu}) {
        const std::array<uint32_t, 2> w = Acquisition::SplitTwoWord(value, version, upperFirst);
        // A FIFO word carries 24 bits, so neither half may reach into the top byte.
        EXPECT_EQ(w[0] >> 24, 0u);
        EXPECT_EQ(w[1] >> 24, 0u);
        EXPECT_EQ(Combine(w[0], w[1], version), value) << std::hex << value << " on FPGA " << version;
      }
    }
  }
}

}  // namespace

// The calibration pages' rules without a window: the sign extension, the
// potentiometer and trim words and a step within its limits. Where the bytes
// go in the flash and the default potentiometer values are shown by the
// pages' own tests on the simulated cards.

#include "testprog/calibration_rules.h"

#include <gtest/gtest.h>

namespace testprog_test {
namespace {

using testprog::TStep;

TEST(CalibrationRulesTest, SignExtendTakesTheBitOfHalfTheRangeAsTheSign) {
  struct Case {
    int32_t value;
    uint32_t range;
    int32_t want;
  };
  const Case cases[] = {
      {0x80, 256, -128}, {0xFF, 256, -1},    {0x7F, 256, 127}, {200, 256, -56},
      {0, 256, 0},       {0x180, 256, -128},  // bits above the range go with a set sign bit
      {0x17F, 256, 0x17F},                     // and stay with a clear one
      {-56, 256, -56},   {0x8000, 65536, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " of " << c.range);
    EXPECT_EQ(testprog::SignExtend(c.value, c.range), c.want);
  }
}

TEST(CalibrationRulesTest, PotiWordsCarryTheLowBytesAndTheirNumberTwice) {
  EXPECT_EQ(testprog::PotiWords({10, 20, 30, 40}, {1, 2, 3, 4}),
            (std::array<uint32_t, 4>{0x40A, 0x40914, 0x80E1E, 0xC1328}));
  // A value held below 0 or above 255 gives only its low byte.
  EXPECT_EQ(testprog::PotiWord(0, -55, 0), 0xC9u);
  EXPECT_EQ(testprog::PotiWord(3, 0x1FF, 0x1FF), 0xFFu | 0x300u | (0xFFu << 10) | 0xC0000u);
}

TEST(CalibrationRulesTest, TrimWordsCarryTheValueAndTheTrimsCommand) {
  EXPECT_EQ(testprog::TrimWord(32, testprog::DA_TRIM_FINE_GAIN), 0x240020u);
  EXPECT_EQ(testprog::TrimWord(5, testprog::DA_TRIM_FINE_GAIN), 0x240005u);
  EXPECT_EQ(testprog::TrimWord(200, testprog::DA_TRIM_OFFSET), 0x2C00C8u);
  EXPECT_EQ(testprog::TrimWord(-1, testprog::DA_TRIM_OFFSET), 0x2C00FFu);
}

TEST(CalibrationRulesTest, AStepStopsAtItsLimits) {
  struct Case {
    int32_t current, lower, upper;
    TStep step;
    int32_t want;
  };
  const Case cases[] = {
      {254, 0, 255, TStep::Up, 255}, {255, 0, 255, TStep::Up, 255}, {1, 0, 255, TStep::Down, 0},
      {0, 0, 255, TStep::Down, 0},
      // Below the lower limit (after "Reset"): only up.
      {-56, 0, 255, TStep::Down, -56}, {-56, 0, 255, TStep::Up, -55},
      // Above the upper limit (a fine gain read from the flash): only down.
      {100, 0, 32, TStep::Up, 100}, {100, 0, 32, TStep::Down, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.current << (c.step == TStep::Up ? " up" : " down"));
    EXPECT_EQ(testprog::Stepped(c.current, c.lower, c.upper, c.step), c.want);
  }
}

}  // namespace
}  // namespace testprog_test

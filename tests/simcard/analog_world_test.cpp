// The analogue world: the inputs' waveforms, the D/A feedback and what one
// conversion makes of a voltage.

#include <gtest/gtest.h>

#include <cstdint>

#include "simcard/analog_world.h"

namespace {

using simcard::AnalogWorld;
using simcard::InputWave;
using simcard::WaveKind;

constexpr int64_t MS = 1'000'000;
constexpr int64_t US = 1'000;

constexpr uint32_t UNIPOLAR = 0x4;
constexpr uint32_t CONSTANT_INPUT = 2;  // 0.5 V by default; the tests set their own voltage

struct ConversionCase {
  double volts;
  uint32_t gainWord;
  int32_t code;
  uint32_t word;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, AppliesGainAndRangeAndDeliversA24BitWord) {
  const ConversionCase& c = GetParam();
  AnalogWorld world;
  InputWave wave;
  wave.offsetVolts = c.volts;
  world.SetInput(CONSTANT_INPUT, wave);

  EXPECT_EQ(AnalogWorld::SampleCode(c.volts, c.gainWord), c.code);
  EXPECT_EQ(world.Convert(CONSTANT_INPUT, c.gainWord, 0, 0), c.word);
  EXPECT_EQ(world.Convert(CONSTANT_INPUT, c.gainWord, 3, 5 * MS), c.word) << "the mean of equal samples";
}

INSTANTIATE_TEST_SUITE_P(
    GainRangeClipping, Conversion,
    ::testing::Values(
        // Gain factors 1, 2, 4, 8 (52428.8, 104857.6, 209715.2, 419430.4 codes).
        ConversionCase{1.0, 0, 52429, 0x00CCCD}, ConversionCase{1.0, 1, 104858, 0x01999A},
        ConversionCase{1.0, 2, 209715, 0x033333}, ConversionCase{1.0, 3, 419430, 0x066666},
        ConversionCase{0.0, 0, 0, 0},
        // Negative codes as 24-bit two's complement, bits 24-31 zero.
        ConversionCase{-1.0, 0, -52429, 0xFF3333}, ConversionCase{-10.0, 0, -524288, 0xF80000},
        ConversionCase{-5.0, 1, -524288, 0xF80000},
        // Bipolar clipping at both ends.
        ConversionCase{10.0, 0, 524287, 0x07FFFF}, ConversionCase{2.0, 3, 524287, 0x07FFFF},
        ConversionCase{-12.0, 0, -524288, 0xF80000}, ConversionCase{-1.5, 3, -524288, 0xF80000},
        // Unipolar: 0..10 V over the whole code range, clipped outside it.
        ConversionCase{5.0, UNIPOLAR, 0, 0}, ConversionCase{7.5, UNIPOLAR, 262144, 0x040000},
        ConversionCase{2.5, UNIPOLAR | 1, 0, 0}, ConversionCase{0.0, UNIPOLAR, -524288, 0xF80000},
        ConversionCase{-1.0, UNIPOLAR, -524288, 0xF80000}, ConversionCase{10.0, UNIPOLAR, 524287, 0x07FFFF},
        ConversionCase{1.5, UNIPOLAR | 3, 524287, 0x07FFFF}));

TEST(AnalogWorldInputs, FollowTheirDefaultWaveforms) {
  const AnalogWorld world;
  constexpr int64_t S = 1000 * MS;
  // Sines: input 0 of period 1 s, input 4 of period 2 s, 5 V amplitude.
  EXPECT_DOUBLE_EQ(world.InputVolts(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(0, 250 * MS), 5.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(0, 3 * S + 750 * MS), -5.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(4, 500 * MS), 5.0);
  // Ramps from -8 V to 8 V in 2 s, also before time 0.
  EXPECT_DOUBLE_EQ(world.InputVolts(1, 0), -8.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(1, 500 * MS), -4.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(5, 1 * S), 0.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(1, 2 * S), -8.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(1, -500 * MS), 4.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(1, 1000 * S + 500 * MS), -4.0) << "long runs stay exact";
  // Constants of 0.5 V steps.
  EXPECT_DOUBLE_EQ(world.InputVolts(2, 123 * MS), 0.5);
  EXPECT_DOUBLE_EQ(world.InputVolts(6, 0), 1.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(14, 0), 2.0);
  // Inputs 3, 7, ... carry D/A outputs 0, 1, ..., at 0 V until set.
  EXPECT_EQ(AnalogWorld::DefaultInput(7).kind, WaveKind::DaOutput);
  EXPECT_EQ(AnalogWorld::DefaultInput(7).daOutput, 1u);
  EXPECT_DOUBLE_EQ(world.InputVolts(3, 5 * S), 0.0);
}

TEST(AnalogWorldInputs, TakeAWaveOfTheirOwn) {
  AnalogWorld world;
  InputWave ramp;
  ramp.kind = WaveKind::Ramp;
  ramp.offsetVolts = 1.0;
  ramp.amplitudeVolts = 2.0;
  ramp.periodNs = 4 * MS;
  world.SetInput(2, ramp);
  EXPECT_DOUBLE_EQ(world.InputVolts(2, 0), -1.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(2, 3 * MS), 2.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(6, 0), 1.0) << "the others keep theirs";
  world.ResetInputs();
  EXPECT_DOUBLE_EQ(world.InputVolts(2, 3 * MS), 0.5);
}

TEST(AnalogWorldInputs, SeeTheDaOutputThatWasSetAtTheirTime) {
  AnalogWorld world;
  world.SetDaOutputVolts(0, 2.5, 100 * MS);
  world.SetDaOutputVolts(0, -1.0, 200 * MS);
  world.SetDaOutputVolts(1, 7.0, 0);

  EXPECT_DOUBLE_EQ(world.InputVolts(3, 99 * MS), 0.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(3, 100 * MS), 2.5);
  EXPECT_DOUBLE_EQ(world.InputVolts(3, 150 * MS), 2.5) << "set later, still seen at its time";
  EXPECT_DOUBLE_EQ(world.InputVolts(3, 900 * MS), -1.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(7, 1 * MS), 7.0);

  InputWave fedBack;
  fedBack.kind = WaveKind::DaOutput;
  fedBack.daOutput = 1;
  world.SetInput(0, fedBack);
  EXPECT_EQ(world.Convert(0, 0, 0, 10 * MS), 0x05999Au) << "7 V: code 367002";
}

TEST(AnalogWorldInputs, KeepABoundedDaHistory) {
  AnalogWorld world;
  const auto limit = static_cast<int64_t>(AnalogWorld::DA_HISTORY_LIMIT);
  for (int64_t i = 0; i <= limit; ++i) world.SetDaOutputVolts(0, static_cast<double>(i % 10), (i + 1) * MS);
  // The first change is gone; before the oldest kept one that one is taken.
  EXPECT_DOUBLE_EQ(world.DaOutputVolts(0, 1 * MS), 1.0);
  EXPECT_DOUBLE_EQ(world.DaOutputVolts(0, (limit + 1) * MS), static_cast<double>(limit % 10));
}

// Oversampling: a D/A step inside the samples shows in their mean.
class Oversampling : public ::testing::Test {
 protected:
  // Input 3 (D/A output 0) is at `first` codes from t0 and at `second` from t0 + stepNs.
  void Step(int32_t first, int32_t second, int64_t stepNs) {
    world_.SetDaOutputVolts(0, first / simcard::CODES_PER_VOLT, T0);
    world_.SetDaOutputVolts(0, second / simcard::CODES_PER_VOLT, T0 + stepNs);
  }
  int32_t Code(uint32_t oversampling) {
    const uint32_t word = world_.Convert(3, 0, oversampling, T0);
    return static_cast<int32_t>(word << 8) >> 8;
  }

  static constexpr int64_t T0 = 40 * MS;
  AnalogWorld world_;
};

TEST_F(Oversampling, TakesTheMeanOfTwoToTheKSamplesOneMicrosecondApart) {
  Step(0, 4, 2 * US);
  EXPECT_EQ(Code(0), 0);
  EXPECT_EQ(Code(1), 0) << "samples at t0 and t0 + 1 us";
  EXPECT_EQ(Code(2), 2) << "0, 0, 4, 4";
  EXPECT_EQ(Code(3), 3) << "0, 0, 4 x 6";
}

TEST_F(Oversampling, RoundsTheMeanHalvesToEven) {
  Step(1, 2, 1 * US);
  EXPECT_EQ(Code(1), 2) << "1.5";
  Step(2, 3, 1 * US);
  EXPECT_EQ(Code(1), 2) << "2.5";
  Step(-2, -3, 1 * US);
  EXPECT_EQ(Code(1), -2) << "-2.5";
}

TEST_F(Oversampling, StopsAtTwoHundredFiftySixSamples) {
  Step(0, 1000, 256 * US);
  EXPECT_EQ(Code(8), 0);
  EXPECT_EQ(Code(9), 0);
  EXPECT_EQ(Code(0xFFFFFFFF), 0);
  Step(0, 1000, 255 * US);
  EXPECT_EQ(Code(8), 4) << "one sample of 256 at 1000";
}

}  // namespace

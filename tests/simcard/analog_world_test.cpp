// The world outside the card's connectors: the inputs' waveforms and their
// signatures, the D/A feedback, the TTL input pattern, the counter inputs,
// the encoders and the external clock.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "simcard/analog_world.h"

namespace {

using simcard::AnalogWorld;
using simcard::InputWave;
using simcard::TtlPattern;
using simcard::WaveKind;

constexpr int64_t MS = 1'000'000;
constexpr int64_t S = 1000 * MS;

TEST(AnalogWorldInputs, FollowTheirDefaultWaveforms) {
  const AnalogWorld world;
  // Sines: input 0 of period 1 s, input 4 of period 2 s, 5 V amplitude.
  EXPECT_DOUBLE_EQ(world.InputVolts(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(0, 250 * MS), 5.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(0, 3 * S + 750 * MS), -5.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(4, 500 * MS), 5.0);
  // Ramps from -8 V to 8 V: input 1 in 2 s, input 5 in 2.25 s; also before time 0.
  EXPECT_DOUBLE_EQ(world.InputVolts(1, 0), -8.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(1, 500 * MS), -4.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(5, 1125 * MS), 0.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(1, 2 * S), -8.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(1, -500 * MS), 4.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(1, 1000 * S + 500 * MS), -4.0) << "long runs stay exact";
  // Constants of 0.5 V steps.
  EXPECT_DOUBLE_EQ(world.InputVolts(2, 123 * MS), 0.5);
  EXPECT_DOUBLE_EQ(world.InputVolts(6, 0), 1.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(14, 0), 2.0);
  // Inputs 3, 7, 11, 15 carry D/A outputs 0..3, at 0 V until set; beyond the
  // card's outputs square waves of their own.
  EXPECT_EQ(world.DefaultInput(7).kind, WaveKind::DaOutput);
  EXPECT_EQ(world.DefaultInput(7).daOutput, 1u);
  EXPECT_DOUBLE_EQ(world.InputVolts(3, 5 * S), 0.0);
  EXPECT_EQ(world.DefaultInput(19).kind, WaveKind::Square);
  EXPECT_DOUBLE_EQ(world.InputVolts(19, 100 * MS), 2.0);
  EXPECT_DOUBLE_EQ(world.InputVolts(19, 400 * MS), -2.0) << "period 500 ms";
  const AnalogWorld twoOutputs(2);
  EXPECT_EQ(twoOutputs.DefaultInput(7).kind, WaveKind::DaOutput);
  EXPECT_EQ(twoOutputs.DefaultInput(11).kind, WaveKind::Square);
}

// A swapped or shifted channel must show: every input that does not carry a
// D/A output has a waveform of its own.
TEST(AnalogWorldInputs, NoTwoInputsShowTheSameSignal) {
  const AnalogWorld world(0);
  std::set<std::vector<double>> signatures;
  for (uint32_t input = 0; input < 64; ++input) {
    std::vector<double> samples;
    for (int64_t t = 0; t < 3 * S; t += 37 * MS) samples.push_back(world.InputVolts(input, t));
    EXPECT_TRUE(signatures.insert(samples).second) << "input " << input << " repeats another";
  }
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
}

TEST(AnalogWorldInputs, KeepABoundedDaHistory) {
  AnalogWorld world;
  const auto limit = static_cast<int64_t>(AnalogWorld::DA_HISTORY_LIMIT);
  for (int64_t i = 0; i <= limit; ++i) world.SetDaOutputVolts(0, static_cast<double>(i % 10), (i + 1) * MS);
  // The first change is gone; before the oldest kept one that one is taken.
  EXPECT_DOUBLE_EQ(world.DaOutputVolts(0, 1 * MS), 1.0);
  EXPECT_DOUBLE_EQ(world.DaOutputVolts(0, (limit + 1) * MS), static_cast<double>(limit % 10));
}

TEST(AnalogWorldTtl, ThePatternMovesOneBitLeftEachStep) {
  AnalogWorld world;
  world.SetTtlInputs(TtlPattern{0x80000001u, 100 * MS});
  EXPECT_EQ(world.TtlInputLevels(0), 0x80000001u);
  EXPECT_EQ(world.TtlInputLevels(99 * MS), 0x80000001u);
  EXPECT_EQ(world.TtlInputLevels(100 * MS), 0x00000003u);
  EXPECT_EQ(world.TtlInputLevels(3200 * MS), 0x80000001u) << "round after 32 steps";
  EXPECT_EQ(world.TtlInputLevels(-100 * MS), 0xC0000000u);
  world.SetTtlInputs(TtlPattern{0x1234, 0});
  EXPECT_EQ(world.TtlInputLevels(123 * S), 0x1234u) << "a pattern held still";
}

TEST(AnalogWorldTtl, CountsTheEdgesOfOneBit) {
  AnalogWorld world;
  // Bit 1 sees the pattern's bits 1, 0, 31, 30, 29, 28, ... in steps 0, 1, 2, ...: 1, 0, 1, 0, 1, 1, 0, ...
  world.SetTtlInputs(TtlPattern{0xB0000002u, 10 * MS});
  EXPECT_EQ(world.TtlEdges(1, true, 0, 15 * MS), 0u) << "1 -> 0 at 10 ms";
  EXPECT_EQ(world.TtlEdges(1, false, 0, 15 * MS), 1u);
  EXPECT_EQ(world.TtlEdges(1, true, 0, 20 * MS), 1u) << "0 -> 1 at 20 ms";
  EXPECT_EQ(world.TtlEdges(1, true, 20 * MS, 35 * MS), 0u) << "an edge at the start is not in (from, to]";
  EXPECT_EQ(world.TtlEdges(1, true, 20 * MS, 40 * MS), 1u);
  // Going round, the bit rises three times and falls three times every 32 steps.
  EXPECT_EQ(world.TtlEdges(1, true, 0, 320 * MS * 100), 300u);
  EXPECT_EQ(world.TtlEdges(1, false, 0, 320 * MS * 100), 300u);
}

TEST(AnalogWorldCounters, InputEdgesAndEncoderSteps) {
  AnalogWorld world;
  EXPECT_EQ(world.CounterInputHz(0), 1000u);
  EXPECT_EQ(world.CounterInputHz(3), 4000u);
  // Rising edges at k ms, falling ones half a millisecond later.
  EXPECT_EQ(world.CounterEdges(0, true, 0, 10 * MS), 10u);
  EXPECT_EQ(world.CounterEdges(0, true, 0, 10 * MS - 1), 9u);
  EXPECT_EQ(world.CounterEdges(0, false, 0, 10 * MS), 10u);
  EXPECT_EQ(world.CounterEdges(0, false, 0, 9 * MS + 499'999), 9u);
  EXPECT_EQ(world.CounterEdges(1, true, 3 * S, 5 * S), 4000u);
  world.SetCounterInputHz(1, 0);
  EXPECT_EQ(world.CounterEdges(1, true, 0, 5 * S), 0u);

  // Encoder 0: 500 lines a second, four quadrature steps a line.
  EXPECT_EQ(world.EncoderQuarterSteps(0, 1 * S), 2000);
  EXPECT_EQ(world.EncoderQuarterSteps(2, 1 * S), 6000);
  world.SetEncoderLinesPerSecond(0, -250);
  EXPECT_EQ(world.EncoderQuarterSteps(0, 1 * S), -1000);
  EXPECT_EQ(world.EncoderQuarterSteps(0, 1), -1) << "backwards rounds down";
}

}  // namespace

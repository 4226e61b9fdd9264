// The counter unit as its FPGA registers program it: what a counter counts in
// each mode, its clear strobes and presets, the kernel's reset, the encoders
// with interpolation, edge and index reset, on the bit-per-counter layouts and
// on the fixed one.

#include "simcard/counter_unit.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "front_end_rig.h"

namespace {

using simtest::FrontEndRig;
using simtest::RigBuild;

constexpr int64_t US = 1'000;
constexpr int64_t MS = 1'000'000;
constexpr int64_t S = 1000 * MS;
constexpr uint32_t ALL_INPUTS = 0;  // TTL directions: every bit an input

RigBuild Build(uint32_t cardType, uint32_t encoders = 0) {
  RigBuild build;
  build.cardType = cardType;
  build.hardware.encoderCounters = encoders;
  return build;
}

class Counters : public ::testing::Test {
 protected:
  explicit Counters(const RigBuild& build = Build(44)) : rig_(build) {}
  uint32_t Value(uint32_t counter, int64_t t, uint32_t directions = ALL_INPUTS) const {
    return rig_.frontEnd.CounterUnitPart().Value(counter, t, directions);
  }
  void Write(uint32_t reg, uint32_t value, int64_t t) { rig_.WriteRegister(reg, value, t); }
  void SetBit(uint32_t reg, uint32_t bit, int64_t t) { Write(reg, rig_.fpga.Read(reg) | (1u << bit), t); }

  FrontEndRig rig_;
};

// Counter 1 of card type 44: a 2 kHz square wave, rising edges at k / 2000 s.
TEST_F(Counters, PulsesCountTheEdgeTheLevelBitChooses) {
  EXPECT_EQ(Value(1, 10 * MS + 400 * US), 21u) << "falling edges while the level bit is clear";
  SetBit(70, 1, 0);
  EXPECT_EQ(Value(1, 10 * MS + 400 * US), 20u) << "rising edges";
  EXPECT_EQ(Value(0, 10 * MS + 400 * US), 10u) << "counter 0: 1 kHz, falling edges";
}

TEST_F(Counters, AClearStrobeRestartsTheSelectedCountersFromTheirPresets) {
  SetBit(70, 1, 0);
  Write(83, 1000, 0);  // preset of counter 1: register 81 + 2
  Write(66, 0b010, 0);
  Write(67, 0b011, 5 * MS);  // counter 0 is not selected
  EXPECT_EQ(Value(1, 5 * MS), 1000u);
  EXPECT_EQ(Value(1, 15 * MS), 1020u);
  EXPECT_EQ(Value(0, 15 * MS), 15u) << "not cleared";
  rig_.frontEnd.CounterUnitPart().ResetMask(0b001, 8 * MS);  // the kernel's reset, counter 0
  EXPECT_EQ(Value(0, 15 * MS), 7u);
}

TEST_F(Counters, TheModeBitsChooseFrequencyTimeOrTtlEdges) {
  SetBit(70, 1, 0);
  Write(83, 1, 0);  // a gate of one second
  SetBit(64, 1, 0);  // mode 1: frequency
  EXPECT_EQ(Value(1, 999 * MS), 0u) << "no gate complete yet";
  EXPECT_EQ(Value(1, 2 * S + 500 * MS), 2000u) << "the edges of the second gate";
  Write(83, 2, 0);
  EXPECT_EQ(Value(1, 4 * S + 100 * MS), 4000u) << "two-second gates";

  Write(64, 0, 0);
  SetBit(65, 1, 0);  // mode 2: the 1 MHz time base
  Write(83, 500, 0);
  rig_.frontEnd.CounterUnitPart().ResetMask(0b010, 1 * S);
  EXPECT_EQ(Value(1, 1 * S + 250 * US), 750u);

  SetBit(64, 1, 0);  // mode 3: the edges of TTL bit 8 + 1
  rig_.world.SetTtlInputs({1u << 8, 10 * MS});  // bit 9 high in step 1 only
  rig_.frontEnd.CounterUnitPart().ResetMask(0b010, 0);
  EXPECT_EQ(Value(1, 100 * MS), 500u + 1) << "one rising edge";
  EXPECT_EQ(Value(1, 100 * MS, 1u << 9), 500u) << "an output bit brings no edges";
}

class TypeFortyTwo : public Counters {
 protected:
  TypeFortyTwo() : Counters(Build(42, 1u << 6)) {}
};

TEST_F(TypeFortyTwo, CountersFiveToNineSitInTheSecondBank) {
  // Counter 7: bit 2 of the second bank, 8 kHz.
  SetBit(176 + 6, 2, 0);  // level: rising edges
  EXPECT_EQ(Value(7, 1 * MS), 8u);
  Write(81 + 4, 77, 0);  // its preset register is shared with counter 2
  Write(178, 0b100, 0);
  Write(179, 1, 2 * MS);
  EXPECT_EQ(Value(7, 3 * MS), 77u + 8);
  EXPECT_EQ(Value(2, 3 * MS), 9u) << "counter 2 of the first bank: 3 kHz, falling";
}

TEST_F(TypeFortyTwo, AnEncoderCountsItsShaftWithInterpolationAndIndex) {
  // Counter 6 is wired to encoder 6: 3500 lines a second, 14000 quadrature
  // steps. Its level bit set: the index mark lies where a line begins.
  SetBit(182, 1, 0);
  EXPECT_EQ(Value(6, 100 * MS), 1400u) << "4x interpolation: code 0 in bits 2-3 of register 186";
  Write(186, 1u << 2, 0);
  EXPECT_EQ(Value(6, 100 * MS), 700u) << "2x";
  Write(186, 2u << 2, 0);
  EXPECT_EQ(Value(6, 100 * MS), 350u) << "1x";
  EXPECT_EQ(Value(6, 100 * MS + 150 * US), 350u) << "1402 steps";
  SetBit(183, 1, 0);  // the falling edge: half a line earlier
  EXPECT_EQ(Value(6, 100 * MS + 150 * US), 351u);

  // The index once a revolution (1024 lines) resets the count while the
  // hardware-reset bit is clear; set, the count runs on.
  Write(186, 0, 0);
  Write(183, 0, 0);
  EXPECT_EQ(Value(6, 1 * S), 14000u - 3 * 4096) << "past three index marks";
  SetBit(184, 1, 0);
  EXPECT_EQ(Value(6, 1 * S), 14000u);
  // A clear counts from its moment.
  Write(178, 0b010, 0);
  Write(179, 1, 500 * MS);
  EXPECT_EQ(Value(6, 1 * S), 7000u);
}

class FixedLayout : public Counters {
 protected:
  FixedLayout() : Counters(Build(17)) {}
};

TEST_F(FixedLayout, CounterZeroTakesItsModeFromRegisterTwo) {
  Write(2, 0x800, 0);  // level bit 11: rising edges, mode 0
  EXPECT_EQ(Value(0, 10 * MS + 600 * US), 10u);
  Write(2, 0x800 | 0x1000, 0);  // mode 2: time
  EXPECT_EQ(Value(0, 250 * US), 250u);
  Write(81, 4321, 0);
  SetBit(64, 7, 0);  // held: the preset
  EXPECT_EQ(Value(0, 9 * S), 4321u);
  Write(64, 0, 0);
  Write(2, 0x800, 0);
  Write(67, 1, 5 * MS);  // the latch strobe after a preset
  EXPECT_EQ(Value(0, 7 * MS), 4321u + 2);
}

TEST_F(FixedLayout, CounterOneCountsTheEdgesOfTtlBitTwentyTwo) {
  rig_.world.SetTtlInputs({1u << 20, 50 * MS});  // bit 22 high in step 2 only
  Write(64, 0x800, 0);  // rising edges
  EXPECT_EQ(Value(1, 1 * S), 1u);
  EXPECT_EQ(Value(1, 1 * S, 1u << 22), 0u) << "while bit 22 is an output";
  Write(83, 90, 0);
  Write(75, 1, 2 * S);  // latch strobe of counter 1
  EXPECT_EQ(Value(1, 3 * S), 90u);
  EXPECT_EQ(Value(1, 3 * S + 1600 * MS), 91u) << "the pattern comes round after 32 steps";
}

TEST_F(FixedLayout, CountersTwoAndFourAreEncodersWhenTheirWordsSaySo) {
  EXPECT_EQ(Value(2, 10 * MS), 30u) << "without the encoder bit: 3 kHz pulses";
  Write(74, 0x100 | 8 | 0x40, 0);  // encoder, 1x, hardware reset off
  EXPECT_EQ(Value(2, 1 * S), 1500u) << "1500 lines a second";
  Write(75, 0x20 | 1 | 0x10, 0);  // encoder 4, 2x, hardware reset off
  EXPECT_EQ(Value(4, 1 * S), 5000u) << "2500 lines, two counts each";
  Write(75, 0x20, 0);  // 4x, hardware reset on, the index half a line in
  EXPECT_EQ(Value(4, 1 * S), 10000u - (2 * 4096 + 2));
}

}  // namespace

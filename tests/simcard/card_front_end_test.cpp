// The card's front end: conversions by gain, range, resolution, input mode and
// trims; the conversion time; the D/A outputs by kind, range and trims; the
// TTL pins; the scan clock; all derived from the FPGA's registers and the
// card's build.

#include "simcard/card_front_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "front_end_rig.h"

namespace {

using simcard::CardFrontEnd;
using simcard::CODES_PER_VOLT;
using simtest::FrontEndRig;
using simtest::RigBuild;

constexpr int64_t US = 1'000;
constexpr int64_t MS = 1'000'000;
constexpr uint32_t UNIPOLAR = 0x4;
constexpr uint32_t INPUT = 2;
constexpr uint32_t REG_MODE = 2;

// Register 2 bits of card type 44 (all but 42) and of 42.
constexpr uint32_t DIFFERENTIAL = 1u << 19;
constexpr uint32_t RESOLUTION = 1u << 22;
constexpr uint32_t DA_RANGE = 1u << 23;
constexpr uint32_t RESOLUTION_42 = 1u << 16;
constexpr uint32_t DA_RANGE_42 = 1u << 5;
// The D/A range registers: the VENTRIX front end's register 4 (it also pairs
// the inputs, bit 2), and register 55 of the other FPGAs from 0x020218.
constexpr uint32_t REG_VENTRIX = CardFrontEnd::REG_VENTRIX_FRONT_END;
constexpr uint32_t VENTRIX_DIFFERENTIAL = 1u << 2;
constexpr uint32_t REG_DA_RANGE = CardFrontEnd::REG_DA_RANGE;
constexpr uint32_t DA_RANGE_55 = 1u << 1;

struct ConversionCase {
  double volts;
  uint32_t gainWord;
  int32_t code;
  uint32_t word;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, AppliesGainAndRangeAndDeliversA24BitWord) {
  const ConversionCase& c = GetParam();
  FrontEndRig rig;  // 24-bit A/D: the full code scale at power-on
  rig.SetVolts(INPUT, c.volts);
  EXPECT_EQ(rig.frontEnd.SampleCode(c.volts, c.gainWord), c.code);
  EXPECT_EQ(rig.frontEnd.Convert(INPUT, c.gainWord, 0, 0), c.word);
  EXPECT_EQ(rig.frontEnd.Convert(INPUT, c.gainWord, 3, 5 * MS), c.word) << "the mean of equal samples";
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

struct ResolutionCase {
  const char* name;
  uint32_t cardType;
  uint8_t adKind;
  bool resolutionBit;
  int32_t step;  // codes per LSB
};

class Resolution : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(Resolution, QuantisesCodesToTheConverterAndItsMode) {
  const ResolutionCase& c = GetParam();
  RigBuild build;
  build.cardType = c.cardType;
  build.adKind = c.adKind;
  FrontEndRig rig(build);
  const uint32_t bit = c.cardType == 42 ? RESOLUTION_42 : RESOLUTION;
  rig.WriteRegister(REG_MODE, c.resolutionBit ? bit : 0, 0);
  EXPECT_EQ(rig.frontEnd.ResolutionBits(), c.step == 1 ? 20u : c.step == 16 ? 16u : 12u);
  // 1 V is 52428.8 codes: the nearest multiple of the step, halves to even.
  rig.SetVolts(INPUT, 1.0);
  const int32_t code = rig.Code(INPUT);
  EXPECT_EQ(code % c.step, 0);
  EXPECT_LE(std::abs(code - 52429), c.step / 2);
  rig.SetVolts(INPUT, 10.0);
  EXPECT_EQ(rig.Code(INPUT), 524288 - c.step) << "the top code of the resolution";
  // Oversampling means of quantised samples may lie between the steps.
  rig.SetVolts(INPUT, -3.0);
  EXPECT_EQ(rig.Code(INPUT) % c.step, 0);
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndModes, Resolution,
    ::testing::Values(ResolutionCase{"Kind1", 44, 1, true, 256}, ResolutionCase{"Kind1BitClear", 44, 1, false, 256},
                      ResolutionCase{"Kind2", 44, 2, true, 16}, ResolutionCase{"Kind2In12Bit", 44, 2, false, 256},
                      ResolutionCase{"Kind3", 44, 3, true, 1}, ResolutionCase{"Kind3In12Bit", 44, 3, false, 256},
                      ResolutionCase{"Type42Kind3", 42, 3, true, 1}, ResolutionCase{"Type42In12Bit", 42, 3, false, 256}),
    [](const ::testing::TestParamInfo<ResolutionCase>& p) { return std::string(p.param.name); });

TEST(FrontEnd, PowersOnInTheNativeModes) {
  EXPECT_EQ(CardFrontEnd::PowerOnMode(44, 3, 2), RESOLUTION | DA_RANGE);
  EXPECT_EQ(CardFrontEnd::PowerOnMode(106, 2, 3), RESOLUTION_42 | DA_RANGE_42) << "type 42 in bits 0-5";
  EXPECT_EQ(CardFrontEnd::PowerOnMode(17, 1, 1), 0u) << "12-bit converters only";
  using Registers = std::map<uint32_t, uint32_t>;
  const simcard::CardHardware plain;
  simcard::CardHardware ventrix;
  ventrix.ventrixFrontEnd = true;
  EXPECT_EQ(CardFrontEnd::PowerOnRegisters({44, 0x150204, {}}, plain, 3, 2),
            (Registers{{REG_MODE, RESOLUTION | DA_RANGE}, {REG_DA_RANGE, DA_RANGE_55}}));
  EXPECT_EQ(CardFrontEnd::PowerOnRegisters({44, 0x020217, {}}, plain, 3, 2),
            (Registers{{REG_MODE, RESOLUTION | DA_RANGE}})) << "no register 55 yet";
  EXPECT_EQ(CardFrontEnd::PowerOnRegisters({44, 0x150204, {}}, ventrix, 3, 2),
            (Registers{{REG_MODE, RESOLUTION | DA_RANGE}, {REG_VENTRIX, 0x3}}));
  EXPECT_EQ(CardFrontEnd::PowerOnRegisters({44, 0x150204, {}}, ventrix, 2, 1), (Registers{{REG_MODE, RESOLUTION}}))
      << "a 12-bit D/A converter powers on unipolar";
  FrontEndRig rig;
  EXPECT_EQ(rig.fpga.Read(REG_MODE), RESOLUTION | DA_RANGE);
  EXPECT_EQ(rig.fpga.Read(REG_DA_RANGE), DA_RANGE_55);
  EXPECT_EQ(rig.frontEnd.ResolutionBits(), 20u);
  EXPECT_TRUE(rig.frontEnd.DaBipolar(0));
}

TEST(FrontEnd, OnlyTheCardsInputsConvertAndDifferentialPairsThem) {
  RigBuild build;
  build.adInputs = 8;
  FrontEndRig rig(build);
  EXPECT_TRUE(rig.frontEnd.Convert(7, 0, 0, 0).has_value());
  EXPECT_FALSE(rig.frontEnd.Convert(8, 0, 0, 0).has_value()) << "beyond ADGroup.Count";

  rig.SetVolts(1, 2.0);
  rig.SetVolts(5, 0.5);
  rig.WriteRegister(REG_MODE, rig.fpga.Read(REG_MODE) | DIFFERENTIAL, 0);
  EXPECT_TRUE(rig.frontEnd.Differential());
  EXPECT_EQ(rig.Code(1), 78643) << "1.5 V between input 1 and input 5";
  EXPECT_TRUE(rig.frontEnd.Convert(3, 0, 0, 0).has_value());
  EXPECT_FALSE(rig.frontEnd.Convert(4, 0, 0, 0).has_value()) << "half the inputs in pairs";
}

// Inputs 1 and 5 (of 8) at 2 V and 0.5 V: 1.5 V between them when paired.
TEST(FrontEnd, TheVentrixFrontEndPairsTheInputsByRegister4AsByRegister2) {
  RigBuild build;
  build.adInputs = 8;
  build.hardware.ventrixFrontEnd = true;
  FrontEndRig ventrix(build);
  build.hardware.ventrixFrontEnd = false;
  FrontEndRig plain(build);
  for (FrontEndRig* rig : {&ventrix, &plain}) {
    rig->SetVolts(1, 2.0);
    rig->SetVolts(5, 0.5);
  }
  const uint32_t mode = ventrix.fpga.Read(REG_MODE);
  struct Case {
    uint32_t reg4, reg2;
    bool pairedOnVentrix, pairedElsewhere;
  };
  const Case cases[] = {{VENTRIX_DIFFERENTIAL, mode, true, false},
                        {0, mode | DIFFERENTIAL, true, true},
                        {VENTRIX_DIFFERENTIAL, mode | DIFFERENTIAL, true, true},
                        {0x3, mode, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "register 4 " << c.reg4 << ", register 2 " << std::hex << c.reg2);
    for (FrontEndRig* rig : {&ventrix, &plain}) {
      rig->WriteRegister(REG_VENTRIX, c.reg4, 0);
      rig->WriteRegister(REG_MODE, c.reg2, 0);
    }
    EXPECT_EQ(ventrix.frontEnd.Differential(), c.pairedOnVentrix);
    EXPECT_EQ(ventrix.Code(1), c.pairedOnVentrix ? 78643 : 104858);
    EXPECT_EQ(ventrix.frontEnd.HasInput(4), !c.pairedOnVentrix);
    EXPECT_EQ(plain.frontEnd.Differential(), c.pairedElsewhere) << "register 4 is the VENTRIX front end's";
  }
}

TEST(FrontEnd, PotentiometersMoveOffsetAndGainFromTheFactorySettings) {
  FrontEndRig rig;
  rig.SetVolts(INPUT, 1.0);
  rig.SetVolts(20, 1.0);
  ASSERT_EQ(rig.Code(INPUT), 52429) << "true at the factory's settings";

  rig.frontEnd.SetPotentiometer(0, 0x80 + 5);  // coarse offset: 5 mV
  EXPECT_EQ(rig.Code(INPUT), 52691);
  rig.frontEnd.SetPotentiometer(1, 0x80 - 20);  // fine offset: -1 mV
  EXPECT_EQ(rig.Code(INPUT), 52639);
  rig.frontEnd.SetPotentiometer(2, 0x80 + 10);  // coarse gain: +0.2 %
  EXPECT_EQ(rig.Code(INPUT), 52743);
  EXPECT_EQ(rig.Code(20), 52429) << "the second unit keeps its own";

  // A potentiometer word of register 31: unit A's value in bits 0-7, DAC A's
  // trim in 10-17, k in 8-9 and again in 18-19.
  rig.WriteRegister(CardFrontEnd::REG_POTI_WORD, (0x80u) | (2u << 8) | (0x33u << 10) | (2u << 18), 0);
  EXPECT_EQ(rig.frontEnd.Potentiometer(2), 0x80);
  EXPECT_EQ(rig.frontEnd.DaTrim(2), 0x33);
  rig.WriteRegister(CardFrontEnd::REG_POTI_WORD, 0x11u | (1u << 8) | (2u << 18), 0);
  EXPECT_EQ(rig.frontEnd.Potentiometer(1), 0x80 - 20) << "k must be the same in both places";
  EXPECT_EQ(rig.Code(INPUT), 52639);
}

TEST(FrontEnd, TheEndOfConversionDelaySpacesTheSamples) {
  RigBuild old;
  old.fpgaVersion = 0x080521;
  FrontEndRig olderFpga(old);
  olderFpga.WriteRegister(CardFrontEnd::REG_EOC_DELAY, 0x1DD, 0);
  EXPECT_EQ(olderFpga.frontEnd.EocDelayNs(), 25500);
  olderFpga.WriteRegister(CardFrontEnd::REG_EOC_DELAY, 0x2FF, 0);
  EXPECT_EQ(olderFpga.frontEnd.EocDelayNs(), 47700);

  FrontEndRig rig;  // FPGA 0x150204: units of 100 ns
  EXPECT_EQ(rig.frontEnd.SampleSpacingNs(), 2000);
  rig.WriteRegister(CardFrontEnd::REG_EOC_DELAY, 0x800000 | 3000, 0);
  EXPECT_EQ(rig.frontEnd.EocDelayNs(), 300000);
  EXPECT_EQ(rig.frontEnd.SampleSpacingNs(), 302000);
}

// Oversampling: a D/A step inside the samples shows in their mean.
class Oversampling : public ::testing::Test {
 protected:
  // Input 3 (D/A output 0) is at `first` codes from T0 and at `second` from T0 + stepNs.
  void Step(int32_t first, int32_t second, int64_t stepNs) {
    rig_.world.SetDaOutputVolts(0, first / CODES_PER_VOLT, T0);
    rig_.world.SetDaOutputVolts(0, second / CODES_PER_VOLT, T0 + stepNs);
  }
  int32_t Code(uint32_t oversampling) { return rig_.Code(3, 0, oversampling, T0); }

  static constexpr int64_t T0 = 40 * MS;
  FrontEndRig rig_;
};

TEST_F(Oversampling, TakesTheMeanOfTwoToTheKSamplesOneConversionApart) {
  Step(0, 4, 4 * US);
  EXPECT_EQ(Code(0), 0);
  EXPECT_EQ(Code(1), 0) << "samples at T0 and T0 + 2 us";
  EXPECT_EQ(Code(2), 2) << "0, 0, 4, 4";
  EXPECT_EQ(Code(3), 3) << "0, 0, 4 x 6";
  rig_.WriteRegister(CardFrontEnd::REG_EOC_DELAY, 0x800000 | 20, 0);  // 2 us more
  EXPECT_EQ(Code(1), 2) << "samples at T0 and T0 + 4 us: 0 and 4";
  EXPECT_EQ(Code(2), 3) << "0, 4, 4, 4";
}

TEST_F(Oversampling, RoundsTheMeanHalvesToEven) {
  Step(1, 2, 2 * US);
  EXPECT_EQ(Code(1), 2) << "1.5";
  Step(2, 3, 2 * US);
  EXPECT_EQ(Code(1), 2) << "2.5";
  Step(-2, -3, 2 * US);
  EXPECT_EQ(Code(1), -2) << "-2.5";
}

TEST_F(Oversampling, StopsAtTwoHundredFiftySixSamples) {
  Step(0, 1000, 512 * US);
  EXPECT_EQ(Code(8), 0);
  EXPECT_EQ(Code(9), 0);
  EXPECT_EQ(Code(0xFFFFFFFF), 0);
  Step(0, 1000, 510 * US);
  EXPECT_EQ(Code(8), 4) << "one sample of 256 at 1000";
}

struct DaCase {
  const char* name;
  uint8_t kind;
  bool rangeBit;
  int32_t code;
  double volts;
};

class DaOutput : public ::testing::TestWithParam<DaCase> {};

TEST_P(DaOutput, FollowsResolutionAndRange) {
  const DaCase& c = GetParam();
  RigBuild build;
  build.daKind = c.kind;
  FrontEndRig rig(build);
  rig.WriteRegister(REG_DA_RANGE, c.rangeBit ? DA_RANGE_55 : 0, 0);
  ASSERT_TRUE(rig.frontEnd.SetDaCode(1, c.code, 10 * MS));
  EXPECT_DOUBLE_EQ(rig.world.DaOutputVolts(1, 10 * MS), c.volts);
  EXPECT_DOUBLE_EQ(rig.world.InputVolts(7, 10 * MS), c.volts) << "fed back to input 7";
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndRanges, DaOutput,
    ::testing::Values(
        DaCase{"Bipolar16", 2, true, 52429, 52432 / CODES_PER_VOLT},
        DaCase{"Bipolar12", 1, true, 52429, 52480 / CODES_PER_VOLT},
        DaCase{"Unipolar16", 2, false, 0, 5.0}, DaCase{"Unipolar12", 1, false, -524288, 0.0},
        DaCase{"UnipolarTop", 2, false, 524287, (524272 / CODES_PER_VOLT + 10) / 2},
        DaCase{"OneRangeOnly", 3, false, -262144, -5.0},
        DaCase{"ClampsBelowTheRange", 2, true, -629146, -10.0}),
    [](const ::testing::TestParamInfo<DaCase>& p) { return std::string(p.param.name); });

// Outputs 0 and 1 at code 0: 0 V in the bipolar range, 5 V in the unipolar one.
struct RangeCase {
  const char* name;
  uint32_t fpgaVersion;
  bool ventrix;
  uint32_t reg, value;
  bool bipolar0, bipolar1;
};

class DaRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(DaRange, ComesFromTheRangeRegisterWhereTheFpgaHasOneAndActsAtOnce) {
  const RangeCase& c = GetParam();
  RigBuild build;  // D/A kind 2: powers on bipolar
  build.fpgaVersion = c.fpgaVersion;
  build.hardware.ventrixFrontEnd = c.ventrix;
  FrontEndRig rig(build);
  ASSERT_TRUE(rig.frontEnd.DaBipolar(0));
  ASSERT_TRUE(rig.frontEnd.DaBipolar(1));
  ASSERT_TRUE(rig.frontEnd.SetDaCode(0, 0, 0));
  ASSERT_TRUE(rig.frontEnd.SetDaCode(1, 0, 0));

  rig.WriteRegister(c.reg, c.value, 1 * MS);
  EXPECT_EQ(rig.frontEnd.DaBipolar(0), c.bipolar0);
  EXPECT_EQ(rig.frontEnd.DaBipolar(1), c.bipolar1);
  EXPECT_DOUBLE_EQ(rig.world.DaOutputVolts(0, 1 * MS), c.bipolar0 ? 0.0 : 5.0);
  EXPECT_DOUBLE_EQ(rig.world.DaOutputVolts(1, 1 * MS), c.bipolar1 ? 0.0 : 5.0);
  EXPECT_DOUBLE_EQ(rig.world.DaOutputVolts(0, 0), 0.0) << "before the write";
}

INSTANTIATE_TEST_SUITE_P(
    Registers, DaRange,
    ::testing::Values(RangeCase{"Register55Clear", 0x150204, false, REG_DA_RANGE, 0, false, false},
                      RangeCase{"Register55OnlyBit1", 0x150204, false, REG_DA_RANGE, 0xFFFFFD, false, false},
                      RangeCase{"Register2BesideRegister55", 0x150204, false, REG_MODE, RESOLUTION, true, true},
                      RangeCase{"OlderFpgaRegister2", 0x020217, false, REG_MODE, RESOLUTION, false, false},
                      RangeCase{"OlderFpgaHasNoRegister55", 0x020217, false, REG_DA_RANGE, 0, true, true},
                      RangeCase{"VentrixBit0ForOutput0", 0x150204, true, REG_VENTRIX, 0x1, true, false},
                      RangeCase{"VentrixBit1ForTheOthers", 0x150204, true, REG_VENTRIX, 0x2, false, true},
                      RangeCase{"VentrixClear", 0x150204, true, REG_VENTRIX, VENTRIX_DIFFERENTIAL, false, false},
                      RangeCase{"VentrixHasNoRegister55", 0x150204, true, REG_DA_RANGE, 0, true, true},
                      RangeCase{"Register2BesideRegister4", 0x150204, true, REG_MODE, RESOLUTION, true, true}),
    [](const ::testing::TestParamInfo<RangeCase>& p) { return std::string(p.param.name); });

// A register-40 word names no range: it trims DAC A in the range it is in,
// and each range keeps its own trims. Code 262144 is 5 V bipolar, 7.5 V unipolar.
TEST(FrontEnd, DacATrimsMoveItsOutputInItsRangeAndApplyAtOnce) {
  struct Range {
    const char* name;
    uint32_t register55;
    double volts;
    uint32_t trims;  // the pair the range takes
  };
  for (const Range& r : {Range{"bipolar", DA_RANGE_55, 5.0, 0}, Range{"unipolar", 0, 7.5, 2}}) {
    SCOPED_TRACE(r.name);
    FrontEndRig rig;  // factory trims: fine gain 0x10, offset 0x80, in both ranges
    rig.WriteRegister(REG_DA_RANGE, r.register55, 0);
    ASSERT_TRUE(rig.frontEnd.SetDaCode(0, 262144, 0));
    ASSERT_TRUE(rig.frontEnd.SetDaCode(1, 262144, 0));
    EXPECT_DOUBLE_EQ(rig.world.DaOutputVolts(0, 0), r.volts);
    rig.WriteRegister(CardFrontEnd::REG_DAC_TRIM, 0x2C0000 | (0x80 + 10), 1 * MS);  // offset: +2 mV
    rig.WriteRegister(CardFrontEnd::REG_DAC_TRIM, 0x240000 | (0x10 + 5), 2 * MS);   // fine gain: +0.05 %
    EXPECT_NEAR(rig.world.DaOutputVolts(0, 1 * MS), r.volts + 0.002, 1e-12);
    EXPECT_NEAR(rig.world.DaOutputVolts(0, 2 * MS), r.volts * 1.0005 + 0.002, 1e-12);
    EXPECT_DOUBLE_EQ(rig.world.DaOutputVolts(0, 0), r.volts) << "earlier conversions see the output of then";
    EXPECT_DOUBLE_EQ(rig.world.DaOutputVolts(1, 2 * MS), r.volts) << "only DAC A has the trims";
    EXPECT_EQ(rig.frontEnd.DaTrim(r.trims), 0x15);
    EXPECT_EQ(rig.frontEnd.DaTrim(r.trims + 1), 0x8A);
    EXPECT_EQ(rig.frontEnd.DaTrim(2 - r.trims), 0x10) << "the other range's own";
    EXPECT_EQ(rig.frontEnd.DaTrim(3 - r.trims), 0x80);
    rig.WriteRegister(REG_DA_RANGE, r.register55 ^ DA_RANGE_55, 3 * MS);
    EXPECT_DOUBLE_EQ(rig.world.DaOutputVolts(0, 3 * MS), 12.5 - r.volts) << "untrimmed in the other range";
  }
  EXPECT_FALSE(FrontEndRig().frontEnd.SetDaCode(4, 0, 0)) << "a card with 4 outputs";
}

TEST(FrontEnd, TtlPinsShowOutputsInputsAndTheLoopback) {
  RigBuild build;
  build.ttlBits = 24;
  FrontEndRig rig(build);
  rig.world.SetTtlInputs({0xFFFFFFFF, 0});
  EXPECT_EQ(rig.frontEnd.TtlMask(), 0xFFFFFFu);
  EXPECT_EQ(rig.frontEnd.TtlPins(0x000000, 0x0000FF, 0), 0xFFFF00u) << "outputs low, inputs high, 24 bits";
  EXPECT_EQ(rig.frontEnd.TtlPins(0x0000A5, 0x0000FF, 0), 0xFFFFA5u);

  rig.world.SetTtlInputs({0, 0});
  rig.world.SetTtlLoopback(true);
  // Port A's outputs reach port C's inputs, and port C's outputs port A's.
  EXPECT_EQ(rig.frontEnd.TtlPins(0x0000A5, 0x0000FF, 0), 0xA500A5u);
  EXPECT_EQ(rig.frontEnd.TtlPins(0x3C0000, 0xFF0000, 0), 0x3C003Cu);
}

TEST(FrontEnd, CountersAndClockFollowTheBuildAndTheClockWord) {
  RigBuild build;
  build.countersA = 3;
  build.countersB = 2;
  EXPECT_EQ(FrontEndRig(build).frontEnd.Counters(), 5u);
  build.cardType = 17;  // the fixed layout: six counters at most
  build.countersA = 6;
  build.countersB = 6;
  EXPECT_EQ(FrontEndRig(build).frontEnd.Counters(), 6u);

  FrontEndRig rig;
  EXPECT_FALSE(rig.frontEnd.ExternalClock());
  rig.frontEnd.SetClockWord(0x1);  // C and F0: the external clock
  EXPECT_TRUE(rig.frontEnd.ExternalClock());
  EXPECT_EQ(rig.frontEnd.ExternalClockDivisor(), 1u);
  rig.frontEnd.SetClockWord(0x7);
  EXPECT_EQ(rig.frontEnd.ExternalClockDivisor(), 8u);
  rig.frontEnd.SetClockWord(0xC00001);  // B: the card drives the clock itself
  EXPECT_FALSE(rig.frontEnd.ExternalClock());
}

}  // namespace

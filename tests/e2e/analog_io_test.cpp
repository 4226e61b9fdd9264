// The analogue side of the simulated cards through the card library: a D/A
// output read back on the A/D input it is fed back to, on each D/A range;
// codes quantised to the converter's resolution; the input mode; the
// calibration potentiometers and trims moving what the card measures and
// outputs; channels the card does not have.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cardlib/ad_channel_list.h"
#include "cardlib/ad_single.h"
#include "cardlib/card_errors.h"
#include "cardlib/da_ttl.h"
#include "cardlib/dsp_requests.h"
#include "cardlib/fpga_registers.h"
#include "cardlib/library_state.h"
#include "support/running_cards_fixture.h"

namespace {

using namespace cardlib;

constexpr int32_t CARD = 0;
constexpr int32_t FED_BACK_INPUT = 3;  // input 3 carries D/A output 0
constexpr int32_t BIPOLAR = 1;
constexpr int32_t UNIPOLAR = 0;

struct LoopCase {
  const char* label;
  const char* preset;
  int32_t codesPerStep;  // of the coarser converter
  int32_t rangeRegister;  // the FPGA's D/A range register; 0: one range only
  uint32_t bipolarBits;   // of that register
};

class AnalogIoTest : public testsupport::RunningCardsTest {};

class Loopback : public AnalogIoTest, public ::testing::WithParamInterface<LoopCase> {};

// A written voltage reads back within one code of the coarser converter, on
// the bipolar range and (where the card has it) the unipolar one, read there
// with the unipolar A/D range.
TEST_P(Loopback, AWrittenVoltageReadsBackWithinACodeOnEachRange) {
  const LoopCase& c = GetParam();
  StartCard(c.preset);
  struct Range {
    bool bipolar;
    std::vector<float> volts;
  };
  std::vector<Range> ranges = {{true, {-9.5f, -1.234f, 0.0f, 0.5f, 3.3f, 9.9f}}};
  if (c.rangeRegister != 0) ranges.push_back({false, {0.2f, 5.0f, 7.777f, 9.7f}});
  for (const Range& range : ranges) {
    SCOPED_TRACE(range.bipolar ? "bipolar" : "unipolar");
    if (c.rangeRegister != 0) {
      const int32_t held = ReadRegister(CARD, c.rangeRegister);
      ASSERT_NE(held, CARD_ERROR);
      const uint32_t bits = c.bipolarBits;
      const uint32_t m = range.bipolar ? (static_cast<uint32_t>(held) | bits) : (static_cast<uint32_t>(held) & ~bits);
      ASSERT_EQ(WriteRegister(CARD, c.rangeRegister, static_cast<int32_t>(m)), 1);
    }
    for (float v : range.volts) {
      // The unipolar range spreads 0..10 V over the codes: the code of (2v - 10) V.
      const int32_t code = VoltsToCode(range.bipolar ? v : 2 * v - 10);
      ASSERT_TRUE(WriteDA(CARD, 0, code)) << v;
      const int32_t read = ReadADSingle(CARD, FED_BACK_INPUT, 0, 0, range.bipolar ? BIPOLAR : UNIPOLAR);
      EXPECT_LE(std::abs(read - code), c.codesPerStep) << v << " V: wrote " << code << ", read " << read;
    }
    if (range.bipolar) {
      // The second output on input 7.
      ASSERT_TRUE(WriteDA(CARD, 1, VoltsToCode(-4.0f)));
      EXPECT_LE(std::abs(ReadADSingle(CARD, 7, 0, 0, BIPOLAR) - VoltsToCode(-4.0f)), c.codesPerStep);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, Loopback,
                         ::testing::Values(LoopCase{"Nimbo16BitDa", "nimbo/USB", 16, 55, 1u << 1},
                                           LoopCase{"Ventrix12BitDa", "VENTRIX/USB", 256, 4, 0x3},
                                           LoopCase{"KvTrOneRange12BitAd", "KV_TR-8/16B/HS", 256, 0, 0}),
                         [](const ::testing::TestParamInfo<LoopCase>& p) { return std::string(p.param.label); });

// Every code of a run of conversions: all multiples of the converter's step.
std::vector<int32_t> Codes(int32_t card, const std::vector<int32_t>& inputs) {
  std::vector<int32_t> codes;
  for (int i = 0; i < 20; ++i) {
    for (int32_t input : inputs) {
      platform::Sleep(7);
      codes.push_back(ReadADSingle(card, input, 0, 0, BIPOLAR));
    }
  }
  return codes;
}

bool AllMultiplesOf(const std::vector<int32_t>& codes, int32_t step) {
  for (int32_t code : codes) {
    if (code == CARD_ERROR || code % step != 0) return false;
  }
  return true;
}

TEST_F(AnalogIoTest, CodesAreQuantisedToTheConvertersResolution) {
  const std::vector<int32_t> moving = {0, 1, 4, 5};  // sines and ramps
  StartCard("KV_TR-8/16B/HS");                       // A/D kind 1: 12 bits
  EXPECT_TRUE(AllMultiplesOf(Codes(0, moving), 256));

  StartCard("nimbo/USB");  // kind 3: the full code scale, or 12 bits
  EXPECT_FALSE(AllMultiplesOf(Codes(1, moving), 16));
  EXPECT_EQ(SetADResolutionMode(1, 0), 0);
  EXPECT_TRUE(AllMultiplesOf(Codes(1, moving), 256));

  StartCard("VENTRIX/USB");  // kind 2: 16 bits, or 12
  const std::vector<int32_t> sixteen = Codes(2, moving);
  EXPECT_TRUE(AllMultiplesOf(sixteen, 16));
  EXPECT_FALSE(AllMultiplesOf(sixteen, 256));
  EXPECT_EQ(SetADResolutionMode(2, 0), 0);
  EXPECT_TRUE(AllMultiplesOf(Codes(2, moving), 256));
}

TEST_F(AnalogIoTest, OnlyTheCardsInputsAnswerAndTheDifferentialModePairsThem) {
  simcard::SimCard& sim = StartCard("KV_TR-8/16B/HS");  // 8 inputs
  EXPECT_NE(ReadADSingle(CARD, 7, 0, 0, BIPOLAR), CARD_ERROR);
  EXPECT_EQ(ReadADSingle(CARD, 8, 0, 0, BIPOLAR), CARD_ERROR) << "no input 8: no conversion";
  int32_t value = 0;
  EXPECT_EQ(ADSingleConversion(CARD, 8, 0, 0, BIPOLAR, value), ERR_TRANSFER_FAILED);
  const TChannelDescriptor beyond{8, 0x200000, 1024, 0, 0x800000};
  EXPECT_FALSE(AddADChannel(CARD, &beyond, 0, 0, BIPOLAR)) << "the processor refuses it";

  sim.World().SetInput(2, {simcard::WaveKind::Constant, 3.0});
  sim.World().SetInput(6, {simcard::WaveKind::Constant, 1.0});
  EXPECT_EQ(SetADInputMode(CARD, 1), 1);
  EXPECT_EQ(ReadADSingle(CARD, 2, 0, 0, BIPOLAR), 104960) << "2 V between inputs 2 and 6, in 12-bit steps";
  EXPECT_EQ(ReadADSingle(CARD, 4, 0, 0, BIPOLAR), CARD_ERROR) << "four pairs";
  EXPECT_EQ(SetADInputMode(CARD, 0), 1);
  EXPECT_EQ(ReadADSingle(CARD, 2, 0, 0, BIPOLAR), 157184);
}

TEST_F(AnalogIoTest, CalibrationPotentiometersAndTrimsMoveWhatTheCardMeasuresAndOutputs) {
  const simcard::SimCardConfig config = ConfigOf("nimbo/USB");
  simcard::SimCard& sim = StartCard(config);
  sim.World().SetInput(2, {simcard::WaveKind::Constant, 1.0});
  ASSERT_EQ(ReadADSingle(CARD, 2, 0, 0, BIPOLAR), 52429) << "true at the factory's settings";

  // Coarse offset (potentiometer 0) 10 steps up: 10 mV.
  const uint8_t offset = static_cast<uint8_t>(config.info.adPotis[0][0]);
  EXPECT_EQ(SetADPoti(CARD, 0, offset + 10), 0);
  EXPECT_EQ(ReadADSingle(CARD, 2, 0, 0, BIPOLAR), 52953);
  // Coarse gain (potentiometer 2) 25 steps down: -0.5 %.
  const uint8_t gain = static_cast<uint8_t>(config.info.adPotis[0][2]);
  EXPECT_EQ(SetADPoti(CARD, 2, gain - 25), 2);
  EXPECT_EQ(ReadADSingle(CARD, 2, 0, 0, BIPOLAR), 52691);
  // The potentiometer word of register 31 puts them back (DAC A's trim in its upper half).
  for (uint32_t k : {0u, 2u}) {
    const uint32_t word = static_cast<uint32_t>(config.info.adPotis[0][k] & 0xFF) | (k << 8) |
                          (static_cast<uint32_t>(config.info.daTrims[0][k]) << 10) | (k << 18);
    ASSERT_EQ(WriteRegister(CARD, 31, static_cast<int32_t>(word)), 1);
  }
  EXPECT_EQ(ReadADSingle(CARD, 2, 0, 0, BIPOLAR), 52429);

  // DAC A's offset trim (register 40) moves its output: 4 steps of 0.2 mV.
  ASSERT_TRUE(WriteDA(CARD, 0, 104858));  // 2 V
  const int32_t before = ReadADSingle(CARD, FED_BACK_INPUT, 0, 0, BIPOLAR);
  ASSERT_EQ(WriteRegister(CARD, 40, 0x2C0000 | (config.info.daTrims[0][1] + 4)), 1);
  EXPECT_EQ(ReadADSingle(CARD, FED_BACK_INPUT, 0, 0, BIPOLAR) - before, 42) << "0.8 mV";
}

// VENTRIX powers up in its unipolar D/A range: a trim word moves DAC A there,
// from the trims the card keeps for that range.
TEST_F(AnalogIoTest, ATrimWordMovesTheOutputOfACardThatPowersUpUnipolar) {
  const simcard::SimCardConfig config = ConfigOf("VENTRIX/USB");
  simcard::SimCard& sim = StartCard(config);
  ASSERT_FALSE(sim.FrontEnd().DaBipolar(0));
  ASSERT_TRUE(WriteDA(CARD, 0, 0));  // 5 V in 0..10 V
  ASSERT_EQ(ReadADSingle(CARD, FED_BACK_INPUT, 0, 0, UNIPOLAR), 0);
  // The offset 10 steps up: 2 mV, 0.004 V of the unipolar A/D codes, in 16-bit steps.
  ASSERT_EQ(WriteRegister(CARD, 40, 0x2C0000 | (config.info.daTrims[0][3] + 10)), 1);
  EXPECT_EQ(ReadADSingle(CARD, FED_BACK_INPUT, 0, 0, UNIPOLAR), 208);
}

TEST_F(AnalogIoTest, TheDelayAndTheOversamplingMakeASingleConversionTakeItsTime) {
  simcard::SimCard& sim = StartCard("nimbo/USB");
  ASSERT_EQ(SetADEOCDelay(CARD, 20000), 0);  // 20 us on this FPGA
  const int64_t charged = sim.Latency().ChargedNs();
  int32_t value = 0;
  ASSERT_EQ(ADSingleConversion(CARD, 2, 4, 0, BIPOLAR, value), 0);
  // Four USB round trips of 125 us, and 16 samples of 2 us + 20 us.
  EXPECT_EQ(sim.Latency().ChargedNs() - charged, 4 * 125'000 + 16 * 22'000);
}

}  // namespace

// The digital side of the simulated cards through the card library: TTL
// outputs that read back on their port, inputs that move or are looped back,
// one or two port groups; counters and encoders that advance with time or TTL
// edges as ConfigCounter programs them, cleared and reset.

#include <gtest/gtest.h>

#include <cstdint>

#include "cardlib/card_errors.h"
#include "cardlib/counters.h"
#include "cardlib/da_ttl.h"
#include "platform/clock.h"
#include "support/running_cards_fixture.h"

namespace {

using namespace cardlib;

constexpr int64_t MS = 1'000'000;

class TtlCountersTest : public testsupport::RunningCardsTest {
 protected:
  // When the card acted on the request that just ended.
  static int64_t CardTime(const simcard::SimCard& sim) { return sim.CardProcessor()->LastWordNs(); }
};

TEST_F(TtlCountersTest, OutputsReadBackAndInputsMoveOverTime) {
  simcard::SimCard& sim = StartCard("nimbo/USB");  // 24 TTL bits in one group
  for (int32_t bit = 0; bit < 8; ++bit) ASSERT_TRUE(SetTTLBitDirection(0, bit, TTL_OUTPUT));
  ASSERT_TRUE(WriteTTL(0, 0, 0x0000A5));
  const int32_t first = ReadTTL(0, 0);
  ASSERT_NE(first, CARD_ERROR);
  EXPECT_EQ(first & 0xFF, 0xA5) << "port A: the outputs";
  EXPECT_EQ(static_cast<uint32_t>(first) & ~0xFFFFFFu, 0u) << "a card of 24 bits";
  EXPECT_EQ(static_cast<uint32_t>(first) >> 8,
            (sim.World().TtlInputLevels(CardTime(sim)) & 0xFFFF00) >> 8) << "ports B and C: the outside";

  platform::Sleep(100);  // the pattern at the inputs moves every 100 ms
  const int32_t later = ReadTTL(0, 0);
  EXPECT_EQ(later & 0xFF, 0xA5);
  EXPECT_NE(later & 0xFFFF00, first & 0xFFFF00);
  EXPECT_EQ(ReadTTL(0, 1), 0) << "no second group";

  // A loopback plug: port A's outputs reach port C's inputs.
  sim.World().SetTtlLoopback(true);
  EXPECT_EQ((ReadTTL(0, 0) >> 16) & 0xFF, 0xA5);
  ASSERT_TRUE(WriteTTL(0, 0, 0x00003C));
  EXPECT_EQ((ReadTTL(0, 0) >> 16) & 0xFF, 0x3C);
  EXPECT_FALSE(SetTTLBitDirection(0, 32, TTL_OUTPUT)) << "no bit 32";
}

TEST_F(TtlCountersTest, ATwoGroupCardCarriesPortsCAndDInGroupOne) {
  simcard::SimCard& sim = StartCard("VENTRIX/USB");
  sim.World().SetTtlInputs({0x12345678, 0});
  for (int32_t bit : {0, 8, 16, 24}) ASSERT_TRUE(SetTTLBitDirection(0, bit, TTL_OUTPUT));
  ASSERT_TRUE(WriteTTL(0, 0, 0xFFFF));
  ASSERT_TRUE(WriteTTL(0, 1, 0x0000));
  // Outputs 0 and 8 high, 16 and 24 low; the other bits from outside.
  EXPECT_EQ(ReadTTL(0, 0), ((0x5678 & ~0x0101) | 0x0101));
  EXPECT_EQ(ReadTTL(0, 1), 0x1234 & ~0x0101);
}

TEST_F(TtlCountersTest, APulseCounterAdvancesWithItsInputAndIsReset) {
  simcard::SimCard& sim = StartCard("nimbo/USB");  // type 42: bit per counter
  // Counter 1, pulses, level 1 (rising edges), preset 0: its input carries 2 kHz.
  ASSERT_EQ(ConfigCounter(0, 1, COUNTER_MODE_PULSE, 0, 1, 1, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(ResetCounters(0, 1 << 1), 0);
  const int64_t reset = CardTime(sim);
  platform::Sleep(250);
  const int32_t value = ReadCounter(0, 1);
  const simcard::AnalogWorld& world = sim.World();
  EXPECT_EQ(static_cast<uint64_t>(value), world.CounterEdges(1, true, reset, CardTime(sim)));
  EXPECT_GE(value, 500);
  platform::Sleep(250);
  EXPECT_GT(ReadCounter(0, 1), value) << "it advances";

  ASSERT_EQ(ResetCounters(0, 1 << 1), 0);
  const int64_t again = CardTime(sim);
  platform::Sleep(10);
  const int32_t afterReset = ReadCounter(0, 1);
  EXPECT_EQ(static_cast<uint64_t>(afterReset), world.CounterEdges(1, true, again, CardTime(sim)));
  EXPECT_LT(afterReset, 100) << "counting from the reset";

  // Frequency mode: the edges of the last second.
  ASSERT_EQ(ConfigCounter(0, 1, COUNTER_MODE_FREQUENCY, 0, 1, 1, 0, 0, 0, 0, 0), 0);
  platform::Sleep(2100);
  EXPECT_EQ(ReadCounter(0, 1), 2000);
  EXPECT_EQ(ReadCounter(0, 9), CARD_ERROR) << "a card of seven counters: no answer";
}

TEST_F(TtlCountersTest, AnEncoderAdvancesWithItsShaftAndIsClearedAndReset) {
  simcard::SimCard& sim = StartCard("nimbo/USB");
  const simcard::AnalogWorld& world = sim.World();
  // Counter 5 (second bank) is wired to encoder 5: 3000 lines a second.
  // Encoder mode, level 1, clear, hardware reset off (0 sets its bit), rising edge, 4x.
  ASSERT_EQ(ConfigCounter(0, 5, COUNTER_MODE_ENCODER, 0, 0, 1, 1, 0, 0, 2, 0), 0);
  platform::Sleep(100);
  const int32_t sinceClear = ReadCounter(0, 5);
  EXPECT_GE(sinceClear, 1200) << "12000 steps a second";
  EXPECT_LT(sinceClear, 1300);

  // The kernel's reset: from then on, the quadrature steps since.
  ASSERT_EQ(ResetCounters(0, 1 << 5), 0);
  const int64_t reset = CardTime(sim);
  platform::Sleep(100);
  const int32_t value = ReadCounter(0, 5);
  const int64_t now = CardTime(sim);
  EXPECT_EQ(value, world.EncoderQuarterSteps(5, now) - world.EncoderQuarterSteps(5, reset));
  // 1x interpolation: a count a line.
  ASSERT_EQ(ConfigCounter(0, 5, COUNTER_MODE_ENCODER, 0, 0, 1, 0, 0, 0, 0, 0), 0);
  platform::Sleep(100);
  const int32_t lines = ReadCounter(0, 5);
  EXPECT_EQ(lines, world.EncoderQuarterSteps(5, CardTime(sim)) / 4 - world.EncoderQuarterSteps(5, reset) / 4);
}

TEST_F(TtlCountersTest, TheFixedLayoutsEncoderAndItsTtlCounter) {
  simcard::SimCard& sim = StartCard("KV_TR-8/16B/HS");
  const simcard::AnalogWorld& world = sim.World();
  // Counter 2: the encoder word of register 74; 1500 lines a second, 2x, clear (mask 16).
  ASSERT_EQ(ConfigCounter(0, 2, COUNTER_MODE_ENCODER, 0, 0, 1, 1, 0, 0, 1, 0), 0);
  const int64_t cleared = CardTime(sim);  // its last request: the reset of the encoder
  platform::Sleep(200);
  const int32_t value = ReadCounter(0, 2);
  const int64_t now = CardTime(sim);
  EXPECT_EQ(value, world.EncoderQuarterSteps(2, now) / 2 - world.EncoderQuarterSteps(2, cleared) / 2);
  EXPECT_GE(value, 600) << "3000 counts a second";

  // Counter 1 counts the edges of TTL bit 22, an input from now on.
  sim.World().SetTtlInputs({1u << 22, 10 * MS});  // bit 22 high for 10 ms every 320 ms
  ASSERT_EQ(ConfigCounter(0, 1, COUNTER_MODE_PULSE, 0, 0, 1, 1, 0, 0, 0, 0), 0);
  const int64_t start = CardTime(sim);
  platform::Sleep(1000);
  const int32_t edges = ReadCounter(0, 1);
  EXPECT_EQ(static_cast<uint64_t>(edges), world.TtlEdges(22, true, start, CardTime(sim)));
  EXPECT_GE(edges, 3);
}

}  // namespace

// Single A/D conversions byte-level against the scripted fake driver, and the
// conversions between codes and volts.

#include "cardlib/ad_single.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "cardlib/adapter_usb.h"
#include "cardlib/card_errors.h"
#include "cardlib/ioctl_codes.h"
#include "support/platform_fixture.h"
#include "support/request_bytes.h"

namespace {

using namespace cardlib;
using platform::LittleEndianWords;
using testsupport::Bytes;
using testsupport::Success;
using testsupport::WordBytes;

// Checks single conversions at request level and the arithmetic between codes and volts. The
// fixture class opens a scripted card and queues the replies of one conversion. A test then calls
// ReadADSingle and compares both the result and the requests the fake driver logged. The
// conversion tests at the end need no card, since they call pure functions on tables of values.
constexpr int32_t CARD = 3;

class ADSingleTest : public testsupport::ScriptedCardTest {
 protected:
  void OpenCard() {
    testsupport::ScriptedCardConfig config;
    config.deviceNumber = CARD;
    ASSERT_EQ(OpenScriptedCard(CARD, config), 0u);
  }
  // The replies of one conversion: the lock granted, the code word, the lock released.
  void QueueConversion(uint32_t code) {
    // Both lock replies wait under the same request code, so the first answers the acquire and the
    // second the release. The exchange and the word packet have no reply queued here and rely on
    // the fixture's defaults.
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({0})));
    backend_.Queue(IOCTL_RQ4_BULK_READ, Success(WordBytes({code})));
    backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({0})));
  }
};

TEST_F(ADSingleTest, SendsChannelGainWordAndOversamplingThenReadsTheCode) {
  OpenCard();
  QueueConversion(0x012345);
  EXPECT_EQ(ReadADSingle(CARD, 7, 4, 2, 1), 0x012345);

  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
  EXPECT_EQ(requests[1].code, IOCTL_RQ4_EXCHANGE);
  // The call's arguments are channel, oversampling, gain and range, but the words go out as
  // channel 7, gain word 2, oversampling 4. Swapping the last two would still send a well-formed
  // request.
  EXPECT_EQ(requests[1].in,
            (Bytes{0x02, 0x01, 0xE8, 0x00, 0x06, 0x05, 0x00, 0x03, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(requests[1].outSize, 0u);
  EXPECT_EQ(Payload(requests[2]), (Bytes{0x07, 0x05, 0x00, 0x01}));  // DSP_To_Long
  EXPECT_EQ(requests[3].code, IOCTL_RQ4_BULK_READ);
  EXPECT_EQ(requests[4].in, LittleEndianWords({LOCK_RELEASE}));
}

TEST_F(ADSingleTest, GainWordTakesGain0To3AndBit2ForTheUnipolarRange) {
  OpenCard();
  struct Case {
    int32_t gain, range;
    uint32_t word;
  };
  // Gains outside 0 to 3 fall back to 0. An even range adds 4 and an odd one adds nothing, so gain
  // 1 with range 2 gives 1 + 4 = 5, while range 3 leaves gain 2 as it is.
  const Case cases[] = {{5, 1, 0}, {-1, 1, 0}, {3, 1, 3}, {0, 0, 4}, {2, 0, 6}, {1, 2, 5}, {2, 3, 2}};
  for (const Case& c : cases) {
    backend_.ClearRequests();
    QueueConversion(0);
    ReadADSingle(CARD, 1, 0, c.gain, c.range);
    const auto exchanges = backend_.RequestsWithCode(IOCTL_RQ4_EXCHANGE);
    ASSERT_EQ(exchanges.size(), 1u);
    // The start part, then the words channel, gain word, oversampling.
    Bytes expected{0x02, 0x01, 0xE8, 0x00, 0x06, 0x05, 0x00, 0x03};
    const Bytes words = WordBytes({1, c.word, 0});
    expected.insert(expected.end(), words.begin(), words.end());
    EXPECT_EQ(exchanges[0].in, expected) << "gain " << c.gain << " range " << c.range;
  }
}

TEST_F(ADSingleTest, CodeIsSignExtendedFromBit23) {
  OpenCard();
  // Bit 23 is set, so 16252928 - 16777216 = -524288, the lowest code VoltsToCode yields.
  QueueConversion(0xF80000);
  EXPECT_EQ(ReadADSingle(CARD, 0, 0, 0, 1), -524288);
  QueueConversion(0x7FFFF);
  EXPECT_EQ(ReadADSingle(CARD, 0, 0, 0, 1), 524287);
}

TEST_F(ADSingleTest, NotOpenAndBusyCardsAreTold) {
  EXPECT_EQ(ReadADSingle(CARD, 0, 0, 0, 1), CARD_ERROR);
  OpenCard();
  // Reply 1 refuses the lock, so no release may follow, as the single logged request confirms.
  backend_.Queue(IOCTL_RQ4_DEVICE_LOCK, Success(WordBytes({1})));  // held by another program
  EXPECT_EQ(ReadADSingle(CARD, 0, 0, 0, 1), CARD_ERROR) << "-1 would be a valid code";
  const auto requests = backend_.Requests();
  ASSERT_EQ(requests.size(), 1u) << "nothing but the lock request";
  EXPECT_EQ(requests[0].in, LittleEndianWords({LOCK_ACQUIRE}));
}

TEST(CodeConversion, CodeToVoltsDividesBy52428Point8) {
  EXPECT_EQ(CodeToVolts(524288), 10.0f);
  EXPECT_EQ(CodeToVolts(-262144), -5.0f);
  EXPECT_EQ(CodeToVolts(0), 0.0f);
  EXPECT_EQ(CodeToVolts(52429), 1.0000038f);
  // The error value gets no special treatment and comes out as 27200 volts, so callers must test
  // for CARD_ERROR before converting.
  EXPECT_EQ(CodeToVolts(CARD_ERROR), static_cast<float>(1426063360.0L / 52428.8L));
}

TEST(CodeConversion, VoltsToCodeRoundsHalvesToEvenAndClampsBothEnds) {
  struct Case {
    float volts;
    int32_t code;
  };
  // 10 volts is 524288 codes, one above the top, so it clamps, whereas -10 volts fits exactly. NaN
  // needs its own answer because converting it to an integer is undefined in C++.
  const Case cases[] = {
      {10.0f, 524287},   {9.9999f, 524283},   {0.0f, 0},           {-10.0f, -524288}, {-12.0f, -524288},
      {12.0f, 524287},   {1.0f, 52429},       {-1.0f, -52429},     {5.0f, 262144},
      // 5 (2k + 1) / 2^19 volts is exactly k + 0.5 codes: halves go to the even neighbour
      {25.0f / 524288.0f, 2},  {35.0f / 524288.0f, 4}, {-25.0f / 524288.0f, -2}, {-5.0f / 524288.0f, 0},
      {std::numeric_limits<float>::max(), 524287}, {-std::numeric_limits<float>::infinity(), -524288},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VoltsToCode(c.volts), c.code) << c.volts;
}

}  // namespace

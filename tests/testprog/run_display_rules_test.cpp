// The test run's display rules without a window: bit patterns of offset-binary
// codes, the value and D/A texts with either decimal separator, the track-bar
// volts, the hexadecimal single-value and counter texts, and the lenient
// reading of the rate text.

#include "testprog/run_display_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cardlib/ad_channel_list.h"
#include "cardlib/card_errors.h"

namespace testprog_test {
namespace {

using namespace testprog;

// A code is moved up by half the 20-bit range and cut to 12 bits: (code + 0x80000) >> 8. So 0
// gives 0x80000 >> 8 = 0x800, and -1 gives 0x7FFFF >> 8 = 0x7FF.
TEST(RunDisplayRulesTest, BitPatternOfASingleValueCode) {
  // The code's hexadecimal text and its 12-bit offset-binary pattern, as the
  // single-value display shows them with "Show Binary".
  struct Case {
    int32_t code;
    const char* hex;
    uint32_t offsetBinary;
    const char* pattern;
  };
  // The rows go from mid-scale to both ends of the 20-bit range and then past them. 0x7FFFFFFF +
  // 0x80000 = 0x8007FFFF is beyond the signed 32-bit maximum, so the sum must not be formed as a
  // signed 32-bit number.
  const Case cases[] = {
      {0, "00000000", 0x800, "00000 00-00-0001 00000000 000"},
      {-1, "FFFFFFFF", 0x7FF, "00000 00-00-0000 11111111 111"},
      {0x7FFFF, "0007FFFF", 0xFFF, "00000 00-00-0001 11111111 111"},
      {-0x80000, "FFF80000", 0x000, "00000 00-00-0000 00000000 000"},
      // Below full scale the addition wraps and zeros come in from the left.
      {-0x80001, "FFF7FFFF", 0xFFFFFF, "11111 11-11-1111 11111111 111"},
      {0x7FFFFFFF, "7FFFFFFF", 0x8007FF, "10000 00-00-0000 11111111 111"},
      {std::numeric_limits<int32_t>::min(), "80000000", 0x800800, "10000 00-00-0001 00000000 000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(CodeHexText(c.code), c.hex);
    EXPECT_EQ(ToOffsetBinary(c.code, 12), c.offsetBinary);
    EXPECT_EQ(BinaryText(ToOffsetBinary(c.code, 12)), c.pattern);
  }
}

// From bit 23 down, the groups hold 5, 2, 2, 4, 8 and 3 bits. Most rows set a single bit at a
// group's edge, such as bits 10 and 3 for the group of eight, so a digit in the wrong group shows.
TEST(RunDisplayRulesTest, BinaryTextGroupsTheLow24Bits) {
  struct Case {
    uint32_t value;
    const char* pattern;
  };
  const Case cases[] = {
      {1u << 23, "10000 00-00-0000 00000000 000"},
      {1u << 19, "00001 00-00-0000 00000000 000"},
      {1u << 18, "00000 10-00-0000 00000000 000"},
      {1u << 17, "00000 01-00-0000 00000000 000"},
      {1u << 16, "00000 00-10-0000 00000000 000"},
      {1u << 15, "00000 00-01-0000 00000000 000"},
      {1u << 14, "00000 00-00-1000 00000000 000"},
      {1u << 10, "00000 00-00-0000 10000000 000"},
      {1u << 3, "00000 00-00-0000 00000001 000"},
      {1u << 2, "00000 00-00-0000 00000000 100"},
      {1u, "00000 00-00-0000 00000000 001"},
      {0x1000000, "00000 00-00-0000 00000000 000"},  // bits above 23 are ignored
      {0xFFFFFFFF, "11111 11-11-1111 11111111 111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(BinaryText(c.value), c.pattern);
  }
}

// The shift is 20 minus the resolution: 0x12345 + 0x80000 = 0x92345 stays whole at 20 bits and
// loses its low 4 bits at 16. At 0 bits the shift of 20 leaves nothing.
TEST(RunDisplayRulesTest, ToOffsetBinaryShiftsByTheResolution) {
  EXPECT_EQ(ToOffsetBinary(0x12345, 20), 0x92345u);
  EXPECT_EQ(ToOffsetBinary(0x12345, 16), 0x9234u);
  EXPECT_EQ(ToOffsetBinary(0x12345, 0), 0u);
  EXPECT_EQ(ToOffsetBinary(-1, 0), 0u);
  // C++ leaves a shift of a 32-bit operand by 32 undefined, so this zero cannot come from a plain
  // shift of that width.
  EXPECT_EQ(ToOffsetBinary(-1, -12), 0u);  // a shift of 32 shifts every bit out
  // Above 20 bits the shift goes left: (1 + 0x80000) << 1 = 0x100002.
  EXPECT_EQ(ToOffsetBinary(1, 21), 0x100002u);
}

// Two limits apply, 4 decimals and 6 significant digits, and zeros then fill up to 4 decimals.
// 123.456789 is held by the six digits: 123.457, shown as +123.4570.
TEST(RunDisplayRulesTest, ValueTextHasFourDecimalsAfterOneRounding) {
  struct Case {
    double value;
    const char* point;
    const char* comma;
  };
  // 999999.4 and 999999.99 lie on either side of the step to the exponent form: at six digits the
  // first stays 999999, the second becomes 1000000.
  const Case cases[] = {
      {0.0, "+0.0000", "+0,0000"},
      {-0.0, "+0.0000", "+0,0000"},
      {-1.5, "-1.5000", "-1,5000"},
      {2.5, "+2.5000", "+2,5000"},
      {10.0, "+10.0000", "+10,0000"},
      {123.456789, "+123.4570", "+123,4570"},
      {1234.5678, "+1234.5700", "+1234,5700"},
      {-12345.678, "-12345.7000", "-12345,7000"},
      {123456.7, "+123457.0000", "+123457,0000"},
      {999999.4, "+999999.0000", "+999999,0000"},
      // One rounding at the coarser of the two limits: 4 decimals here, so the
      // sixth significant digit does not round the fifth first.
      {1.234549, "+1.2345", "+1,2345"},
      {9.99996, "+10.0000", "+10,0000"},
      {0.00005001, "+0.0001", "+0,0001"},
      {-0.00051, "-0.0005", "-0,0005"},
      // What rounds to zero shows no minus sign.
      {0.00004, "+0.0000", "+0,0000"},
      {-0.00004, "+0.0000", "+0,0000"},
      // More than 6 integer digits: the exponent form.
      {999999.99, "+1E+6", "+1E+6"},
      {1234567.0, "+1.23457E+6", "+1,23457E+6"},
      {-12345678.0, "-1.23457E+7", "-1,23457E+7"},
      {1.5e7, "+1.5E+7", "+1,5E+7"},
      {3e20, "+3E+20", "+3E+20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    EXPECT_EQ(ValueText(c.value, "."), c.point);
    EXPECT_EQ(ValueText(c.value, ","), c.comma);
  }
  // Infinity keeps its sign, while NaN shows none.
  EXPECT_EQ(ValueText(std::numeric_limits<double>::infinity(), "."), "+INF");
  EXPECT_EQ(ValueText(-std::numeric_limits<double>::infinity(), "."), "-INF");
  EXPECT_EQ(ValueText(std::nan(""), "."), "NAN");
}

// The position counts hundredths of a volt with the sign turned round: -555 gives 5.55 and 1000
// gives -10.
TEST(RunDisplayRulesTest, TrackBarPositionsGiveVoltsAndTheirDAText) {
  struct Case {
    int32_t position;
    double volts;
    const char* point;
    const char* comma;
  };
  const Case cases[] = {
      {-1000, 10.0, "+10.00", "+10,00"}, {1000, -10.0, "-10.00", "-10,00"}, {0, 0.0, "+0.00", "+0,00"},
      {250, -2.5, "-2.50", "-2,50"},     {-1, 0.01, "+0.01", "+0,01"},      {1, -0.01, "-0.01", "-0,01"},
      {-555, 5.55, "+5.55", "+5,55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const double volts = TrackBarVolts(c.position);
    // The comparison is exact, so the result must be the same double as the literal, with no
    // tolerance.
    EXPECT_EQ(volts, c.volts);
    // -0.0 == 0.0 is true, so the check above would accept a negative zero from position 0. Only
    // the sign bit tells the two apart.
    EXPECT_FALSE(std::signbit(volts) && volts == 0.0);
    EXPECT_EQ(DAVoltageText(volts, "."), c.point);
    EXPECT_EQ(DAVoltageText(volts, ","), c.comma);
  }
}

// The coarser limit decides: 123.456 becomes 123.5 at four digits and is filled up to +123.50.
// 12346 has five integer digits, so it takes the exponent form.
TEST(RunDisplayRulesTest, DATextHasTwoDecimalsAndFourSignificantDigits) {
  struct Case {
    double volts;
    const char* text;
  };
  const Case cases[] = {
      {-0.0, "+0.00"},      {-0.004, "+0.00"},    {0.005001, "+0.01"},    {-2.499, "-2.50"},   {123.456, "+123.50"},
      {999.96, "+1000.00"}, {9999.4, "+9999.00"}, {12346.0, "+1.235E+4"}, {-99999.0, "-1E+5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DAVoltageText(c.volts, "."), c.text);
  }
}

// The 32 bits are shown unsigned, so -1 reads +FFFFFFFF and the plus says nothing about the sign.
// CARD_ERROR comes out as ordinary digits; the text does not mark it as a failure.
TEST(RunDisplayRulesTest, CounterTextIsUnsignedHexadecimalWithAPlus) {
  struct Case {
    int32_t value;
    const char* text;
  };
  const Case cases[] = {
      {0, "+00000000"},
      {-1, "+FFFFFFFF"},
      {cardlib::CARD_ERROR, "+55000000"},
      {std::numeric_limits<int32_t>::min(), "+80000000"},
      {0x1234ABCD, "+1234ABCD"},
      {0xAF, "+000000AF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CounterText(c.value), c.text);
  }
}

// Leading blanks are skipped, then come an optional sign, an optional "$" or "0x" for hexadecimal,
// and digits up to the first character that is none. Without a digit the result is 0, as for "-
// 5", where a blank follows the sign. Numbers too large stop at the int64_t limits.
TEST(RunDisplayRulesTest, LenientIntegerKeepsWhatItCouldRead) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  // Its magnitude is one more than max, so it cannot be reached by reading a positive int64_t and
  // negating it.
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"   ", 0},
      {"42", 42},
      {"   42", 42},
      {"42abc", 42},
      {"100 Hz", 100},
      {"1.5", 1},
      {"012", 12},  // decimal, not octal
      {"+7", 7},
      {"-5", -5},
      {"- 5", 0},
      {"-", 0},
      {"$1F", 31},
      {"$1fz", 31},
      {"0x1F", 31},
      {"0X1f", 31},
      {"-$10", -16},
      {"  -0x10", -16},
      {"$", 0},
      {"0x", 0},
      {"0xg", 0},
      {"$ 1", 0},
      {"9223372036854775807", max},
      {"9223372036854775808", max},
      {"99999999999999999999999", max},
      {"-9223372036854775807", -max},
      {"-9223372036854775808", min},
      {"-99999999999999999999999", min},
      {"$7FFFFFFFFFFFFFFF", max},
      {"$FFFFFFFFFFFFFFFFFF", max},
      {"-$FFFFFFFFFFFFFFFFFF", min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LenientInteger(c.text), c.value);
  }
}

// A reading of 0 is raised to 1, so "abc" and "-0" give the rate 1, while a negative number or one
// above the limit gives no rate.
TEST(RunDisplayRulesTest, SampleRateIsReadLenientlyAndRefusedOutsideItsRange) {
  constexpr auto maxRate = static_cast<uint32_t>(cardlib::MAX_AD_RATE);
  struct Case {
    const char* text;
    std::optional<uint32_t> rate;
  };
  // The range has to be judged before the number is narrowed: as a signed 32-bit value, 4294967291
  // would be -5.
  const Case cases[] = {
      {"", 1},
      {"0", 1},
      {"1", 1},
      {"-0", 1},
      {"abc", 1},
      {"2", 2},
      {"1000", 1000},
      {"100 Hz", 100},
      {"$1F", 31},
      {"0x1F", 31},
      {"   250", 250},
      {"75000000", maxRate},
      {"-5", std::nullopt},
      {"-1", std::nullopt},
      {"75000001", std::nullopt},
      {"4294967291", std::nullopt},
      {"4294967297", std::nullopt},  // no wrap-around to 1 on 32 bits
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SampleRateFromText(c.text, maxRate), c.rate);
  }
  // The limit is the caller's.
  EXPECT_EQ(SampleRateFromText("500", 500), 500u);
  // A rate above the limit is refused, not lowered to 500.
  EXPECT_EQ(SampleRateFromText("501", 500), std::nullopt);
}

}  // namespace
}  // namespace testprog_test

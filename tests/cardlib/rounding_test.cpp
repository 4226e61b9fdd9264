// The library's Round at its edges: halves to the even neighbour, the ends of
// int32_t, and values it cannot hold.

#include "cardlib/rounding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using cardlib::RoundToInt;

TEST(RoundToInt, GoesToTheNearestHalvesToEvenAndStaysInsideInt32) {
  constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
  constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
  constexpr long double INF = std::numeric_limits<long double>::infinity();
  struct Case {
    long double value;
    int32_t rounded;
  };
  const Case cases[] = {
      // Halves to the even neighbour, on both sides of 0.
      {0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {-0.5L, 0}, {-1.5L, -2}, {-2.5L, -2}, {74998.5L, 74998},
      // Next to a half.
      {2.4999L, 2}, {2.5001L, 3},
      // The ends of int32_t and beyond.
      {2147483646.5L, 2147483646}, {2147483647.0L, MAX}, {2147483647.5L, MAX}, {1e12L, MAX}, {INF, MAX},
      {-2147483648.0L, MIN}, {-2147483648.5L, MIN}, {-1e12L, MIN}, {-INF, MIN},
      // No number.
      {std::numeric_limits<long double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundToInt(c.value), c.rounded) << static_cast<double>(c.value);
}

}  // namespace

#pragma once
// Round of the card library: to the nearest integer, halves to the even
// neighbour, in extended precision.

#include <cmath>
#include <cstdint>
#include <limits>

namespace cardlib {

// Rounded and kept inside int32_t: values beyond its range give its ends,
// a value that is not a number gives 0.
inline int32_t RoundToInt(long double Value) {
  if (std::isnan(Value)) return 0;
  const long double r = std::nearbyint(Value);
  if (r >= static_cast<long double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<long double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

}  // namespace cardlib

#pragma once
// The time a card takes: every USB round trip costs the bus its latency (a
// microframe at high speed, a frame at full speed) and a conversion its
// samples' time. The account charges it on the platform clock, so that in
// virtual time it costs nothing real while the program sees a card's timing.
// The clock sleeps whole milliseconds; what is left is carried to the next
// charge, so that in the long run every nanosecond is paid.

#include <cstdint>

namespace simcard {

inline constexpr int64_t HIGH_SPEED_ROUND_TRIP_NS = 125'000;
inline constexpr int64_t FULL_SPEED_ROUND_TRIP_NS = 1'000'000;

class LatencyAccount {
 public:
  void Charge(int64_t ns);
  // What is charged but not yet slept.
  int64_t OwedNs() const { return owedNs_; }
  // Charged since the card was plugged in.
  int64_t ChargedNs() const { return chargedNs_; }

 private:
  int64_t owedNs_ = 0;
  int64_t chargedNs_ = 0;
};

}  // namespace simcard

/*
 * Adds up charged nanoseconds and sleeps them off in whole milliseconds.
 */
#include "simcard/latency_account.h"

#include "platform/clock.h"

namespace simcard {

namespace {
constexpr int64_t NS_PER_MS = 1'000'000;
}  // namespace

void LatencyAccount::Charge(int64_t ns) {
  if (ns <= 0) return;
  owedNs_ += ns;
  chargedNs_ += ns;
  if (owedNs_ < NS_PER_MS) return;
  // Owing 2'300'000 sleeps 2 ms and leaves 300'000 owed.
  const int64_t ms = owedNs_ / NS_PER_MS;
  owedNs_ -= ms * NS_PER_MS;
  platform::Sleep(static_cast<uint32_t>(ms));
}

}  // namespace simcard

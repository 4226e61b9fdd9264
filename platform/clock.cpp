/*
 * Routes the time calls through one replaceable Clock, so callers of the free functions run on
 * real or virtual time unchanged. The slot starts with the steady clock, and each call looks up
 * the current clock again.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace platform {

namespace {
using SteadyNs = std::chrono::duration<int64_t, std::nano>;

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<SteadyNs>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t VIRTUAL_FREQUENCY = 10'000'000;  // 100 ns ticks, as on Windows

SteadyClock& RealClock() {
  static SteadyClock clock;
  return clock;
}

ServiceSlot<Clock>& Slot() {
  static ServiceSlot<Clock> slot(RealClock());
  return slot;
}
}  // namespace

void SteadyClock::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t SteadyClock::GetTickCount() {
  // The cast keeps the low 32 bits; the unsigned difference of two readings stays right across one
  // wrap.
  return static_cast<uint32_t>(SteadyNanoseconds() / 1'000'000);
}

int64_t SteadyClock::PerformanceCounter() { return SteadyNanoseconds(); }

int64_t SteadyClock::PerformanceFrequency() { return 1'000'000'000; }

void VirtualClock::Sleep(uint32_t milliseconds) {
  // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
  Advance(static_cast<int64_t>(milliseconds) * 1'000'000);
}

uint32_t VirtualClock::GetTickCount() { return static_cast<uint32_t>(now_ns_.load() / 1'000'000); }

int64_t VirtualClock::PerformanceCounter() {
  // One tick is 100 ns and the division rounds down, so 250 ns reads as 2.
  return now_ns_.load() / (1'000'000'000 / VIRTUAL_FREQUENCY);
}

int64_t VirtualClock::PerformanceFrequency() { return VIRTUAL_FREQUENCY; }

Clock& CurrentClock() { return Slot().Get(); }

Clock* InstallClock(Clock* clock) { return Slot().Set(clock); }

void Sleep(uint32_t milliseconds) { CurrentClock().Sleep(milliseconds); }

uint32_t GetTickCount() { return CurrentClock().GetTickCount(); }

bool QueryPerformanceCounter(int64_t& count) {
  count = CurrentClock().PerformanceCounter();
  return true;
}

bool QueryPerformanceFrequency(int64_t& frequency) {
  frequency = CurrentClock().PerformanceFrequency();
  return true;
}

int64_t MonotonicNanoseconds() {
  // Count and frequency must come from the same clock, so it is looked up once. At 10,000,000
  // ticks per second, a count of 25,000,000 gives 2 whole seconds plus 5,000,000 ticks, or
  // 2,500,000,000 ns.
  Clock& clock = CurrentClock();
  const int64_t count = clock.PerformanceCounter();
  const int64_t frequency = clock.PerformanceFrequency();
  // Split to keep count * 1e9 from overflowing on long runs.
  return (count / frequency) * 1'000'000'000 + (count % frequency) * 1'000'000'000 / frequency;
}

}  // namespace platform

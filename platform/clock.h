#pragma once
// Time as the library sees it: Sleep, GetTickCount and the performance counter.
// The program runs on the steady clock; tests run on virtual time, where Sleep
// advances the clock at once.

#include <atomic>
#include <cstdint>

#include "platform/service_slot.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual uint32_t GetTickCount() = 0;        // milliseconds, wraps at 2^32
  virtual int64_t PerformanceCounter() = 0;   // ticks
  virtual int64_t PerformanceFrequency() = 0; // ticks per second
};

class SteadyClock final : public Clock {
 public:
  void Sleep(uint32_t milliseconds) override;
  uint32_t GetTickCount() override;
  int64_t PerformanceCounter() override;
  int64_t PerformanceFrequency() override;
};

// Virtual time, counted in nanoseconds from 0. Sleep advances it; nothing else
// does unless a test calls Advance.
class VirtualClock final : public Clock {
 public:
  void Sleep(uint32_t milliseconds) override;
  uint32_t GetTickCount() override;
  int64_t PerformanceCounter() override;
  int64_t PerformanceFrequency() override;

  void Advance(int64_t nanoseconds) { now_ns_.fetch_add(nanoseconds); }
  void AdvanceMilliseconds(int64_t ms) { Advance(ms * 1'000'000); }
  int64_t NowNanoseconds() const { return now_ns_.load(); }

 private:
  std::atomic<int64_t> now_ns_{0};
};

Clock& CurrentClock();
Clock* InstallClock(Clock* clock);
using ScopedClock = ScopedInstall<Clock, InstallClock>;

// The Windows calls, on the current clock.
void Sleep(uint32_t milliseconds);
uint32_t GetTickCount();
bool QueryPerformanceCounter(int64_t& count);
bool QueryPerformanceFrequency(int64_t& frequency);

// Nanoseconds since an arbitrary start, from the current clock's performance counter.
int64_t MonotonicNanoseconds();

}  // namespace platform

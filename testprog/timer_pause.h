#pragma once
// The polling timers held off while a calibration is saved: each timer in turn
// is switched off once its handler is not at work, and afterwards each gets
// back the state it had, in the opposite order.

#include <QTimer>
#include <array>
#include <cstdint>

namespace testprog {

// The pause waits this long at most for a timer's handler to end its work.
// On the window thread a busy flag found set belongs to a handler further down
// the stack, which cannot end before the pausing handler does; waiting for it
// without a limit would hold the window for good.
inline constexpr uint32_t TIMER_BUSY_WAIT_LIMIT_MS = 1000;
// The pause ends with this wait, so that a request a timer handler had sent is through.
inline constexpr uint32_t TIMER_PAUSE_SETTLE_MS = 5;

inline constexpr size_t PAUSED_TIMERS = 5;

class TTimerPause {
 public:
  // Pauses Timers in their order, each after its flag in Busy is clear.
  TTimerPause(const std::array<QTimer*, PAUSED_TIMERS>& Timers, const std::array<bool, PAUSED_TIMERS>& Busy);
  // Resumes, unless Resume did already.
  ~TTimerPause();
  TTimerPause(const TTimerPause&) = delete;
  TTimerPause& operator=(const TTimerPause&) = delete;

  // Each timer, the last one first, back to the state it had before the pause.
  void Resume();

 private:
  std::array<QTimer*, PAUSED_TIMERS> FTimers;
  std::array<bool, PAUSED_TIMERS> FWasEnabled{};
  bool FResumed = false;
};

}  // namespace testprog

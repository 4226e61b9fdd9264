/*
 * Stops five timers one after the other on construction, noting which were active, and restarts
 * those on Resume or destruction, whichever comes first.
 */
#include "testprog/timer_pause.h"

#include "platform/clock.h"

namespace testprog {

namespace {

// Busy is a reference, so a handler that clears its flag during the sleeps ends the wait early.
void WaitWhileBusy(const bool& Busy) {
  for (uint32_t waited = 0; Busy && waited < TIMER_BUSY_WAIT_LIMIT_MS; ++waited) platform::Sleep(1);
}

}  // namespace

TTimerPause::TTimerPause(const std::array<QTimer*, PAUSED_TIMERS>& Timers, const std::array<bool, PAUSED_TIMERS>& Busy)
    : FTimers(Timers) {
  for (size_t i = 0; i < PAUSED_TIMERS; ++i) {
    WaitWhileBusy(Busy[i]);
    FWasEnabled[i] = FTimers[i]->isActive();
    FTimers[i]->stop();
  }
  platform::Sleep(TIMER_PAUSE_SETTLE_MS);
}

TTimerPause::~TTimerPause() { Resume(); }

void TTimerPause::Resume() {
  if (FResumed) return;
  FResumed = true;
  for (size_t i = PAUSED_TIMERS; i-- > 0;) {
    if (FWasEnabled[i]) {
      FTimers[i]->start();
    } else {
      FTimers[i]->stop();
    }
  }
}

}  // namespace testprog

#pragma once

namespace tarvex::foundation {

// A started one-shot timer (see TimerService). Destroying the handle disposes the timer.
class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;

  // Disposes the timer: a callback that has not started will not run. A callback that is already running,
  // or that the timer's thread has already taken up, may still finish, so callbacks must only ever try to
  // complete what they race for. Idempotent; safe from inside the timer's own callback.
  virtual void Cancel() = 0;
};

}  // namespace tarvex::foundation

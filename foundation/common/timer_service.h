#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "foundation/common/one_shot_timer.h"

namespace tarvex::foundation {

// Starts one-shot timers. Code that races a time limit against work takes a TimerService so that tests can
// hand it a ManualTimerService and fire the timer themselves.
class TimerService {
 public:
  virtual ~TimerService() = default;

  // Calls onFire once, on a thread of the service, when dueTime (zero or positive) has passed, unless the
  // returned timer is disposed first.
  virtual std::unique_ptr<OneShotTimer> Start(std::chrono::milliseconds dueTime,
                                              std::function<void()> onFire) = 0;

  // Real timers on the process-wide task pool.
  static TimerService& Default();
};

}  // namespace tarvex::foundation

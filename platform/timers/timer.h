#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/timers/steady_clock_source.h"

namespace tarvex::platform {

// A started timer. Stop (also run by the destructor) waits for a callback that is running, unless it is
// called from inside that callback; after it returns no callback starts.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void Stop() = 0;
};

// Where timers and the time they run on come from, so that code with timers tests against a clock it moves.
class TimerSource {
 public:
  virtual ~TimerSource() = default;

  virtual SteadyClockSource::TimePoint Now() const = 0;
  // Calls `callback` once `interval` has passed, and with `repeating` again every `interval`, until the
  // timer is stopped. Callbacks of one timer never overlap.
  virtual std::unique_ptr<Timer> Start(std::chrono::milliseconds interval, bool repeating,
                                       std::function<void()> callback) = 0;
};

}  // namespace tarvex::platform

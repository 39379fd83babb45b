#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvex::platform {

// The steady clock that timers read and wait on; tests hand timers a clock they move themselves.
class SteadyClockSource {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~SteadyClockSource() = default;

  virtual TimePoint Now() const = 0;
  // Waits on `condition` (`lock` held on entry and on return) until it is notified, wakes spuriously, or
  // this clock may have reached `deadline`. Callers check their condition and Now() again after it returns.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                         TimePoint deadline) const = 0;

  // std::chrono::steady_clock.
  static const SteadyClockSource& System();
};

}  // namespace tarvex::platform

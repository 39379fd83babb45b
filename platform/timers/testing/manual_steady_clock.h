#pragma once

#include <atomic>
#include <chrono>

#include "platform/timers/steady_clock_source.h"

namespace tarvex::platform::testing_support {

// A steady clock that moves only when the test advances it. Waiters look at it again every millisecond of
// real time, so a timer thread sees an advance within about a millisecond without the clock tracking them.
class ManualSteadyClock final : public SteadyClockSource {
 public:
  TimePoint Now() const override { return TimePoint(std::chrono::nanoseconds(now_.load())); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 TimePoint deadline) const override {
    if (Now() < deadline) condition.wait_for(lock, std::chrono::milliseconds(1));
  }
  void Advance(std::chrono::nanoseconds by) { now_.fetch_add(by.count()); }

 private:
  std::atomic<int64_t> now_{int64_t{1'000'000'000}};
};

}  // namespace tarvex::platform::testing_support

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/timers/timer.h"

namespace tarvex::platform::testing_support {

// Timers that fire on the test's thread, inside Advance, at the exact times they are due: the clock steps
// to each due time in order and runs that timer's callback there. Callbacks may start and stop timers.
class ManualTimerSource final : public TimerSource {
 public:
  ManualTimerSource();
  ~ManualTimerSource() override;

  SteadyClockSource::TimePoint Now() const override;
  std::unique_ptr<Timer> Start(std::chrono::milliseconds interval, bool repeating,
                               std::function<void()> callback) override;

  // Moves the clock forward, firing every timer that comes due on the way.
  void Advance(std::chrono::nanoseconds by);
  // Timers started and not yet stopped (one-shot timers that fired count as stopped).
  size_t ActiveCount() const;
  // The interval of each active timer, in start order.
  std::vector<std::chrono::milliseconds> ActiveIntervals() const;

  struct Entry;

 private:
  mutable std::mutex mutex_;
  SteadyClockSource::TimePoint now_;
  std::vector<std::shared_ptr<Entry>> entries_;  // guarded by mutex_
};

}  // namespace tarvex::platform::testing_support

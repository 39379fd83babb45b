#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/timers/steady_clock_source.h"
#include "platform/timers/timer.h"

namespace tarvex::platform {

// A one-shot or repeating timer on a steady clock, with a thread of its own that runs the callback. A
// repeating timer keeps its schedule (interval after interval from the start); when a callback overran one
// or more periods, the next runs a whole interval after it instead of in a burst.
class SteadyTimer final : public Timer {
 public:
  // Starts at once; the first callback is due `interval` (zero or more) from now.
  SteadyTimer(std::chrono::milliseconds interval, bool repeating, std::function<void()> callback,
              const SteadyClockSource& clock = SteadyClockSource::System());
  ~SteadyTimer() override;
  SteadyTimer(const SteadyTimer&) = delete;
  SteadyTimer& operator=(const SteadyTimer&) = delete;

  // Idempotent. From another thread it waits for a running callback; from inside the callback it returns
  // at once and the timer's thread ends when the callback returns (the timer may be destroyed meanwhile).
  void Stop() override;

 private:
  // Shared with the thread, so that a timer stopped and destroyed inside its own callback leaves the
  // thread something valid to finish with.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;  // guarded by mutex
  };
  static void Run(std::shared_ptr<State> state, SteadyClockSource::TimePoint deadline,
                  std::chrono::milliseconds interval, bool repeating, std::function<void()> callback,
                  const SteadyClockSource* clock);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Timers on a steady clock: SteadyTimer each.
class SteadyTimerSource final : public TimerSource {
 public:
  explicit SteadyTimerSource(const SteadyClockSource& clock = SteadyClockSource::System()) : clock_(clock) {}

  SteadyClockSource::TimePoint Now() const override { return clock_.Now(); }
  std::unique_ptr<Timer> Start(std::chrono::milliseconds interval, bool repeating,
                               std::function<void()> callback) override;

 private:
  const SteadyClockSource& clock_;
};

}  // namespace tarvex::platform

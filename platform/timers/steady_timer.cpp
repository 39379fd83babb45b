#include "platform/timers/steady_timer.h"

#include <utility>

namespace tarvex::platform {

SteadyTimer::SteadyTimer(std::chrono::milliseconds interval, bool repeating, std::function<void()> callback,
                         const SteadyClockSource& clock)
    : state_(std::make_shared<State>()) {
  if (interval < std::chrono::milliseconds::zero()) interval = std::chrono::milliseconds::zero();
  // A repeating timer of no interval would spin.
  if (repeating && interval == std::chrono::milliseconds::zero()) interval = std::chrono::milliseconds(1);
  // The schedule starts now, not when the thread gets going.
  thread_ = std::thread(&SteadyTimer::Run, state_, clock.Now() + interval, interval, repeating, std::move(callback),
                        &clock);
}

SteadyTimer::~SteadyTimer() { Stop(); }

void SteadyTimer::Stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // inside the callback: the thread ends once it returns
  } else {
    thread_.join();
  }
}

void SteadyTimer::Run(std::shared_ptr<State> state, SteadyClockSource::TimePoint deadline,
                      std::chrono::milliseconds interval, bool repeating, std::function<void()> callback,
                      const SteadyClockSource* clock) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    while (!state->stopping && clock->Now() < deadline) clock->WaitUntil(lock, state->changed, deadline);
    if (state->stopping) return;
    lock.unlock();
    callback();
    lock.lock();
    // Stopped from inside the callback: the timer, and the clock with it, may be gone already.
    if (state->stopping || !repeating) return;
    deadline += interval;
    if (const auto now = clock->Now(); deadline <= now) deadline = now + interval;
  }
}

std::unique_ptr<Timer> SteadyTimerSource::Start(std::chrono::milliseconds interval, bool repeating,
                                                std::function<void()> callback) {
  return std::make_unique<SteadyTimer>(interval, repeating, std::move(callback), clock_);
}

}  // namespace tarvex::platform

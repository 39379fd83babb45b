/*
 * The signal is a replaceable completion source: Set completes the current one, and Reset swaps in
 * a fresh one only if the current one is complete. Each wait first takes the current task under
 * the lock, then waits on that task alone with the lock released. A Reset in between therefore
 * cannot take back a release.
 */
#include "foundation/common/manual_reset_signal.h"

#include "foundation/common/task_limits.h"
#include "foundation/common/timeout.h"

namespace tarvex::foundation {

ManualResetSignal::ManualResetSignal(bool initiallySet, TimerService& timers) : timers_(timers) {
  if (initiallySet) current_.TrySetResult();
}

void ManualResetSignal::Set() {
  CompletionSource<void> current;
  {
    std::lock_guard lock(mutex_);
    current = current_;
  }
  // Continuations run inside this call; under the lock, one that called back into the signal would
  // deadlock.
  current.TrySetResult();
}

void ManualResetSignal::Reset() {
  std::lock_guard lock(mutex_);
  // A source still pending is kept, because waiters may hold its task and no later Set would reach
  // it.
  if (current_.Task().IsCompleted()) current_ = CompletionSource<void>();
}

bool ManualResetSignal::IsSet() const {
  return WhenSet().IsCompleted();
}

SharedTask<void> ManualResetSignal::WhenSet() const {
  std::lock_guard lock(mutex_);
  return current_.Task();
}

asio::awaitable<bool> ManualResetSignal::WaitAsync(std::chrono::nanoseconds timeout) const {
  CheckTimeout(timeout);
  auto whenSet = WhenSet();
  if (whenSet.IsCompleted()) co_return true;
  if (timeout == std::chrono::nanoseconds::zero()) co_return false;
  if (IsInfiniteTimeout(timeout)) {
    auto wait = whenSet.WaitAsync();
    co_await std::move(wait);
    co_return true;
  }
  auto within = CompletesWithin(whenSet, timeout, timers_);
  auto wait = within.ResultAsync();
  bool result = co_await std::move(wait);
  co_return result;
}

asio::awaitable<void> ManualResetSignal::WaitAsync() const {
  auto whenSet = WhenSet();
  auto wait = whenSet.WaitAsync();
  co_await std::move(wait);
}

}  // namespace tarvex::foundation

#pragma once

#include <chrono>
#include <memory>
#include <mutex>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/completion_source.h"
#include "foundation/common/shared_task.h"
#include "foundation/common/timer_service.h"

namespace tarvex::foundation {

// A signal that, once set, lets every waiter through until it is reset. Waits may be awaited or blocking,
// with a time-out; awaited time-outs run on the given TimerService. WhenSet gives the signal as a shared
// task, to race it against other work or bind it to a cancellation token (task_limits.h). The signal must
// outlive its awaits; a WhenSet task may outlive the signal.
class ManualResetSignal {
 public:
  explicit ManualResetSignal(bool initiallySet = false, TimerService& timers = TimerService::Default());
  ManualResetSignal(const ManualResetSignal&) = delete;
  ManualResetSignal& operator=(const ManualResetSignal&) = delete;

  // Releases every waiter; the waiters' continuations run on the calling thread, outside the signal's lock.
  void Set();
  // Later waits wait again; waits already released stay released.
  void Reset();
  bool IsSet() const;

  // A task that completes when the signal is set (already completed while it is set). A Reset after that
  // does not undo it.
  SharedTask<void> WhenSet() const;

  // True when the signal was set within the time-out. Zero only looks; kInfiniteTimeout waits for ever.
  // Never block on a task-pool thread.
  bool Wait(std::chrono::nanoseconds timeout) const { return WhenSet().Wait(timeout); }
  asio::awaitable<bool> WaitAsync(std::chrono::nanoseconds timeout) const;
  asio::awaitable<void> WaitAsync() const;

 private:
  mutable std::mutex mutex_;
  CompletionSource<void> current_;
  TimerService& timers_;
};

}  // namespace tarvex::foundation

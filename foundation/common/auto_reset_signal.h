#pragma once

#include <chrono>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/permit_queue.h"
#include "foundation/common/timer_service.h"

namespace tarvex::foundation {

// A signal that lets exactly one waiter through per Set: Set wakes the longest waiter, or, when nobody waits,
// stays set until the next wait takes it. Setting a set signal changes nothing. Waits may be awaited or
// blocking, with a time-out; awaited time-outs run on the given TimerService. The signal must outlive its
// awaits.
class AutoResetSignal {
 public:
  explicit AutoResetSignal(bool initiallySet = false, TimerService& timers = TimerService::Default())
      : permit_(initiallySet, timers) {}

  void Set() { permit_.Release(); }
  void Reset() { permit_.Withdraw(); }
  bool IsSet() const { return permit_.IsAvailable(); }

  // True when this wait took the signal, false when the time-out passed first. Zero only tries;
  // kInfiniteTimeout waits for ever. Never block on a task-pool thread.
  bool Wait(std::chrono::nanoseconds timeout) { return permit_.Acquire(timeout); }
  asio::awaitable<bool> WaitAsync(std::chrono::nanoseconds timeout);
  asio::awaitable<void> WaitAsync();

 private:
  PermitQueue permit_;
};

}  // namespace tarvex::foundation

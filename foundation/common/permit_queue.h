#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/completion_source.h"
#include "foundation/common/timer_service.h"

namespace tarvex::foundation {

// One permit and a first-come-first-served queue of those waiting for it; the core of AsyncLock and
// AutoResetSignal. Release hands the permit straight to the longest waiter, so a newcomer never overtakes a
// waiter. Every waiter is removed from the queue under the lock by exactly one party: Release (which grants
// it), its time-out, or its own cancellation. A waiter whose await is cancelled after it was granted passes
// the permit on, so the permit is never lost.
class PermitQueue {
 public:
  explicit PermitQueue(bool available, TimerService& timers = TimerService::Default());
  PermitQueue(const PermitQueue&) = delete;
  PermitQueue& operator=(const PermitQueue&) = delete;

  // Takes the permit if it is available now.
  bool TryAcquire();
  // Blocks until the permit is taken (true) or the time-out passes (false). Zero only tries;
  // kInfiniteTimeout waits for ever. Never call it on a task-pool thread.
  bool Acquire(std::chrono::nanoseconds timeout);
  // The same, awaited; the time-out runs on the TimerService. Asio cancellation of the await throws
  // asio::error::operation_aborted.
  asio::awaitable<bool> AcquireAsync(std::chrono::nanoseconds timeout);
  // Gives the permit to the longest waiter, or makes it available when nobody waits.
  void Release();
  // Makes an available permit unavailable.
  void Withdraw();
  bool IsAvailable() const;

 private:
  struct Waiter {
    CompletionSource<bool> source;
    bool granted = false;
  };
  struct State {
    explicit State(bool initiallyAvailable) : available(initiallyAvailable) {}
    std::mutex mutex;
    bool available;
    std::deque<std::shared_ptr<Waiter>> waiters;
  };

  // Static, with the state as a by-value parameter, so the frame never refers to the queue object itself.
  static asio::awaitable<bool> AcquireAsync(std::shared_ptr<State> state, TimerService& timers,
                                            std::chrono::nanoseconds timeout);
  static void Release(State& state);
  // True when the waiter was still queued (and is now removed). Takes the lock.
  static bool Remove(State& state, const std::shared_ptr<Waiter>& waiter);
  // Takes the permit when available; otherwise queues the waiter unless the time-out is zero.
  static bool TakeOrEnqueue(State& state, const std::shared_ptr<Waiter>& waiter, bool enqueue);

  std::shared_ptr<State> state_;
  TimerService& timers_;
};

}  // namespace tarvex::foundation

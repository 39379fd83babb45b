#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/task_status.h"

namespace tarvex::foundation {

// The part of a shared task that does not depend on its result type: the status, the fault, the
// continuations and the waits. SharedTask and CompletionSource are the interface; use this type directly only
// to write helpers that work for every result type.
//
// The status is written once, under the core's lock, together with the result or fault. Continuations and
// waiting threads are released after the lock is dropped, so no continuation ever runs under it.
class SharedTaskCore {
 public:
  using ContinuationId = uint64_t;

  SharedTaskCore() = default;
  SharedTaskCore(const SharedTaskCore&) = delete;
  SharedTaskCore& operator=(const SharedTaskCore&) = delete;
  virtual ~SharedTaskCore() = default;

  TaskStatus Status() const { return status_.load(std::memory_order_acquire); }
  bool IsCompleted() const { return Status() != TaskStatus::kPending; }

  // The fault of a faulted task; null otherwise.
  std::exception_ptr Exception() const;

  // Once completed: returns for a task that ran to completion, rethrows the fault of a faulted task and
  // throws OperationCanceledException for a cancelled one. Must not be called while pending.
  void RethrowIfNotSucceeded() const;

  // Completion, step one: the returned lock owns the core's lock when the task is still pending and owns
  // nothing otherwise. Store the result while holding it, then call FinishLocked.
  std::unique_lock<std::mutex> LockIfPending();
  // Completion, step two: publishes the final status, drops the lock, wakes the blocked waiters and runs the
  // continuations in the order they were added, on the calling thread.
  void FinishLocked(std::unique_lock<std::mutex> lock, TaskStatus status, std::exception_ptr fault);
  // Both steps for a task whose result needs no storing; false when the task had already completed.
  bool TryComplete(TaskStatus status, std::exception_ptr fault);

  // Adds a continuation that runs once, on the thread that completes the task. When the task has already
  // completed it runs at once on the calling thread and the id returned is 0. A continuation must not throw.
  ContinuationId AddContinuation(std::function<void()> continuation);
  // Removes a continuation that has not run; false when it ran, is running or was removed.
  bool RemoveContinuation(ContinuationId id);

  // Blocks the calling thread until the task completes or the time-out (kInfiniteTimeout: none) passes;
  // true when the task completed. Never call it on a task-pool thread.
  bool Wait(std::chrono::nanoseconds timeout) const;

  // Completes when the task completes, whatever its outcome; the caller's coroutine resumes on its own
  // executor: in place, inside the completing call, when the completer already runs inside the waiter's
  // strand, else posted to it. So complete a task with no lock held. Supports Asio per-operation
  // cancellation: a cancelled wait ends with asio::error::operation_aborted (thrown as std::system_error) and
  // leaves the task untouched.
  static asio::awaitable<void> WaitAsync(std::shared_ptr<SharedTaskCore> core);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable completed_;
  std::atomic<TaskStatus> status_{TaskStatus::kPending};
  std::exception_ptr fault_;
  std::vector<std::pair<ContinuationId, std::function<void()>>> continuations_;
  ContinuationId nextId_ = 1;
};

}  // namespace tarvex::foundation

#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "foundation/common/cancellation_token.h"
#include "foundation/common/completion_source.h"
#include "foundation/common/shared_task.h"
#include "foundation/common/task_race.h"
#include "foundation/common/task_status.h"
#include "foundation/common/timeout.h"
#include "foundation/common/timeout_exception.h"
#include "foundation/common/timer_service.h"

// Time-limited and cancellable waits on shared tasks. Each helper returns a task that completes on the first
// of the watched task and the limit (a one-shot timer, or a cancellation token); both sides complete one
// CompletionSource with try operations, so the first wins without a lock. Await the result
// (co_await WithTimeout(WithCancellation(task, token), 5s).ResultAsync()) or wait on it.
//
// The continuation that forwards the watched task's outcome runs synchronously on the thread that completes
// the watched task. Timer callbacks run on the TimerService's threads. An empty task handle is refused with
// std::invalid_argument.
namespace tarvex::foundation {

// Forwards the outcome of a finished task to the source with try operations: its result, its fault, or
// cancellation. A task that has not finished leaves the source untouched.
template <class T>
void CompleteFrom(const SharedTask<T>& task, const CompletionSource<T>& source) {
  switch (task.Status()) {
    case TaskStatus::kRanToCompletion:
      if constexpr (std::is_void_v<T>) {
        source.TrySetResult();
      } else {
        source.TrySetResult(task.Result());
      }
      break;
    case TaskStatus::kCanceled:
      source.TrySetCanceled();
      break;
    case TaskStatus::kFaulted:
      source.TrySetException(task.Exception());
      break;
    case TaskStatus::kPending:
      break;
  }
}

// The form for a source of bool, whatever the task's result: success sets true.
void CompleteFrom(const SharedTaskCore& task, const CompletionSource<bool>& source);

template <class T>
requires(!std::is_same_v<T, bool>) void CompleteFrom(const SharedTask<T>& task,
                                                     const CompletionSource<bool>& source) {
  CompleteFrom(*task.CoreHandle(), source);
}

// The task itself when it has finished or the time-out is kInfiniteTimeout. Otherwise a task with the watched
// task's outcome, or faulted with TimeoutException once the time-out has passed; a zero time-out gives a task
// already faulted with TimeoutException, and the watched task is not observed. A negative time-out other than
// kInfiniteTimeout throws std::invalid_argument.
template <class T>
SharedTask<T> WithTimeout(const SharedTask<T>& task, std::chrono::nanoseconds timeout,
                          TimerService& timers = TimerService::Default()) {
  const auto& watched = task.StateHandle();
  if (task.IsCompleted() || IsInfiniteTimeout(timeout)) return task;
  auto dueTime = ToTimerDueTime(timeout);
  CompletionSource<T> source;
  if (timeout == std::chrono::nanoseconds::zero()) {
    source.TrySetException(std::make_exception_ptr(TimeoutException()));
    return source.Task();
  }
  std::weak_ptr<detail::TaskState<T>> weakWatched = watched;
  TaskRace::AgainstTimer(
      watched, dueTime, timers,
      [source] { source.TrySetException(std::make_exception_ptr(TimeoutException())); },
      [source, weakWatched] {
        if (auto finished = weakWatched.lock()) CompleteFrom(SharedTask<T>(finished), source);
      });
  return source.Task();
}

// Whether the task finishes within the time-out: true when it runs to completion in time, false when the time
// runs out first, and the task's fault or cancellation when it fails in time. A task that has already
// finished gives true, whatever its outcome. A zero or infinite time-out throws std::invalid_argument before
// the task is looked at.
template <class T>
SharedTask<bool> CompletesWithin(const SharedTask<T>& task, std::chrono::nanoseconds timeout,
                                 TimerService& timers = TimerService::Default()) {
  if (timeout == std::chrono::nanoseconds::zero() || IsInfiniteTimeout(timeout)) {
    throw std::invalid_argument("CompletesWithin needs a finite, non-zero time-out.");
  }
  CompletionSource<bool> source;
  auto watched = task.CoreHandle();
  if (watched->IsCompleted()) {
    source.TrySetResult(true);
    return source.Task();
  }
  auto dueTime = ToTimerDueTime(timeout);
  std::weak_ptr<SharedTaskCore> weakWatched = watched;
  TaskRace::AgainstTimer(
      watched, dueTime, timers, [source] { source.TrySetResult(false); },
      [source, weakWatched] {
        if (auto finished = weakWatched.lock()) CompleteFrom(*finished, source);
      });
  return source.Task();
}

// A task with the watched task's outcome that ends cancelled when the token is cancelled first; a token
// already cancelled gives a cancelled task at once. A token that can never be cancelled gives the task
// itself.
template <class T>
SharedTask<T> WithCancellation(const SharedTask<T>& task, const CancellationToken& token) {
  const auto& watched = task.StateHandle();
  CompletionSource<T> source;
  if (token.IsCancellationRequested()) {
    source.TrySetCanceled();
    return source.Task();
  }
  if (task.IsCompleted() || !token.CanBeCanceled()) return task;
  std::weak_ptr<detail::TaskState<T>> weakWatched = watched;
  TaskRace::AgainstCancellation(
      watched, token, [source] { source.TrySetCanceled(); },
      [source, weakWatched] {
        if (auto finished = weakWatched.lock()) CompleteFrom(SharedTask<T>(finished), source);
      });
  return source.Task();
}

}  // namespace tarvex::foundation

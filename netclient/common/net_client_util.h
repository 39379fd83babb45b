#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include "foundation/common/cancellation_token.h"
#include "foundation/common/completion_source.h"
#include "foundation/common/shared_task.h"
#include "foundation/common/task_limits.h"
#include "foundation/common/task_pool.h"
#include "foundation/common/timer_service.h"

namespace tarvex::netclient {

// The network client's task helpers: a time limit or a cancellation on a task, forwarding a finished task's
// outcome into a completion source, and adapting a task to the callback style. They are the foundation's
// time-limited and cancellable waits (foundation/common/task_limits.h) under the names the network client
// uses; none of them logs.
//
// Time limits race a one-shot timer against a continuation that runs synchronously on the thread that
// finishes the watched task; both complete one completion source with try operations, so the first wins.
// Tests pass a ManualTimerService to fire the timer themselves.
class NetClientUtil {
 public:
  // The task itself when it has finished or the time-out is infinite; a task already faulted with
  // foundation::TimeoutException for a zero time-out; otherwise the task's outcome, or TimeoutException once
  // the time-out has passed. A negative time-out other than the infinite one throws std::invalid_argument.
  template <class T>
  static foundation::SharedTask<T> WithTimeout(
      const foundation::SharedTask<T>& task, std::chrono::nanoseconds timeout,
      foundation::TimerService& timers = foundation::TimerService::Default()) {
    return foundation::WithTimeout(task, timeout, timers);
  }

  // True when the task runs to completion within the time-out, false when the time runs out first, the
  // task's fault or cancellation when it fails in time; true for a task already finished, whatever its
  // outcome. A zero or infinite time-out throws std::invalid_argument.
  template <class T>
  static foundation::SharedTask<bool> CompletesWithin(
      const foundation::SharedTask<T>& task, std::chrono::nanoseconds timeout,
      foundation::TimerService& timers = foundation::TimerService::Default()) {
    return foundation::CompletesWithin(task, timeout, timers);
  }

  // Forwards a finished task's outcome with try operations; an unfinished task leaves the source untouched.
  template <class T>
  static void CompleteFrom(const foundation::SharedTask<T>& task,
                           const foundation::CompletionSource<T>& source) {
    foundation::CompleteFrom(task, source);
  }
  // The form for a source of bool: success sets true, whatever the task's result.
  template <class T>
  requires(!std::is_same_v<T, bool>) static void CompleteFrom(
      const foundation::SharedTask<T>& task, const foundation::CompletionSource<bool>& source) {
    foundation::CompleteFrom(task, source);
  }

  // The task to await instead of task: its outcome, or cancelled (awaiting it throws
  // foundation::OperationCanceledException) when the token is cancelled first or already was. The token
  // registration is removed on every path.
  template <class T>
  static foundation::SharedTask<T> WithCancellation(const foundation::SharedTask<T>& task,
                                                    const foundation::CancellationToken& token) {
    return foundation::WithCancellation(task, token);
  }

  // Adapts a task to the callback style: returns at once a new task that takes the task's outcome (result,
  // fault or cancellation) in a separate step on the executor (by default the task pool) once the task has
  // finished, and then calls the callback, when one is given, with that new task, already finished. An
  // exception from the callback ends that step and is dropped: the new task is finished by then. An empty
  // task handle throws std::invalid_argument.
  template <class T>
  static foundation::SharedTask<T> ContinueWithCompletion(
      const foundation::SharedTask<T>& task, std::function<void(const foundation::SharedTask<T>&)> callback,
      asio::any_io_executor executor = foundation::TaskPool::Executor()) {
    const auto& watched = task.StateHandle();
    foundation::CompletionSource<T> source;
    std::weak_ptr<foundation::detail::TaskState<T>> weakWatched = watched;
    task.OnCompleted([weakWatched, source, callback = std::move(callback), executor]() mutable {
      auto finished = weakWatched.lock();
      if (!finished) return;
      asio::post(executor, [finished, source, callback = std::move(callback)] {
        foundation::CompleteFrom(foundation::SharedTask<T>(finished), source);
        if (!callback) return;
        try {
          callback(source.Task());
        } catch (...) {
          // Ends the step only; a thread of the pool must not be taken down by a caller's callback.
        }
      });
    });
    return source.Task();
  }
};

}  // namespace tarvex::netclient

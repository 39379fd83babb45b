#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/shared_task_core.h"
#include "foundation/common/task_status.h"
#include "foundation/common/timeout.h"

namespace tarvex::foundation {

template <class T>
class CompletionSource;

namespace detail {

template <class T>
struct TaskResult {
  using Storage = T;
  using ConstRef = const T&;
};
template <>
struct TaskResult<void> {
  using Storage = std::monostate;
  using ConstRef = void;
};

// A task's core plus the storage of its result, written once under the core's lock before the status.
template <class T>
class TaskState : public SharedTaskCore {
 public:
  std::optional<typename TaskResult<T>::Storage> value;
};

}  // namespace detail

// A handle on the outcome of work that finishes once: a result of type T (or none, for void), a fault, or
// cancellation. Unlike an asio::awaitable it may be awaited from many places, waited on with a time-out and
// asked whether it has finished. Copies share one task. A default-constructed handle has no task; every
// operation but IsValid then throws std::invalid_argument.
//
// Threads: every member may be called from any thread. Blocking members (Wait, Result) must not run on a
// task-pool thread. Continuations added with OnCompleted run on the thread that completes the task.
template <class T>
class SharedTask {
 public:
  using ContinuationId = SharedTaskCore::ContinuationId;

  SharedTask() = default;
  explicit SharedTask(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool IsValid() const { return state_ != nullptr; }

  TaskStatus Status() const { return State().Status(); }
  bool IsCompleted() const { return State().IsCompleted(); }
  bool IsCompletedSuccessfully() const { return Status() == TaskStatus::kRanToCompletion; }
  bool IsFaulted() const { return Status() == TaskStatus::kFaulted; }
  bool IsCanceled() const { return Status() == TaskStatus::kCanceled; }
  // The fault of a faulted task; null otherwise.
  std::exception_ptr Exception() const { return State().Exception(); }

  // Blocks until the task completes or the time-out (kInfiniteTimeout: none) passes; true when it completed,
  // whatever its outcome.
  bool Wait(std::chrono::nanoseconds timeout) const { return State().Wait(timeout); }
  void Wait() const { State().Wait(kInfiniteTimeout); }

  // Blocks until the task completes, then returns its result, rethrows its fault, or throws
  // OperationCanceledException. The reference stays valid while any handle to the task lives.
  typename detail::TaskResult<T>::ConstRef Result() const {
    Wait();
    state_->RethrowIfNotSucceeded();
    if constexpr (!std::is_void_v<T>) return *state_->value;
  }

  // Completes when the task completes, whatever its outcome.
  asio::awaitable<void> WaitAsync() const { return SharedTaskCore::WaitAsync(CoreHandle()); }

  // Awaits the task: a copy of its result, its fault rethrown, or OperationCanceledException. Cancelling the
  // await (Asio per-operation cancellation) throws asio::error::operation_aborted and leaves the task alone.
  asio::awaitable<T> ResultAsync() const { return AwaitResult(StateHandle()); }

  // Runs the continuation once on the thread that completes the task, or at once on the calling thread when
  // it already has (the id is then 0). The continuation must not throw.
  ContinuationId OnCompleted(std::function<void()> continuation) const {
    return State().AddContinuation(std::move(continuation));
  }
  bool RemoveContinuation(ContinuationId id) const { return State().RemoveContinuation(id); }

  // The shared state, for helpers that work on any result type.
  std::shared_ptr<SharedTaskCore> CoreHandle() const { return StateHandle(); }
  const std::shared_ptr<detail::TaskState<T>>& StateHandle() const {
    if (!state_) throw std::invalid_argument("The task handle is empty.");
    return state_;
  }

  // True when both handles name the same task.
  friend bool operator==(const SharedTask& a, const SharedTask& b) { return a.state_ == b.state_; }

 private:
  detail::TaskState<T>& State() const { return *StateHandle(); }

  // Static, with the state as a by-value parameter, so the frame never refers to a handle that may be a
  // temporary (asio::awaitable starts lazily).
  static asio::awaitable<T> AwaitResult(std::shared_ptr<detail::TaskState<T>> state) {
    auto wait = SharedTaskCore::WaitAsync(state);
    co_await std::move(wait);
    state->RethrowIfNotSucceeded();
    if constexpr (std::is_void_v<T>) {
      co_return;
    } else {
      co_return *state->value;
    }
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace tarvex::foundation

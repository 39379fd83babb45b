#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "foundation/common/shared_task.h"
#include "foundation/common/task_status.h"

namespace tarvex::foundation {

// Completes a SharedTask from outside; a source is a handle, so its try operations are const and copies
// captured by callbacks complete the same task. The three try operations race freely: the first wins, and
// every later one does nothing and answers false. Copies share one task. A task whose sources are all dropped
// before completion stays pending.
//
// Continuations of the task run on the thread whose try operation won, after the lock is released.
template <class T>
class CompletionSource {
 public:
  CompletionSource() : state_(std::make_shared<detail::TaskState<T>>()) {}

  SharedTask<T> Task() const { return SharedTask<T>(state_); }

  bool TrySetResult() const requires std::is_void_v<T> {
    return state_->TryComplete(TaskStatus::kRanToCompletion, nullptr);
  }

  template <class U>
  requires(!std::is_void_v<T> && std::is_constructible_v<T, U&&>) bool TrySetResult(U&& value) const {
    auto lock = state_->LockIfPending();
    if (!lock.owns_lock()) return false;
    state_->value.emplace(std::forward<U>(value));
    state_->FinishLocked(std::move(lock), TaskStatus::kRanToCompletion, nullptr);
    return true;
  }

  // A null fault is refused (std::invalid_argument).
  bool TrySetException(std::exception_ptr fault) const {
    if (!fault) throw std::invalid_argument("A task fault must not be empty.");
    return state_->TryComplete(TaskStatus::kFaulted, std::move(fault));
  }

  bool TrySetCanceled() const { return state_->TryComplete(TaskStatus::kCanceled, nullptr); }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace tarvex::foundation

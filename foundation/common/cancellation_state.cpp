/*
 * Keeps callbacks in a map ordered by increasing id, so taking the first entry each time gives
 * registration order. One mutex guards the map, the running id and the cancelling thread, and it
 * is released around each callback so that callbacks may register, unregister or dispose.
 */
#include "foundation/common/cancellation_state.h"

#include <exception>
#include <utility>

namespace tarvex::foundation {

uint64_t CancellationState::Register(std::function<void()> callback) {
  if (!callback) return 0;
  {
    std::lock_guard lock(mutex_);
    if (!canceled_.load(std::memory_order_relaxed)) {
      uint64_t id = nextId_++;
      callbacks_.emplace(id, std::move(callback));
      return id;
    }
  }
  callback();
  return 0;
}

bool CancellationState::Unregister(uint64_t id) {
  if (id == 0) return false;
  std::lock_guard lock(mutex_);
  return callbacks_.erase(id) != 0;
}

void CancellationState::WaitWhileRunning(uint64_t id) {
  if (id == 0) return;
  std::unique_lock lock(mutex_);
  // A callback disposing its own registration would otherwise wait for itself to end.
  if (cancelingThread_ == std::this_thread::get_id()) return;
  callbackDone_.wait(lock, [&] { return runningId_ != id; });
}

void CancellationState::Cancel() {
  std::unique_lock lock(mutex_);
  if (canceled_.load(std::memory_order_relaxed)) return;
  canceled_.store(true, std::memory_order_release);
  cancelingThread_ = std::this_thread::get_id();
  std::exception_ptr firstError;
  // One callback at a time, so that an Unregister during Cancel still keeps a later callback from running.
  while (!callbacks_.empty()) {
    auto first = callbacks_.begin();
    runningId_ = first->first;
    auto callback = std::move(first->second);
    callbacks_.erase(first);
    lock.unlock();
    try {
      callback();
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
    // Destroys the callback and its captures before waiters are woken, and outside the lock, since
    // a captured object's destructor may call back into this state.
    callback = nullptr;
    lock.lock();
    runningId_ = 0;
    callbackDone_.notify_all();
  }
  cancelingThread_ = {};
  lock.unlock();
  if (firstError) std::rethrow_exception(firstError);
}

}  // namespace tarvex::foundation

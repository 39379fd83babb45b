#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tarvex::foundation {

// The shared state behind a CancellationSource and its tokens: the cancelled flag and the registered
// callbacks. Use it through CancellationSource, CancellationToken and CancellationRegistration.
class CancellationState {
 public:
  CancellationState() = default;
  CancellationState(const CancellationState&) = delete;
  CancellationState& operator=(const CancellationState&) = delete;

  bool IsCancellationRequested() const { return canceled_.load(std::memory_order_acquire); }

  // Keeps the callback until Cancel and returns its id. When cancellation was already requested the
  // callback runs at once, on the calling thread, and the id is 0.
  uint64_t Register(std::function<void()> callback);

  // Removes a callback that has not started; false when it already ran, is running or was removed.
  bool Unregister(uint64_t id);

  // Returns once the callback with this id is no longer running on another thread. A callback that
  // unregisters itself from its own thread does not wait for itself.
  void WaitWhileRunning(uint64_t id);

  // The first call marks the state cancelled and runs the callbacks once each, in registration order, on the
  // calling thread, with no lock held. Every callback runs even when an earlier one throws; the first
  // exception then reaches the caller. Later calls do nothing.
  void Cancel();

 private:
  std::mutex mutex_;
  std::condition_variable callbackDone_;
  std::atomic<bool> canceled_{false};
  std::map<uint64_t, std::function<void()>> callbacks_;
  uint64_t nextId_ = 1;
  uint64_t runningId_ = 0;
  std::thread::id cancelingThread_;
};

}  // namespace tarvex::foundation

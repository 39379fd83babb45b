#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace tarvex::foundation {

class ReentrantLockGuard;

// A lock that the holding thread may enter again while it holds it. Besides mutual exclusion it records,
// for inspection, whether it is held, which thread holds it (the thread id that logging reports,
// Log::CurrentThreadId) and how many times that thread has entered and not yet left.
//
// Only the holding thread writes the bookkeeping; other threads may read it, but what they read is a
// snapshot that can be stale. Enter it through Run or a ReentrantLockGuard; every entry is left by the thread
// that made it. Never hold it across an await or a network call.
class ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  // Runs the callback inside the lock and leaves the lock on every exit; an exception from the callback
  // reaches the caller unchanged.
  template <class Callback>
  void Run(Callback&& callback) {
    Enter();
    struct Leaver {
      ReentrantLock& lock;
      ~Leaver() { lock.LeaveHeld(); }
    } leaver{*this};
    std::forward<Callback>(callback)();
  }

  bool IsHeld() const { return held_.load(std::memory_order_relaxed); }
  // The holding thread's id, 0 when free.
  int32_t OwnerThreadId() const { return ownerThreadId_.load(std::memory_order_relaxed); }
  int32_t RecursionCount() const { return recursionCount_.load(std::memory_order_relaxed); }

 private:
  friend class ReentrantLockGuard;

  void Enter();
  // Leaves one entry made by the calling thread, which must hold the lock.
  void LeaveHeld() noexcept;
  bool HeldByCallingThread() const;

  std::recursive_mutex monitor_;
  std::atomic<bool> held_{false};
  std::atomic<int32_t> ownerThreadId_{0};
  std::atomic<int32_t> recursionCount_{0};
};

}  // namespace tarvex::foundation

#pragma once

#include <chrono>
#include <utility>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/permit_queue.h"

namespace tarvex::foundation {

// A one-permit lock that may be taken awaited (co_await lock.LockAsync()) or blocking (Lock, TryLock), by any
// mix of coroutines and threads. Not reentrant. Waiters are served first come, first served. The lock is
// released through the Releaser that taking it gives, so every path out of the guarded code releases it.
// Never hold it across a wait on something that needs the same lock. The lock must outlive its awaits and
// Releasers.
class AsyncLock {
 public:
  // Holds the lock until destroyed or released. Move-only; an empty Releaser holds nothing.
  class Releaser {
   public:
    Releaser() = default;
    Releaser(Releaser&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Releaser& operator=(Releaser&& other) noexcept {
      if (this != &other) {
        Release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    ~Releaser() { Release(); }

    bool OwnsLock() const { return lock_ != nullptr; }
    explicit operator bool() const { return OwnsLock(); }
    // Releases the lock now; idempotent.
    void Release() {
      if (auto* lock = std::exchange(lock_, nullptr)) lock->permit_.Release();
    }

   private:
    friend class AsyncLock;
    explicit Releaser(AsyncLock* lock) : lock_(lock) {}
    AsyncLock* lock_ = nullptr;
  };

  AsyncLock() : permit_(true) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Awaits the lock. Asio cancellation of the await throws asio::error::operation_aborted, without the lock.
  asio::awaitable<Releaser> LockAsync();
  // Blocks until the lock is taken. Never call it on a task-pool thread.
  Releaser Lock();
  // Blocks at most the time-out (zero: only tries); the Releaser is empty when the lock was not taken.
  Releaser TryLock(std::chrono::nanoseconds timeout = std::chrono::nanoseconds::zero());
  bool IsLocked() const { return !permit_.IsAvailable(); }

 private:
  PermitQueue permit_;
};

}  // namespace tarvex::foundation

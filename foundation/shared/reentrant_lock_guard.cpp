#include "foundation/shared/reentrant_lock_guard.h"

#include <stdexcept>
#include <system_error>

namespace tarvex::foundation {

ReentrantLockGuard::ReentrantLockGuard(ReentrantLock& lock, bool acquireNow) : lock_(lock) {
  if (acquireNow) Acquire();
}

ReentrantLockGuard::~ReentrantLockGuard() {
  ReleaseOnDestruction();
}

void ReentrantLockGuard::Acquire() {
  if (IsDisposed()) throw std::logic_error("lock guard used after disposal");
  if (holding_) throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  lock_.Enter();
  holding_ = true;
}

void ReentrantLockGuard::Release() {
  if (!holding_) return;
  if (!lock_.HeldByCallingThread())
    throw std::system_error(std::make_error_code(std::errc::operation_not_permitted));
  holding_ = false;
  lock_.LeaveHeld();
}

void ReentrantLockGuard::Release(bool disposing) {
  // Only the entering thread can leave the lock; a guard destroyed on another thread leaves it alone
  // rather than throw from a destructor.
  if (!disposing && !(holding_ && lock_.HeldByCallingThread())) return;
  Release();
}

}  // namespace tarvex::foundation

#include "foundation/common/reentrant_lock_guard.h"

#include <stdexcept>
#include <system_error>

namespace tarvex::foundation {

ReentrantLockGuard::ReentrantLockGuard(ReentrantLock& lock, bool acquireNow) : lock_(lock) {
  if (acquireNow) Acquire();
}

ReentrantLockGuard::~ReentrantLockGuard() {
  // A thread that did not enter the lock cannot leave it; a guard destroyed there leaves the lock alone.
  if (holding_ && lock_.HeldByCallingThread()) {
    holding_ = false;
    lock_.LeaveHeld();
  }
}

void ReentrantLockGuard::Acquire() {
  if (disposed_) throw std::logic_error("lock guard used after disposal");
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

void ReentrantLockGuard::Dispose() {
  if (disposed_) return;
  Release();
  disposed_ = true;
}

}  // namespace tarvex::foundation

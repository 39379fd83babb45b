#include "foundation/shared/reentrant_lock.h"

#include "foundation/logging/log.h"

namespace tarvex::foundation {

void ReentrantLock::Enter() {
  monitor_.lock();
  held_.store(true, std::memory_order_relaxed);
  recursionCount_.store(recursionCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  ownerThreadId_.store(Log::CurrentThreadId(), std::memory_order_relaxed);
}

void ReentrantLock::LeaveHeld() noexcept {
  const int32_t remaining = recursionCount_.load(std::memory_order_relaxed) - 1;
  recursionCount_.store(remaining, std::memory_order_relaxed);
  if (remaining == 0) {
    held_.store(false, std::memory_order_relaxed);
    ownerThreadId_.store(0, std::memory_order_relaxed);
  }
  monitor_.unlock();
}

bool ReentrantLock::HeldByCallingThread() const {
  // Only the holder ever stores its own id here, so a match cannot come from a stale value.
  return IsHeld() && OwnerThreadId() == Log::CurrentThreadId();
}

}  // namespace tarvex::foundation

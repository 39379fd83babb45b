#pragma once

#include "foundation/shared/reentrant_lock.h"
#include "foundation/errors/disposable_base.h"

namespace tarvex::foundation {

// Holds a ReentrantLock for a scope. Constructed with acquireNow it enters the lock at once; otherwise it
// only keeps the lock until Acquire. Release leaves the lock only while this guard holds it, so it is safe to
// call after an error without knowing whether the lock was taken. Dispose releases once and is idempotent;
// the destructor releases a lock that the guard still holds, so the lock is left on every exit path,
// exceptions included.
//
// A guard belongs to the thread that acquires through it and is not copied or moved.
class ReentrantLockGuard : public DisposableBase {
 public:
  ReentrantLockGuard(ReentrantLock& lock, bool acquireNow);
  ~ReentrantLockGuard() override;

  // Enters the lock for this guard; blocks while another thread holds it. A guard holds the lock at most
  // once: Acquire on a guard that already holds it throws std::system_error (resource_deadlock_would_occur),
  // and Acquire after Dispose throws std::logic_error; either entry would never be left.
  void Acquire();
  // Leaves the lock if this guard holds it; otherwise does nothing. Called from a thread other than the one
  // that acquired, it throws std::system_error (operation_not_permitted) and changes nothing.
  void Release();
  bool IsHeld() const { return holding_; }

 protected:
  void Release(bool disposing) override;

 private:
  ReentrantLock& lock_;
  bool holding_ = false;
};

}  // namespace tarvex::foundation

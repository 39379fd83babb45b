/*
 * Keeps one flag per signal under a single mutex and one condition variable that all waiters
 * share. Setters change a flag and wake everyone; each waiter then rechecks its own subset, takes
 * what it finds or sleeps again. Time-outs and aborts use the same wake-up.
 */
#include "server/manager_signals.h"

#include <memory>

namespace tarvex::server {

ManagerSignals::ManagerSignals(foundation::TimerService& timers) : timers_(timers) {
  set_[kReload] = true;  // the first pass of a worker loads the entries
}

void ManagerSignals::Set(Signal signal) {
  {
    std::lock_guard lock(mutex_);
    set_[signal] = true;
  }
  // Waiters may watch different subsets, so waking just one could pick a thread that ignores this
  // signal.
  changed_.notify_all();
}

void ManagerSignals::Reset(Signal signal) {
  std::lock_guard lock(mutex_);
  set_[signal] = false;
}

bool ManagerSignals::IsSet(Signal signal) const {
  std::lock_guard lock(mutex_);
  return set_[signal];
}

bool ManagerSignals::TryTake(Signal signal) {
  std::lock_guard lock(mutex_);
  if (!set_[signal]) return false;
  if (signal != kStop) set_[signal] = false;
  return true;
}

// Passing through the mutex closes a gap: a waiter that has just read its abort or expiry flag as
// false still holds the lock until it sleeps, so the notification can't slip in between and be
// lost.
void ManagerSignals::WakeAll() {
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

int32_t ManagerSignals::WaitAny(std::initializer_list<Signal> signals, std::chrono::milliseconds timeout,
                                const std::atomic<bool>* abort) {
  // The timer may fire after the wait has ended; it then only touches this shared flag.
  auto expired = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<foundation::OneShotTimer> timer;
  if (timeout > std::chrono::milliseconds::zero()) {
    timer = timers_.Start(timeout, [this, expired] {
      expired->store(true);
      WakeAll();
    });
  } else {
    // A zero or negative time-out makes this a single poll: one pass over the flags, no sleep.
    expired->store(true);
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    // Signals are checked before abort and expiry, so one already set wins over both. With {kStop,
    // kChange} and only kChange set, the result is 1 and kChange is cleared.
    int32_t position = 0;
    for (const Signal signal : signals) {
      if (set_[signal]) {
        if (signal != kStop) set_[signal] = false;
        return position;
      }
      ++position;
    }
    // With {kReload, kStop} an abort answers 1 although the kStop flag itself stays unset; with
    // {kReload} alone it answers 258.
    if (abort && abort->load()) {
      position = 0;
      for (const Signal signal : signals) {
        if (signal == kStop) return position;
        ++position;
      }
      return kTimedOut;
    }
    if (expired->load()) return kTimedOut;
    changed_.wait(lock);
  }
}

}  // namespace tarvex::server

#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>

#include "foundation/common/timer_service.h"

namespace tarvex::server {

// The connection manager's six wait handles in one place, so that a blocking wait can watch any subset of
// them and end on a time-out that runs on a TimerService (a ManualTimerService in tests, so a 300 s wait ends
// when the test says so). Stop is manual reset; the others are auto reset: the wait that ends on one of them
// takes it. A wait may also watch a per-caller abort flag, which ends it as if Stop were set.
//
// Blocking waits run on the caller's thread and must never run on a task-pool thread.
class ManagerSignals {
 public:
  enum Signal : int32_t { kStop = 0, kReload, kChange, kRestart, kProgress, kAttemptDone, kCount };
  static constexpr int32_t kTimedOut = 258;

  explicit ManagerSignals(foundation::TimerService& timers);
  ManagerSignals(const ManagerSignals&) = delete;
  ManagerSignals& operator=(const ManagerSignals&) = delete;

  void Set(Signal signal);
  void Reset(Signal signal);
  bool IsSet(Signal signal) const;
  // Takes the signal when it is set (a manual-reset signal stays set); never waits.
  bool TryTake(Signal signal);
  // The position in `signals` of the first one found set (lowest position when several are), or kTimedOut
  // once `timeout` has passed on the timer service. An abort flag that is or becomes true answers the
  // position of kStop when it is watched, else kTimedOut.
  int32_t WaitAny(std::initializer_list<Signal> signals, std::chrono::milliseconds timeout,
                  const std::atomic<bool>* abort = nullptr);
  // Wakes every waiter to look at its abort flag again.
  void WakeAll();

 private:
  foundation::TimerService& timers_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::array<bool, kCount> set_{};  // guarded by mutex_
};

}  // namespace tarvex::server

#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/auto_reset_signal.h"
#include "foundation/common/timer_service.h"

namespace tarvex::foundation {

// A fixed number of auto-reset signals waited on together: a wait ends with the index of the first signal
// it finds set, the lowest index when several are set, and resets that one signal only; the others stay set
// for the next wait. Waits may block (never on a task-pool thread) or be awaited; awaited time-outs run on
// the given TimerService. Set, Reset and the waits may run on any threads. The group must outlive its awaits.
class SignalGroup {
 public:
  static constexpr int32_t kTimedOut = -1;

  // `count` signals, none set; a count below 1 throws std::invalid_argument.
  explicit SignalGroup(int32_t count, TimerService& timers = TimerService::Default());
  SignalGroup(const SignalGroup&) = delete;
  SignalGroup& operator=(const SignalGroup&) = delete;

  int32_t Count() const { return static_cast<int32_t>(set_.size()); }
  // An index outside 0..Count()-1 throws std::out_of_range.
  void Set(int32_t index);
  void Reset(int32_t index);
  bool IsSet(int32_t index) const;

  // The index of the signal taken, or kTimedOut. Zero only looks; kInfiniteTimeout waits for ever.
  int32_t WaitAny(std::chrono::nanoseconds timeout);
  asio::awaitable<int32_t> WaitAnyAsync(std::chrono::nanoseconds timeout);

 private:
  // Takes the lowest set signal under the lock, or answers kTimedOut.
  int32_t TakeLowest();
  void CheckIndex(int32_t index) const;

  mutable std::mutex mutex_;
  std::vector<bool> set_;  // guarded by mutex_
  // Rung on every Set so that a waiter wakes; kept set exactly while a signal is set and no waiter has
  // answered the ring yet.
  AutoResetSignal doorbell_;
};

}  // namespace tarvex::foundation

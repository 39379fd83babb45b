#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/common/one_shot_timer.h"
#include "foundation/common/timer_service.h"

namespace tarvex::foundation {

// A TimerService whose timers fire only when the test says so, on the test's thread: either all pending at
// once (FireAll) or by a virtual clock (Advance). Makes time-limit tests exact and instant.
class ManualTimerService : public TimerService {
 public:
  ManualTimerService() = default;
  ManualTimerService(const ManualTimerService&) = delete;
  ManualTimerService& operator=(const ManualTimerService&) = delete;

  std::unique_ptr<OneShotTimer> Start(std::chrono::milliseconds dueTime,
                                      std::function<void()> onFire) override;

  // Moves the virtual clock on and fires, in due order, every pending timer whose due time has come, timers
  // started by those callbacks included (they count from their starter's due time). Returns how many fired.
  std::size_t Advance(std::chrono::milliseconds by);
  // Fires every timer pending now, in due order, whatever its due time; the clock does not move.
  std::size_t FireAll();

  // Timers started and neither fired nor disposed.
  std::size_t PendingCount() const;
  // Every timer ever started.
  std::size_t StartedCount() const;
  // The due time asked for by the most recently started timer.
  std::chrono::milliseconds LastDueTime() const;

 private:
  struct Entry;
  class Handle;

  std::shared_ptr<Entry> TakeNextDue(std::chrono::milliseconds until);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> pending_;
  std::chrono::milliseconds now_{0};
  std::chrono::milliseconds lastDueTime_{0};
  std::size_t started_ = 0;
};

}  // namespace tarvex::foundation

/*
 * Runs timers against a virtual clock that moves only when told to. Each entry is shared by the
 * pending list and the handle given to the starter, and its `done` flag, changed under the
 * service's lock, decides whether firing or cancelling gets it. Callbacks run with the lock
 * released, so they can start and cancel timers themselves.
 */
#include "foundation/common/manual_timer_service.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarvex::foundation {

struct ManualTimerService::Entry {
  std::chrono::milliseconds due;
  // Breaks ties between equal due times: the timer started first fires first.
  std::size_t order;
  std::function<void()> onFire;
  bool done = false;
};

class ManualTimerService::Handle : public OneShotTimer {
 public:
  Handle(ManualTimerService& service, std::shared_ptr<Entry> entry)
      : service_(service), entry_(std::move(entry)) {}
  ~Handle() override { Cancel(); }

  void Cancel() override {
    // Declared before the lock so that it is destroyed after the unlock: destroying the callback's
    // captures may run code that comes back to this service.
    std::function<void()> released;
    std::lock_guard lock(service_.mutex_);
    if (entry_->done) return;
    entry_->done = true;
    released = std::move(entry_->onFire);
    auto& pending = service_.pending_;
    pending.erase(std::remove(pending.begin(), pending.end(), entry_), pending.end());
  }

 private:
  // A plain reference, so the service must outlive its handles: even destroying a handle locks the
  // service's mutex.
  ManualTimerService& service_;
  std::shared_ptr<Entry> entry_;
};

std::unique_ptr<OneShotTimer> ManualTimerService::Start(std::chrono::milliseconds dueTime,
                                                        std::function<void()> onFire) {
  if (dueTime < std::chrono::milliseconds::zero()) {
    throw std::invalid_argument("A timer's due time must be zero or positive.");
  }
  std::lock_guard lock(mutex_);
  auto entry = std::make_shared<Entry>(Entry{now_ + dueTime, started_++, std::move(onFire)});
  lastDueTime_ = dueTime;
  pending_.push_back(entry);
  return std::make_unique<Handle>(*this, std::move(entry));
}

std::shared_ptr<ManualTimerService::Entry> ManualTimerService::TakeNextDue(std::chrono::milliseconds until) {
  std::lock_guard lock(mutex_);
  auto next = std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
    return a->due != b->due ? a->due < b->due : a->order < b->order;
  });
  // A timer due exactly at `until` still fires.
  if (next == pending_.end() || (*next)->due > until) return nullptr;
  auto entry = *next;
  pending_.erase(next);
  entry->done = true;
  // The clock stands at the due time while the callback runs, so timers it starts count from there.
  now_ = std::max(now_, entry->due);
  return entry;
}

std::size_t ManualTimerService::Advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds until;
  {
    std::lock_guard lock(mutex_);
    // The end is fixed once, before any callback runs. From clock 0, advancing by 30 fires a timer
    // due at 10; a 5 ms timer started by its callback is due at 15 and fires in the same call.
    until = now_ + by;
  }
  std::size_t fired = 0;
  while (auto entry = TakeNextDue(until)) {
    // Outside the lock: a callback may start or dispose timers.
    auto callback = std::move(entry->onFire);
    if (callback) callback();
    ++fired;
  }
  std::lock_guard lock(mutex_);
  // The larger value is kept because a callback may itself have advanced the clock beyond `until`.
  now_ = std::max(now_, until);
  return fired;
}

std::size_t ManualTimerService::FireAll() {
  std::vector<std::shared_ptr<Entry>> batch;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so timers started by the callbacks stay pending for a later call.
    batch = pending_;
  }
  std::sort(batch.begin(), batch.end(), [](const auto& a, const auto& b) {
    return a->due != b->due ? a->due < b->due : a->order < b->order;
  });
  std::size_t fired = 0;
  for (auto& entry : batch) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mutex_);
      // Disposed by an earlier callback of this batch.
      if (entry->done) continue;
      entry->done = true;
      callback = std::move(entry->onFire);
      pending_.erase(std::remove(pending_.begin(), pending_.end(), entry), pending_.end());
    }
    if (callback) callback();
    ++fired;
  }
  return fired;
}

std::size_t ManualTimerService::PendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::size_t ManualTimerService::StartedCount() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::chrono::milliseconds ManualTimerService::LastDueTime() const {
  std::lock_guard lock(mutex_);
  return lastDueTime_;
}

}  // namespace tarvex::foundation

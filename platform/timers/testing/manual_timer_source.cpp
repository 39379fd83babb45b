/*
 * Fires timers without threads or real time: Start records an entry with its due time, and Advance
 * steps the clock through the due entries, running each callback on the caller's thread. The
 * source's list and the ManualTimer handed out share the entry, so Stop only clears a flag and a
 * later pass of Advance drops the entry. The source must outlive its timers, because Stop locks
 * the source's mutex through a reference.
 */
#include "platform/timers/testing/manual_timer_source.h"

#include <algorithm>
#include <utility>

namespace tarvex::platform::testing_support {

struct ManualTimerSource::Entry {
  std::chrono::milliseconds interval;
  bool repeating;
  std::function<void()> callback;
  SteadyClockSource::TimePoint due;
  bool active = true;  // guarded by the source's mutex
};

namespace {

class ManualTimer final : public Timer {
 public:
  ManualTimer(std::mutex& mutex, std::shared_ptr<ManualTimerSource::Entry> entry)
      : mutex_(mutex), entry_(std::move(entry)) {}
  ~ManualTimer() override { Stop(); }
  void Stop() override {
    std::lock_guard lock(mutex_);
    entry_->active = false;
  }

 private:
  std::mutex& mutex_;
  std::shared_ptr<ManualTimerSource::Entry> entry_;
};

}  // namespace

ManualTimerSource::ManualTimerSource() : now_(std::chrono::seconds(1000)) {}
ManualTimerSource::~ManualTimerSource() = default;

SteadyClockSource::TimePoint ManualTimerSource::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::unique_ptr<Timer> ManualTimerSource::Start(std::chrono::milliseconds interval, bool repeating,
                                                std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  auto entry = std::make_shared<Entry>(Entry{interval, repeating, std::move(callback), now_ + interval});
  entries_.push_back(entry);
  return std::make_unique<ManualTimer>(mutex_, entry);
}

void ManualTimerSource::Advance(std::chrono::nanoseconds by) {
  std::unique_lock lock(mutex_);
  const auto end = now_ + by;
  for (;;) {
    std::erase_if(entries_, [](const auto& entry) { return !entry->active; });
    // Among equal due times min_element gives the first, so ties fire in start order.
    auto next = std::min_element(entries_.begin(), entries_.end(),
                                 [](const auto& a, const auto& b) { return a->due < b->due; });
    if (next == entries_.end() || (*next)->due > end) break;
    // Holds the entry itself, because a callback that starts a timer may reallocate the list and
    // invalidate next.
    auto entry = *next;
    now_ = std::max(now_, entry->due);
    if (entry->repeating) {
      // With 200 ms and an advance of 650 ms, due goes 200, 400, 600, 800 and the loop ends. At
      // least 1 ms is added, or a zero interval would stay due and never let it end.
      entry->due += std::max(entry->interval, std::chrono::milliseconds(1));
    } else {
      entry->active = false;
    }
    // The mutex is not recursive, and the callback may call Now, Start or Stop, which lock it.
    lock.unlock();
    entry->callback();
    lock.lock();
  }
  now_ = end;
}

size_t ManualTimerSource::ActiveCount() const {
  std::lock_guard lock(mutex_);
  return std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return entry->active; });
}

std::vector<std::chrono::milliseconds> ManualTimerSource::ActiveIntervals() const {
  std::lock_guard lock(mutex_);
  std::vector<std::chrono::milliseconds> intervals;
  for (const auto& entry : entries_) {
    if (entry->active) intervals.push_back(entry->interval);
  }
  return intervals;
}

}  // namespace tarvex::platform::testing_support

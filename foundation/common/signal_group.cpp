#include "foundation/common/signal_group.h"

#include <stdexcept>

#include "foundation/common/timeout.h"

namespace tarvex::foundation {
namespace {

using Clock = std::chrono::steady_clock;

// The time left until the deadline of a finite wait, never negative; the infinite time-out stays infinite.
std::chrono::nanoseconds Remaining(std::chrono::nanoseconds timeout, Clock::time_point start) {
  if (IsInfiniteTimeout(timeout)) return timeout;
  const auto left = timeout - (Clock::now() - start);
  return left < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero() : left;
}

}  // namespace

SignalGroup::SignalGroup(int32_t count, TimerService& timers) : doorbell_(false, timers) {
  if (count < 1) throw std::invalid_argument("a signal group needs at least one signal");
  set_.assign(static_cast<size_t>(count), false);
}

void SignalGroup::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("no signal with that index in the group");
}

void SignalGroup::Set(int32_t index) {
  CheckIndex(index);
  std::lock_guard lock(mutex_);
  set_[static_cast<size_t>(index)] = true;
  doorbell_.Set();
}

void SignalGroup::Reset(int32_t index) {
  CheckIndex(index);
  std::lock_guard lock(mutex_);
  set_[static_cast<size_t>(index)] = false;
  for (bool s : set_) {
    if (s) return;
  }
  doorbell_.Reset();
}

bool SignalGroup::IsSet(int32_t index) const {
  CheckIndex(index);
  std::lock_guard lock(mutex_);
  return set_[static_cast<size_t>(index)];
}

int32_t SignalGroup::TakeLowest() {
  std::lock_guard lock(mutex_);
  int32_t taken = kTimedOut;
  bool more = false;
  for (size_t i = 0; i < set_.size(); ++i) {
    if (!set_[i]) continue;
    if (taken == kTimedOut) {
      taken = static_cast<int32_t>(i);
      set_[i] = false;
    } else {
      more = true;
    }
  }
  // A further waiter may take what is left; with nothing left no stale ring may wake the next wait.
  if (more) {
    doorbell_.Set();
  } else {
    doorbell_.Reset();
  }
  return taken;
}

int32_t SignalGroup::WaitAny(std::chrono::nanoseconds timeout) {
  CheckTimeout(timeout);
  const auto start = Clock::now();
  for (;;) {
    const int32_t taken = TakeLowest();
    if (taken != kTimedOut) return taken;
    const auto left = Remaining(timeout, start);
    if (left == std::chrono::nanoseconds::zero()) return kTimedOut;
    // A ring without a signal left for us (another waiter took it) just waits again for the time left.
    if (!doorbell_.Wait(left)) return TakeLowest();
  }
}

asio::awaitable<int32_t> SignalGroup::WaitAnyAsync(std::chrono::nanoseconds timeout) {
  CheckTimeout(timeout);
  const auto start = Clock::now();
  bool first = true;
  for (;;) {
    const int32_t taken = TakeLowest();
    if (taken != kTimedOut) co_return taken;
    // The first wait takes the whole time-out, so that a time-out on a manual TimerService is exact.
    const auto left = first ? timeout : Remaining(timeout, start);
    first = false;
    if (left == std::chrono::nanoseconds::zero()) co_return kTimedOut;
    auto ring = doorbell_.WaitAsync(left);
    const bool rung = co_await std::move(ring);
    if (!rung) co_return TakeLowest();
  }
}

}  // namespace tarvex::foundation

/*
 * Hands a single permit from holder to holder in arrival order. The permit is marked available
 * only while the queue is empty; otherwise Release pops the longest waiter, marks it granted and
 * completes its source. Blocking and awaited acquires share the same take-or-enqueue step, and
 * whoever removes a waiter from the queue under the lock decides its outcome.
 */
#include "foundation/common/permit_queue.h"

#include <algorithm>
#include <utility>

#include "foundation/common/one_shot_timer.h"
#include "foundation/common/timeout.h"

namespace tarvex::foundation {

PermitQueue::PermitQueue(bool available, TimerService& timers)
    : state_(std::make_shared<State>(available)), timers_(timers) {}

bool PermitQueue::TakeOrEnqueue(State& state, const std::shared_ptr<Waiter>& waiter, bool enqueue) {
  std::lock_guard lock(state.mutex);
  if (state.available) {
    state.available = false;
    return true;
  }
  // Checked and queued under one lock, so a Release cannot slip in between and leave the waiter
  // queued beside an available permit.
  if (enqueue) state.waiters.push_back(waiter);
  return false;
}

bool PermitQueue::Remove(State& state, const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard lock(state.mutex);
  auto it = std::find(state.waiters.begin(), state.waiters.end(), waiter);
  if (it == state.waiters.end()) return false;
  state.waiters.erase(it);
  return true;
}

void PermitQueue::Release(State& state) {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(state.mutex);
    if (state.waiters.empty()) {
      state.available = true;
      return;
    }
    next = std::move(state.waiters.front());
    state.waiters.pop_front();
    next->granted = true;
  }
  // Completed after the unlock, since a continuation may call back into the queue and take the
  // same lock.
  next->source.TrySetResult(true);
}

bool PermitQueue::TryAcquire() {
  return TakeOrEnqueue(*state_, nullptr, false);
}

bool PermitQueue::Acquire(std::chrono::nanoseconds timeout) {
  CheckTimeout(timeout);
  // A free permit, or a bare try, costs no waiter. The permit is free only while nobody waits, so taking it
  // here overtakes no one.
  if (TakeOrEnqueue(*state_, nullptr, false)) return true;
  if (timeout == std::chrono::nanoseconds::zero()) return false;
  auto waiter = std::make_shared<Waiter>();
  // Tries again while queueing, because the permit may have been released since the first attempt.
  if (TakeOrEnqueue(*state_, waiter, true)) return true;
  if (waiter->source.Task().Wait(timeout)) return true;
  if (Remove(*state_, waiter)) return false;
  // Granted between the time-out and the removal: the permit is ours.
  return true;
}

asio::awaitable<bool> PermitQueue::AcquireAsync(std::chrono::nanoseconds timeout) {
  CheckTimeout(timeout);
  // This overload is not a coroutine, so a bad time-out throws at the call and not at the await.
  return AcquireAsync(state_, timers_, timeout);
}

asio::awaitable<bool> PermitQueue::AcquireAsync(std::shared_ptr<State> state, TimerService& timers,
                                                std::chrono::nanoseconds timeout) {
  // A free permit costs no waiter: the lock of every write takes this path.
  if (TakeOrEnqueue(*state, nullptr, false)) co_return true;
  auto waiter = std::make_shared<Waiter>();
  if (TakeOrEnqueue(*state, waiter, timeout != std::chrono::nanoseconds::zero())) co_return true;
  if (timeout == std::chrono::nanoseconds::zero()) co_return false;
  std::unique_ptr<OneShotTimer> timer;
  if (!IsInfiniteTimeout(timeout)) {
    // The timer's callback holds the state weakly, so a pending timer does not keep it alive.
    std::weak_ptr<State> weakState = state;
    timer = timers.Start(ToTimerDueTime(timeout), [weakState, waiter] {
      auto strongState = weakState.lock();
      // Only a successful removal lets the time-out answer false; if Release popped the waiter
      // first, the grant stands.
      if (strongState && Remove(*strongState, waiter)) waiter->source.TrySetResult(false);
    });
  }
  auto granted = waiter->source.Task();
  try {
    auto wait = granted.WaitAsync();
    co_await std::move(wait);
  } catch (...) {
    bool passOn = false;
    // A waiter no longer queued was either timed out or granted, and only a granted one has a
    // permit to pass on.
    if (!Remove(*state, waiter)) {
      std::lock_guard lock(state->mutex);
      passOn = waiter->granted;
    }
    if (passOn) Release(*state);
    throw;
  }
  bool result = granted.Result();
  co_return result;
}

void PermitQueue::Release() {
  Release(*state_);
}

void PermitQueue::Withdraw() {
  std::lock_guard lock(state_->mutex);
  // Affects only a permit nobody holds; one already granted to a waiter is not taken back.
  state_->available = false;
}

bool PermitQueue::IsAvailable() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

}  // namespace tarvex::foundation

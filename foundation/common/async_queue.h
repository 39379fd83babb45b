#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>

#include "foundation/common/completion_source.h"

namespace tarvex::foundation {

// An unbounded first-in-first-out queue between producers and awaiting consumers, on any threads. Complete
// ends the producing side without losing what is queued: consumers first drain every queued item, then see
// the end (an empty optional). Waiting consumers are woken outside the queue's lock, one per item.
template <class T>
class AsyncQueue {
 public:
  AsyncQueue() : state_(std::make_shared<State>()) {}
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  // Queues the item; false (and the item is dropped) once the queue is completed.
  bool Enqueue(T item) {
    std::shared_ptr<Waiter> woken;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->completed) return false;
      state_->items.push_back(std::move(item));
      woken = TakeWaiterLocked(*state_);
    }
    if (woken) woken->source.TrySetResult();
    return true;
  }

  // No item is accepted afterwards; the queued ones stay for the consumers. Idempotent.
  void Complete() {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
      std::lock_guard lock(state_->mutex);
      state_->completed = true;
      while (auto waiter = TakeWaiterLocked(*state_)) woken.push_back(std::move(waiter));
    }
    for (auto& waiter : woken) waiter->source.TrySetResult();
  }

  // The next item, or nothing when none is queued now.
  std::optional<T> TryDequeue() {
    std::lock_guard lock(state_->mutex);
    return TakeItemLocked(*state_);
  }

  // Awaits the next item; an empty optional once the queue is completed and drained. Asio cancellation of the
  // await throws asio::error::operation_aborted and takes no item.
  asio::awaitable<std::optional<T>> DequeueAsync() { return Dequeue(state_); }

  // Whether Complete has been called (items may still be queued).
  bool IsCompleted() const {
    std::lock_guard lock(state_->mutex);
    return state_->completed;
  }
  std::size_t Count() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  struct Waiter {
    CompletionSource<void> source;
  };
  struct State {
    std::mutex mutex;
    std::deque<T> items;
    std::deque<std::shared_ptr<Waiter>> waiters;
    bool completed = false;
  };

  // Static, with the state as a by-value parameter, so the frame never refers to the queue object itself.
  static asio::awaitable<std::optional<T>> Dequeue(std::shared_ptr<State> state) {
    for (;;) {
      auto waiter = std::make_shared<Waiter>();
      {
        std::lock_guard lock(state->mutex);
        if (auto item = TakeItemLocked(*state)) co_return item;
        if (state->completed) co_return std::nullopt;
        state->waiters.push_back(waiter);
      }
      auto woken = waiter->source.Task();
      try {
        auto wait = woken.WaitAsync();
        co_await std::move(wait);
      } catch (...) {
        PassOnWakeUp(*state, waiter);
        throw;
      }
    }
  }

  static std::optional<T> TakeItemLocked(State& state) {
    if (state.items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state.items.front()));
    state.items.pop_front();
    return item;
  }

  static std::shared_ptr<Waiter> TakeWaiterLocked(State& state) {
    if (state.waiters.empty()) return nullptr;
    auto waiter = std::move(state.waiters.front());
    state.waiters.pop_front();
    return waiter;
  }

  // A consumer whose await was cancelled: leave the queue, or, when it had already been woken for an item,
  // hand that wake-up to the next consumer so the item is not left behind with consumers asleep.
  static void PassOnWakeUp(State& state, const std::shared_ptr<Waiter>& waiter) {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(state.mutex);
      auto it = std::find(state.waiters.begin(), state.waiters.end(), waiter);
      if (it != state.waiters.end()) {
        state.waiters.erase(it);
        return;
      }
      if (!state.items.empty()) next = TakeWaiterLocked(state);
    }
    if (next) next->source.TrySetResult();
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarvex::foundation

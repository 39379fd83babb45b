#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tarvex::foundation {

// Names one subscription of one Event; the empty token (value 0) names none.
struct EventToken {
  uint64_t value = 0;

  explicit operator bool() const { return value != 0; }
  friend bool operator==(EventToken, EventToken) = default;
};

// A multicast event. The handler list is an immutable snapshot swapped with compare-and-swap, so Subscribe,
// Unsubscribe and Raise may run on any threads at once and Raise never holds a lock while it calls handlers.
//
// Raise calls the handlers of the snapshot it took, in subscription order, on the raising thread. A handler
// that is unsubscribed while a Raise on another thread is under way may therefore still be called once by
// that Raise. An exception from a handler stops the Raise and reaches its caller.
template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Adds the handler at the end of the list. An empty handler is not added and gives the empty token.
  EventToken Subscribe(Handler handler) {
    if (!handler) return {};
    EventToken token{nextId_.fetch_add(1, std::memory_order_relaxed)};
    auto current = handlers_.load();
    for (;;) {
      auto next = std::make_shared<List>(current ? *current : List{});
      next->push_back(Entry{token.value, handler});
      if (handlers_.compare_exchange_weak(current, std::shared_ptr<const List>(std::move(next))))
        return token;
    }
  }

  // Removes the subscription; false when the token names none of this event's handlers (also when it was
  // already removed).
  bool Unsubscribe(EventToken token) {
    if (!token) return false;
    auto current = handlers_.load();
    for (;;) {
      if (!current) return false;
      auto next = std::make_shared<List>();
      next->reserve(current->size());
      for (const auto& entry : *current) {
        if (entry.id != token.value) next->push_back(entry);
      }
      if (next->size() == current->size()) return false;
      std::shared_ptr<const List> replacement;
      if (!next->empty()) replacement = std::move(next);
      if (handlers_.compare_exchange_weak(current, replacement)) return true;
    }
  }

  void Raise(Args... args) const {
    auto snapshot = handlers_.load();
    if (!snapshot) return;
    for (const auto& entry : *snapshot) entry.handler(args...);
  }

  bool HasSubscribers() const { return handlers_.load() != nullptr; }

 private:
  struct Entry {
    uint64_t id;
    Handler handler;
  };
  using List = std::vector<Entry>;

  std::atomic<std::shared_ptr<const List>> handlers_;
  std::atomic<uint64_t> nextId_{1};
};

}  // namespace tarvex::foundation

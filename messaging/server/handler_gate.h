#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarvex::messaging {

// Guards an object's event handlers against the object's end. An Event may still call a handler once after
// Unsubscribe when a Raise on another thread took its snapshot before, so a handler that refers to its object
// enters the gate first (and does nothing when it is closed), and the object's destructor closes the gate,
// which waits for the handlers running on other threads. A handler that ends its own object on its own
// thread is not waited for. Hold it by shared_ptr: the handlers keep it alive after the object is gone.
class HandlerGate {
 public:
  // Entered while it is true; leaves at its end.
  class Entry {
   public:
    explicit Entry(HandlerGate& gate) : gate_(gate), entered_(gate.Enter()) {}
    ~Entry() {
      if (entered_) gate_.Leave();
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    explicit operator bool() const { return entered_; }

   private:
    HandlerGate& gate_;
    const bool entered_;
  };

  // No handler enters after this. Called from outside this gate's handlers, it waits until none runs; called
  // from inside one it does not wait, since two handlers ending their object at once would wait for each
  // other (the object's end, from outside, waits for both).
  void CloseFromOutside() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    if (std::count(Entered().begin(), Entered().end(), this) > 0) return;
    changed_.wait(lock, [&] { return running_ == 0; });
  }

  // No handler enters after this; waits until none but this thread's own is running.
  void Close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    const auto own = static_cast<size_t>(std::count(Entered().begin(), Entered().end(), this));
    changed_.wait(lock, [&] { return running_ == own; });
  }

 private:
  bool Enter() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++running_;
    Entered().push_back(this);
    return true;
  }
  void Leave() {
    {
      std::lock_guard lock(mutex_);
      --running_;
      auto& entered = Entered();
      entered.erase(std::find(entered.rbegin(), entered.rend(), this).base() - 1);
    }
    changed_.notify_all();
  }
  // The gates the current thread is inside, innermost last.
  static std::vector<const HandlerGate*>& Entered() {
    thread_local std::vector<const HandlerGate*> entered;
    return entered;
  }

  std::mutex mutex_;  // guards the two members below
  std::condition_variable changed_;
  bool closed_ = false;
  size_t running_ = 0;
};

}  // namespace tarvex::messaging

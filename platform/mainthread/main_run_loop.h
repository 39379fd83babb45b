#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/mainthread/main_dispatcher.h"

namespace tarvex::platform {

// What RunAndWait throws once the run loop has ended: the step cannot run any more.
class MainThreadEndedError : public std::runtime_error {
 public:
  MainThreadEndedError() : std::runtime_error("the main run loop has ended") {}
};

// The main thread's run loop: a queue of steps and a condition variable. The thread that calls Run becomes
// the main thread and runs the steps until Quit; steps queued before Run starts wait for it. Post never
// waits (the queue takes any number of steps: its producers are the process's own handlers, each of which
// posts a bounded number).
class MainRunLoop final : public MainDispatcher {
 public:
  MainRunLoop() = default;
  ~MainRunLoop() override;
  MainRunLoop(const MainRunLoop&) = delete;
  MainRunLoop& operator=(const MainRunLoop&) = delete;

  // Runs steps on the calling thread until Quit has been called and the queue is empty. Once it returns the
  // loop has ended: Post drops, RunAndWait throws. One call per loop; a second throws std::logic_error. A
  // posted step must not throw: one that does ends the process through std::terminate, since a waiter
  // behind it in the queue could otherwise never be released.
  void Run();
  // Lets Run return once the steps queued so far have run. Any thread, idempotent.
  void Quit();
  bool Ended() const;

  bool Post(std::function<void()> step) override;
  void RunAndWait(std::function<void()> step) override;
  bool IsMainThread() const override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> steps_;  // guarded by mutex_
  bool quit_ = false;                         // guarded by mutex_
  bool running_ = false;                      // guarded by mutex_
  bool ended_ = false;                        // guarded by mutex_
  std::atomic<std::thread::id> mainThread_{};
};

}  // namespace tarvex::platform

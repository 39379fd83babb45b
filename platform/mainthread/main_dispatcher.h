#pragma once

#include <functional>

namespace tarvex::platform {

// Runs steps on the process's main thread. Steps run one at a time in the order they were handed over.
class MainDispatcher {
 public:
  virtual ~MainDispatcher() = default;

  // Queues the step and returns at once, also on the main thread (the step runs later). False when the
  // main thread no longer takes steps; the step is then dropped.
  virtual bool Post(std::function<void()> step) = 0;
  // Runs the step on the main thread and returns once it has run; inline when called on the main thread,
  // so a step may run-and-wait again without dead-locking. An exception of the step reaches the caller.
  // Throws MainThreadEndedError, running nothing, when the main thread no longer takes steps.
  virtual void RunAndWait(std::function<void()> step) = 0;
  // True on the main thread.
  virtual bool IsMainThread() const = 0;
};

}  // namespace tarvex::platform

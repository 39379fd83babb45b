#include "platform/mainthread/main_run_loop.h"

#include <exception>
#include <utility>

namespace tarvex::platform {
namespace {

void RunStep(const std::function<void()>& step) noexcept { step(); }

}  // namespace

MainRunLoop::~MainRunLoop() = default;

void MainRunLoop::Run() {
  {
    std::lock_guard lock(mutex_);
    if (running_ || ended_) throw std::logic_error("the main run loop runs once");
    running_ = true;
  }
  mainThread_.store(std::this_thread::get_id());
  for (;;) {
    std::function<void()> step;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return quit_ || !steps_.empty(); });
      if (steps_.empty()) {
        ended_ = true;
        running_ = false;
        break;
      }
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    RunStep(step);
  }
  mainThread_.store(std::thread::id{});
}

void MainRunLoop::Quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
}

bool MainRunLoop::Ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool MainRunLoop::Post(std::function<void()> step) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    steps_.push_back(std::move(step));
  }
  changed_.notify_one();
  return true;
}

void MainRunLoop::RunAndWait(std::function<void()> step) {
  if (IsMainThread()) {
    step();
    return;
  }
  // The waiter's state lives on its stack: the step is certain to run (Run drains the queue before it
  // ends), so the waiter always outlives it.
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::exception_ptr failure;
  const bool queued = Post([&] {
    try {
      step();
    } catch (...) {
      failure = std::current_exception();
    }
    // Notified under the lock: the waiter owns the condition variable and may destroy it as soon as it
    // sees `done`, which it cannot before the lock is let go.
    std::lock_guard lock(doneMutex);
    done = true;
    doneChanged.notify_all();
  });
  if (!queued) throw MainThreadEndedError();
  std::unique_lock lock(doneMutex);
  doneChanged.wait(lock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
}

bool MainRunLoop::IsMainThread() const { return mainThread_.load() == std::this_thread::get_id(); }

}  // namespace tarvex::platform

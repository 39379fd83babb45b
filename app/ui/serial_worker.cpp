/*
 * Runs posted functions one at a time, in posting order, on a single thread; the destructor lets
 * the queue run empty before it joins.
 */
#include "app/ui/serial_worker.h"

#include <exception>

#include "app/ui/ui_log.h"
#include "foundation/logging/log_source.h"

namespace tarvex::app {

SerialWorker::SerialWorker() : thread_([this] { Run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SerialWorker::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ++posted_;
  }
  changed_.notify_all();
}

void SerialWorker::Drain() {
  std::unique_lock lock(mutex_);
  // Later posts are not waited for: with 5 posted, the wait ends once done_ reaches 5, even if a
  // sixth is queued.
  const auto target = posted_;
  changed_.wait(lock, [&] { return done_ >= target; });
}

void SerialWorker::Run() {
  const foundation::LogSource logger(UiLog(), "SerialWorker");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      work();
    } catch (const std::exception& failure) {
      logger.Warning(kUiCategory, "Background work failed: {0}", failure.what());
    }
    lock.lock();
    // Also reached after a caught failure, as Drain() would otherwise wait forever.
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace tarvex::app

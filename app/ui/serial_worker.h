#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvex::app {

// One thread of its own that runs posted work in order, for calls that may sleep (the host settings' write
// slot) and so must never run on the UI thread or the task pool. The destructor runs what is queued, then
// joins. A failure of one piece of work is logged and the next runs.
class SerialWorker {
 public:
  SerialWorker();
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void Post(std::function<void()> work);
  // Blocks until everything posted before this call has run.
  void Drain();

 private:
  void Run();

  std::mutex mutex_;  // guards queue_, stopping_, posted_, done_
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  unsigned long long posted_ = 0;
  unsigned long long done_ = 0;
  std::thread thread_;
};

}  // namespace tarvex::app

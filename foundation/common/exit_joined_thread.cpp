#include "foundation/common/exit_joined_thread.h"

#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

namespace tarvex::foundation {

namespace {

struct Started {
  std::thread Thread;
  bool Done = false;
};

// Never destroyed: the exit step below runs while statics are being torn down.
struct Registry {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::list<Started> Threads;  // a list: each thread keeps a pointer to its own entry
  bool ExitStepAdded = false;

  // Joins the threads that have finished (lock held; they take it no more).
  void JoinFinished() {
    for (auto it = Threads.begin(); it != Threads.end();) {
      if (!it->Done) {
        ++it;
        continue;
      }
      it->Thread.join();
      it = Threads.erase(it);
    }
  }
};

Registry& TheRegistry() {
  static auto* registry = new Registry();
  return *registry;
}

void JoinAtExit() {
  auto& registry = TheRegistry();
  std::unique_lock lock(registry.Mutex);
  registry.Changed.wait_for(lock, kExitJoinWait, [&] {
    for (const auto& started : registry.Threads) {
      if (!started.Done) return false;
    }
    return true;
  });
  registry.JoinFinished();
  for (auto& started : registry.Threads) started.Thread.detach();
  registry.Threads.clear();
}

}  // namespace

void StartExitJoinedThread(std::function<void()> work) {
  auto& registry = TheRegistry();
  std::lock_guard lock(registry.Mutex);
  if (!registry.ExitStepAdded) {
    registry.ExitStepAdded = true;
    std::atexit(&JoinAtExit);
  }
  registry.JoinFinished();
  Started& started = registry.Threads.emplace_back();
  started.Thread = std::thread([&registry, &started, work = std::move(work)] {
    work();
    {
      std::lock_guard done(registry.Mutex);
      started.Done = true;
    }
    registry.Changed.notify_all();
  });
}

}  // namespace tarvex::foundation

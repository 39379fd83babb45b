#include "foundation/common/task_pool.h"

#include <sched.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

namespace tarvex::foundation {
namespace {

// The cap, whether the pool was made and its size are read and set under one lock, so a cap never lands
// after the pool took its size.
std::mutex sizeMutex;
std::size_t threadLimit = std::numeric_limits<std::size_t>::max();
bool poolMade = false;
std::size_t poolSize = 0;

// The CPUs this process may run on (taskset, cgroup cpusets), not the machine's: a process pinned to two
// cores that starts a thread per core of the machine only adds wakes and hand-offs.
std::size_t UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::thread::hardware_concurrency();
}

std::size_t CountWithLimit() {
  if (poolMade) return poolSize;
  return std::clamp<std::size_t>(UsableCpus(), 1, threadLimit);
}

}  // namespace

std::size_t TaskPool::ThreadCount() {
  std::lock_guard lock(sizeMutex);
  return CountWithLimit();
}

bool TaskPool::LimitThreads(std::size_t most) {
  std::lock_guard lock(sizeMutex);
  if (poolMade) return false;
  threadLimit = std::max<std::size_t>(1, most);
  return true;
}

asio::thread_pool& TaskPool::Instance() {
  static asio::thread_pool pool([] {
    std::lock_guard lock(sizeMutex);
    poolSize = CountWithLimit();
    poolMade = true;
    return poolSize;
  }());
  return pool;
}

}  // namespace tarvex::foundation

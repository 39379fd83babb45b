#include "foundation/common/task_pool.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>

namespace tarvex::foundation {
namespace {

// The cap and whether the pool was made are read and set under one lock, so a cap never lands after the
// pool took its size.
std::mutex sizeMutex;
std::size_t threadLimit = std::numeric_limits<std::size_t>::max();
bool poolMade = false;

std::size_t CountWithLimit() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, threadLimit);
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
    poolMade = true;
    return CountWithLimit();
  }());
  return pool;
}

}  // namespace tarvex::foundation

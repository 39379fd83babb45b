#include "foundation/common/task_pool.h"

#include <algorithm>
#include <thread>

namespace tarvex::foundation {

std::size_t TaskPool::ThreadCount() {
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

asio::thread_pool& TaskPool::Instance() {
  static asio::thread_pool pool(ThreadCount());
  return pool;
}

}  // namespace tarvex::foundation

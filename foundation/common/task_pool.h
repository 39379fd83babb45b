#pragma once

#include <cstddef>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/thread_pool.hpp>

namespace tarvex::foundation {

// The process-wide task pool: one asio::thread_pool with a thread per core (or fewer, see LimitThreads),
// created on first use and kept until the process ends. Coroutines (asio::awaitable) are started on it with
// co_spawn, and the default timers fire on it. Never block one of its threads on a wait: do that on a thread
// of its own, or await.
class TaskPool {
 public:
  static asio::thread_pool& Instance();
  static asio::thread_pool::executor_type Executor() { return Instance().get_executor(); }
  static std::size_t ThreadCount();
  // Caps the pool's threads (at least one) for a process whose asynchronous work is light and whose memory is
  // counted, each thread keeping a stack and its own allocator arena. Only before the pool's first use: false
  // (and nothing changes) once it runs.
  static bool LimitThreads(std::size_t most);
};

}  // namespace tarvex::foundation

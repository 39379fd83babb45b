#pragma once

#include <utility>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/execution.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "foundation/common/task_pool.h"

namespace tarvex::foundation {

// The task pool's executor held as one pointer. It runs work as the pool's own executor does (inline when
// called on a pool thread, else queued), but a strand over it is small enough for the inline storage of an
// asio::any_io_executor: a coroutine on such a strand starts each socket wait without copying its executor
// to the heap, which a strand over the pool's own executor (one pointer too large) costs on every wait.
// It does not count outstanding work: the process-wide pool runs until the process ends.
class TaskPoolExecutor {
 public:
  explicit TaskPoolExecutor(asio::thread_pool& pool) noexcept : pool_(&pool) {}

  template <class Function>
  void execute(Function&& function) const {
    asio::execution::execute(pool_->get_executor(), std::forward<Function>(function));
  }
  asio::execution_context& query(asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.possibly;
  }
  // Never-blocking work goes to the pool's own executor, which queues it.
  auto require(asio::execution::blocking_t::never_t) const {
    return asio::require(pool_->get_executor(), asio::execution::blocking.never);
  }
  friend bool operator==(const TaskPoolExecutor& a, const TaskPoolExecutor& b) noexcept {
    return a.pool_ == b.pool_;
  }
  friend bool operator!=(const TaskPoolExecutor& a, const TaskPoolExecutor& b) noexcept {
    return a.pool_ != b.pool_;
  }

 private:
  asio::thread_pool* pool_;
};

// A strand on the process-wide task pool, for an object that keeps its state on one strand.
using TaskPoolStrand = asio::strand<TaskPoolExecutor>;

inline TaskPoolStrand MakeTaskPoolStrand() {
  return TaskPoolStrand(TaskPoolExecutor(TaskPool::Instance()));
}

}  // namespace tarvex::foundation

#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace tarvex::transport {

// Runs one awaitable to its end on a private io_context of the calling thread, for tests and fuzz targets;
// rethrows what it threw. Never call it from a thread of the task pool.
class AwaitableRunner {
 public:
  template <class T>
  static T Run(asio::awaitable<T> work) {
    std::optional<T> result;
    Run(Store(std::move(work), result));
    return std::move(*result);
  }

  static void Run(asio::awaitable<void> work) {
    // One context per thread, reused: making one costs system calls that would dominate short runs.
    thread_local asio::io_context context;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(work), [&](std::exception_ptr e) { failure = e; });
    context.restart();
    context.run();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  template <class T>
  static asio::awaitable<void> Store(asio::awaitable<T> work, std::optional<T>& result) {
    result.emplace(co_await std::move(work));
  }
};

}  // namespace tarvex::transport

#pragma once

#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace tarvex::foundation {

// Runs a coroutine on executor and blocks the calling thread until it ends, rethrowing its failure. For tests
// and tools only: never call it from a thread of the executor it waits on.
template <class T>
T RunBlocking(const asio::any_io_executor& executor, asio::awaitable<T> work) {
  return asio::co_spawn(executor, std::move(work), asio::use_future).get();
}

}  // namespace tarvex::foundation

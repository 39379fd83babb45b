#pragma once

#include <concepts>
#include <exception>
#include <type_traits>
#include <utility>

// After a standard header: Asio reads libstdc++ configuration macros, and every translation unit must see
// the same Asio configuration.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>

#include "foundation/common/completion_source.h"
#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/shared_task.h"

namespace tarvex::foundation {

namespace detail {

template <class T>
void CompleteWithError(const CompletionSource<T>& source, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const OperationCanceledException&) {
    source.TrySetCanceled();
  } catch (...) {
    source.TrySetException(std::current_exception());
  }
}

}  // namespace detail

// Starts the coroutine on the executor (co_spawn) and returns a shared task with its outcome, so the work can
// be awaited from several places, waited on with a time-out, or asked whether it has finished. An
// OperationCanceledException that escapes the coroutine cancels the task; any other exception faults it.
// A result type other than void must be default-constructible (co_spawn's completion needs it).
template <class Executor, class T>
SharedTask<T> SpawnShared(const Executor& executor, asio::awaitable<T> work) {
  CompletionSource<T> source;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(executor, std::move(work), [source](std::exception_ptr error) {
      if (error) {
        detail::CompleteWithError(source, error);
      } else {
        source.TrySetResult();
      }
    });
  } else {
    asio::co_spawn(executor, std::move(work), [source](std::exception_ptr error, T value) {
      if (error) {
        detail::CompleteWithError(source, error);
      } else {
        source.TrySetResult(std::move(value));
      }
    });
  }
  return source.Task();
}

// The same for a coroutine lambda, given uncalled: the lambda, with its captures, is kept in the coroutine
// frame, where calling it directly (SpawnShared(ex, [&] ... {}())) would leave the body reading captures of a
// destroyed temporary.
template <class Executor, class Function>
requires std::invocable<Function&>
auto SpawnShared(const Executor& executor, Function function) {
  using Value = typename std::invoke_result_t<Function&>::value_type;
  return SpawnShared(
      executor, [](Function f) -> asio::awaitable<Value> { co_return co_await f(); }(std::move(function)));
}

}  // namespace tarvex::foundation

/*
 * Checks shared tasks from both ends: a CompletionSource finishes a task, and readers, blocked
 * threads, continuations and coroutines observe the outcome. The first tests are table-driven over
 * result, fault and cancellation, with helpers that turn an outcome into a short text to compare.
 * The resume tests then check on which thread and strand a waiter continues, in what order, how
 * deeply resumptions nest, and what happens when a cancellation meets a completion. They share a
 * pattern: waiters count down a latch just before their await, a round trip through the executor
 * makes sure they are suspended, and then the task is completed from a chosen place. Results
 * written by other threads are read after a join, through a future or on the strand that owns
 * them.
 */
#include "foundation/common/shared_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/common/completion_source.h"
#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool_strand.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

enum class Outcome { kResult, kFault, kCancel };

struct OutcomeCase {
  const char* name;
  Outcome outcome;
  TaskStatus status;
};

// The two table-driven tests below walk these rows. The first-completion test pairs each row with
// each row, itself included, so 3 rows give 9 ordered pairs.
const OutcomeCase kOutcomes[] = {
    {"result", Outcome::kResult, TaskStatus::kRanToCompletion},
    {"fault", Outcome::kFault, TaskStatus::kFaulted},
    {"cancel", Outcome::kCancel, TaskStatus::kCanceled},
};

// Returns what the source's Try call returns, so true means that this call completed the task. The
// tag becomes the value or the fault's text and is dropped for a cancellation.
bool Apply(const CompletionSource<std::string>& source, Outcome outcome, const std::string& tag) {
  switch (outcome) {
    case Outcome::kResult:
      return source.TrySetResult(tag);
    case Outcome::kFault:
      return source.TrySetException(std::make_exception_ptr(std::runtime_error(tag)));
    case Outcome::kCancel:
      return source.TrySetCanceled();
  }
  return false;
}

// What awaiting or reading the task gives: the value, the fault's text, or "canceled".
std::string Describe(const std::function<std::string()>& read) {
  // Cancellation is caught first, so it gives "canceled" whatever base class its exception has. An
  // exception that matches neither handler leaves this function and fails the test that called it.
  try {
    return "value:" + read();
  } catch (const OperationCanceledException&) {
    return "canceled";
  } catch (const std::runtime_error& error) {
    return std::string("fault:") + error.what();
  }
}

// Builds the same text as Describe, so the prefixes of the two must stay in step: a fault tagged
// "one" must give "fault:one" on both sides.
std::string Expected(Outcome outcome, const std::string& tag) {
  switch (outcome) {
    case Outcome::kResult:
      return "value:" + tag;
    case Outcome::kFault:
      return "fault:" + tag;
    case Outcome::kCancel:
      return "canceled";
  }
  return {};
}

TEST(SharedTaskTest, EachOutcomeGivesItsStatusResultAndAwaitedResult) {
  for (const auto& c : kOutcomes) {
    SCOPED_TRACE(c.name);
    CompletionSource<std::string> source;
    auto task = source.Task();
    EXPECT_EQ(task.Status(), TaskStatus::kPending);
    EXPECT_FALSE(task.IsCompleted());

    ASSERT_TRUE(Apply(source, c.outcome, "one"));

    EXPECT_EQ(task.Status(), c.status);
    EXPECT_TRUE(task.IsCompleted());
    EXPECT_EQ(task.IsCompletedSuccessfully(), c.outcome == Outcome::kResult);
    EXPECT_EQ(task.IsFaulted(), c.outcome == Outcome::kFault);
    EXPECT_EQ(task.IsCanceled(), c.outcome == Outcome::kCancel);
    EXPECT_EQ(task.Exception() != nullptr, c.outcome == Outcome::kFault);
    EXPECT_EQ(Describe([&] { return task.Result(); }), Expected(c.outcome, "one"));

    // The task has already finished when the coroutine is spawned, so this covers awaiting a
    // completed task; the later tests cover awaits that start while it is pending.
    asio::io_context io;
    auto awaited = SpawnShared(io.get_executor(), task.ResultAsync());
    io.run();
    EXPECT_EQ(Describe([&] { return awaited.Result(); }), Expected(c.outcome, "one"));
  }
}

TEST(SharedTaskTest, FirstCompletionWinsAndLaterTriesChangeNothing) {
  for (const auto& first : kOutcomes) {
    for (const auto& second : kOutcomes) {
      SCOPED_TRACE(std::string(first.name) + " then " + second.name);
      CompletionSource<std::string> source;
      // The two tags differ so that a pair with equal outcomes still shows which call won: result
      // then result must read "value:first".
      EXPECT_TRUE(Apply(source, first.outcome, "first"));
      EXPECT_FALSE(Apply(source, second.outcome, "second"));
      EXPECT_EQ(source.Task().Status(), first.status);
      EXPECT_EQ(Describe([&] { return source.Task().Result(); }), Expected(first.outcome, "first"));
    }
  }
}

TEST(SharedTaskTest, VoidTaskCompletesWithoutAValue) {
  CompletionSource<void> source;
  EXPECT_TRUE(source.TrySetResult());
  EXPECT_FALSE(source.TrySetResult());
  EXPECT_NO_THROW(source.Task().Result());
  EXPECT_TRUE(source.Task().IsCompletedSuccessfully());
}

TEST(SharedTaskTest, EmptyHandleAndEmptyFaultAreRefused) {
  SharedTask<int> empty;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_THROW(empty.IsCompleted(), std::invalid_argument);
  CompletionSource<int> source;
  // A null fault must be refused before the status changes, otherwise the task would end as
  // faulted with nothing to rethrow; the next check confirms that it is still pending.
  EXPECT_THROW(source.TrySetException(nullptr), std::invalid_argument);
  EXPECT_FALSE(source.Task().IsCompleted());
}

// Continuations run after the lock is dropped: one that touches the task or its source again would otherwise
// deadlock.
TEST(SharedTaskTest, ContinuationsRunInOrderOutsideTheLockOnTheCompletingThread) {
  CompletionSource<int> source;
  auto task = source.Task();
  std::vector<std::string> calls;
  std::thread::id ranOn;
  task.OnCompleted([&] {
    ranOn = std::this_thread::get_id();
    calls.push_back("first:" + std::to_string(task.Result()));
    // The status is published before continuations run, so this second completion takes the core's
    // lock, finds the task finished and returns false.
    EXPECT_FALSE(source.TrySetResult(2));
    // Added to a task that has already completed, this runs inside the call and gets id 0. That is
    // why "inline" lands between "first:1" and "last".
    EXPECT_EQ(task.OnCompleted([&] { calls.push_back("inline"); }), 0u);
  });
  auto removed = task.OnCompleted([&] { calls.push_back("removed"); });
  task.OnCompleted([&] { calls.push_back("last"); });
  EXPECT_TRUE(task.RemoveContinuation(removed));
  EXPECT_FALSE(task.RemoveContinuation(removed));

  std::thread completer([&] { source.TrySetResult(1); });
  // Read before join(): a joined std::thread no longer has the id of the thread it ran.
  auto completerId = completer.get_id();
  completer.join();

  EXPECT_EQ(calls, (std::vector<std::string>{"first:1", "inline", "last"}));
  EXPECT_EQ(ranOn, completerId);
}

TEST(SharedTaskTest, ContinuationAddedAfterCompletionRunsAtOnce) {
  CompletionSource<int> source;
  source.TrySetResult(5);
  int seen = 0;
  EXPECT_EQ(source.Task().OnCompleted([&] { seen = source.Task().Result(); }), 0u);
  EXPECT_EQ(seen, 5);
}

TEST(SharedTaskTest, ManyAwaitersGetTheResultAndResumeOnTheirOwnExecutor) {
  CompletionSource<std::string> source;
  auto task = source.Task();
  asio::io_context io;
  std::vector<SharedTask<std::string>> awaiters;
  // Sized in advance so that each coroutine writes its own element and the vector never
  // reallocates under them.
  std::vector<std::thread::id> resumedOn(3);
  for (int i = 0; i < 3; ++i) {
    awaiters.push_back(SpawnShared(io.get_executor(), [&, i]() -> asio::awaitable<std::string> {
      auto value = co_await task.ResultAsync();
      resumedOn[i] = std::this_thread::get_id();
      co_return value;
    }));
  }
  // The completion below races with the start of the coroutines, and both orders must pass. An
  // await that comes late finds the task completed and goes on; an earlier one is posted back to
  // the io_context, because the completing thread is not running it.
  std::thread ioThread([&] { io.run(); });
  // The awaiters hold the io_context's work until the task completes, so run() cannot return early.
  source.TrySetResult("shared");
  auto ioId = ioThread.get_id();
  ioThread.join();

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(awaiters[i].Result(), "shared");
    EXPECT_EQ(resumedOn[i], ioId);
  }
}

TEST(SharedTaskTest, BlockingWaitReturnsWhenCompletedElsewhereAndTimesOutOtherwise) {
  CompletionSource<int> never;
  EXPECT_FALSE(never.Task().Wait(20ms));
  // A zero time-out is valid and acts as a poll: it reports the current state instead of throwing.
  EXPECT_FALSE(never.Task().Wait(0ms));
  EXPECT_THROW(never.Task().Wait(-2ms), std::invalid_argument);

  CompletionSource<int> later;
  // The thread may complete the task before or after Wait begins. Wait checks the status before it
  // blocks, so neither order can miss the wake-up.
  std::thread completer([&] { later.TrySetResult(3); });
  EXPECT_TRUE(later.Task().Wait(kInfiniteTimeout));
  completer.join();
  EXPECT_EQ(later.Task().Result(), 3);
}

TEST(SharedTaskTest, CancelledAwaitEndsAbortedAndLeavesTheTaskAlone) {
  CompletionSource<int> source;
  asio::io_context io;
  asio::cancellation_signal signal;
  std::exception_ptr awaitError;
  bool awaitEnded = false;
  asio::co_spawn(io, source.Task().ResultAsync(),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, int) {
                   awaitEnded = true;
                   awaitError = error;
                 }));
  // Runs the coroutine up to its wait, so that the signal has a wait to cancel. The pending wait
  // counts as outstanding work, so poll() does not stop the io_context and run_for() can continue
  // without restart().
  io.poll();
  ASSERT_FALSE(awaitEnded);

  // This only claims the waiter and posts its handler; the coroutine sees the error once the
  // io_context runs again.
  signal.emit(asio::cancellation_type::terminal);
  io.run_for(10s);

  ASSERT_TRUE(awaitEnded);
  try {
    std::rethrow_exception(awaitError);
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), asio::error::operation_aborted);
  }
  EXPECT_FALSE(source.Task().IsCompleted());
  // The abandoned wait must not have used up the task: it can still be completed normally.
  EXPECT_TRUE(source.TrySetResult(1));
}

TEST(SharedTaskTest, RaceWithAwaitableOperatorsEndsWhenTheOtherSideFinishes) {
  using namespace asio::experimental::awaitable_operators;
  CompletionSource<int> pending;
  CompletionSource<std::string> winner;
  asio::io_context io;
  auto race = SpawnShared(io.get_executor(), [&]() -> asio::awaitable<size_t> {
    // When one side succeeds, the operator cancels the other and waits for it to end. The race
    // therefore finishes only if the wait on the pending task honours cancellation. The variant's
    // index names the winner: 0 for the left operand, 1 for the right.
    auto result = co_await (pending.Task().ResultAsync() || winner.Task().ResultAsync());
    co_return result.index();
  });
  io.poll();
  winner.TrySetResult("done");
  io.run_for(10s);

  ASSERT_TRUE(race.IsCompleted());
  EXPECT_EQ(race.Result(), 1u);
  EXPECT_FALSE(pending.Task().IsCompleted());
}

// Returns once every handler queued on the executor before the call has run: with the waiters counted down
// just before their await, their waits then hold their continuations.
template <class Executor>
void RoundTrip(const Executor& executor) {
  // Blocks the caller, so it must not be called from the strand or from a one-thread pool it is
  // given: the posted handler could then never run.
  std::promise<void> done;
  asio::post(executor, [&] { done.set_value(); });
  done.get_future().wait();
}

// Where a completion resumes its waiter: in place (inside the completing call, on the completer's thread)
// only when the completer already runs inside the waiter's strand; posted otherwise, also between the threads
// of one pool (another thread takes the waiter while the completer goes on).
enum class Place { kPool, kStrandA, kStrandB, kOwnThread };

struct ResumeCase {
  const char* name;
  Place waiterOn;
  Place completerOn;
  bool inPlace;
};

// With one pool thread, the rows that complete on strand B or on the plain pool use the very
// thread that serves strand A. They show that sharing a thread is not enough; the completer must
// be inside the waiter's strand.
const ResumeCase kResumeCases[] = {
    {"pool waiter, completer on the pool", Place::kPool, Place::kPool, false},
    {"strand waiter, completer inside the same strand", Place::kStrandA, Place::kStrandA, true},
    {"strand waiter, completer inside another strand", Place::kStrandA, Place::kStrandB, false},
    {"strand waiter, completer on the pool outside the strand", Place::kStrandA, Place::kPool, false},
    {"pool waiter, completer on a thread of its own", Place::kPool, Place::kOwnThread, false},
    {"strand waiter, completer on a thread of its own", Place::kStrandA, Place::kOwnThread, false},
};

TEST(SharedTaskResumeTest, AWaiterResumesInPlaceOnlyOnItsOwnExecutor) {
  for (const auto& c : kResumeCases) {
    SCOPED_TRACE(c.name);
    // One thread: a posted resumption cannot run before the completing call returns.
    asio::thread_pool pool(1);
    TaskPoolStrand strandA(TaskPoolExecutor{pool});
    TaskPoolStrand strandB(TaskPoolExecutor{pool});
    CompletionSource<int> source;
    std::atomic<bool> completing{false};
    std::atomic<std::thread::id> completerThread{};
    std::promise<std::pair<bool, bool>> resumed;  // in place, inside the waiter's own strand
    std::latch awaiting(1);
    // Kept in a variable because the coroutine reaches its captures through the closure, which
    // must outlive it.
    auto waiter = [&]() -> asio::awaitable<void> {
      awaiting.count_down();
      const int value = co_await source.Task().ResultAsync();
      EXPECT_EQ(value, 7);
      // Both halves are needed. A waiter posted to the single pool thread runs on the completer's
      // thread, but after the flag is cleared. With a completer on its own thread, the waiter may
      // run while the flag is still set, but on another thread.
      const bool inPlace = completing.load() && completerThread.load() == std::this_thread::get_id();
      const bool onOwnStrand = c.waiterOn != Place::kStrandA || strandA.running_in_this_thread();
      resumed.set_value({inPlace, onOwnStrand});
    };
    if (c.waiterOn == Place::kPool) {
      asio::co_spawn(pool, waiter(), asio::detached);
    } else {
      asio::co_spawn(strandA, waiter(), asio::detached);
    }
    awaiting.wait();
    // The pool suffices even for a strand waiter: its one thread runs the coroutine from the
    // countdown to its suspension before it can take this handler.
    RoundTrip(pool.get_executor());
    auto complete = [&] {
      completerThread = std::this_thread::get_id();
      completing = true;
      source.TrySetResult(7);
      completing = false;
    };
    std::thread own;
    switch (c.completerOn) {
      case Place::kPool:
        asio::post(pool.get_executor(), complete);
        break;
      case Place::kStrandA:
        asio::post(strandA, complete);
        break;
      case Place::kStrandB:
        asio::post(strandB, complete);
        break;
      case Place::kOwnThread:
        own = std::thread(complete);
        break;
    }
    auto outcome = resumed.get_future();
    ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
    const auto [inPlace, onOwnStrand] = outcome.get();
    EXPECT_EQ(inPlace, c.inPlace);
    EXPECT_TRUE(onOwnStrand);
    if (own.joinable()) own.join();
    // Waits for the handlers still using this iteration's locals, which the coroutine and the
    // completer hold by reference.
    pool.join();
  }
}

TEST(SharedTaskResumeTest, WaitersResumedInPlaceRunInTheOrderTheyAwaitedBeforeTheCompleterGoesOn) {
  asio::thread_pool pool(2);
  TaskPoolStrand strand(TaskPoolExecutor{pool});
  TaskPoolStrand other(TaskPoolExecutor{pool});
  CompletionSource<void> source;
  std::vector<std::string> steps;  // written only inside the strand
  std::promise<void> allDone;
  // Three waiters on the strand and one on the other strand.
  auto remaining = std::make_shared<std::atomic<int>>(4);
  auto finish = [&] {
    if (--*remaining == 0) allDone.set_value();
  };
  std::latch awaiting(4);
  for (const char* name : {"a", "b", "c"}) {
    // The lambda itself is passed, not the awaitable it returns, so co_spawn keeps the closure and
    // its captured name alive while the coroutine runs.
    asio::co_spawn(
        strand,
        [&, name]() -> asio::awaitable<void> {
          awaiting.count_down();
          co_await source.Task().WaitAsync();
          steps.push_back(name);
          finish();
        },
        asio::detached);
  }
  // A waiter on another strand is posted: it must not run inside this strand's order at all.
  std::atomic<bool> otherInsideStrand{true};
  asio::co_spawn(
      other,
      [&]() -> asio::awaitable<void> {
        awaiting.count_down();
        co_await source.Task().WaitAsync();
        otherInsideStrand = strand.running_in_this_thread();
        finish();
      },
      asio::detached);
  awaiting.wait();
  // The pool has two threads, so draining one strand says nothing about the other; each needs its
  // own round trip.
  RoundTrip(strand);
  RoundTrip(other);
  asio::post(strand, [&] {
    source.TrySetResult();
    // Reached after the three strand waiters have run inside TrySetResult. Had they been posted,
    // "completer" would come first in the list.
    steps.push_back("completer");
  });
  ASSERT_EQ(allDone.get_future().wait_for(30s), std::future_status::ready);
  std::promise<std::vector<std::string>> seen;
  // The last waiter can finish before the completer has added its step. Posting the read to the
  // strand queues it behind the completer and keeps access to the vector serialized.
  asio::post(strand, [&] { seen.set_value(steps); });
  EXPECT_EQ(seen.get_future().get(), (std::vector<std::string>{"a", "b", "c", "completer"}));
  EXPECT_FALSE(otherInsideStrand.load());
  pool.join();
}

TEST(SharedTaskResumeTest, AChainOfWaitersThatCompleteTheNextDoesNotNestWithoutBound) {
  // Each waiter, resumed in place, completes the task the next one awaits: in place all the way down, the
  // completer's stack would grow with the chain.
  constexpr int kChain = 2000;
  asio::thread_pool pool(1);
  TaskPoolStrand strand(TaskPoolExecutor{pool});
  // One more than the waiters: waiter i awaits link i and completes link i + 1, so waiter 1999
  // completes link 2000, which the test thread waits for.
  std::vector<CompletionSource<void>> links(kChain + 1);
  int nested = 0;  // only on the pool's one thread
  int deepest = 0;
  int resumedCount = 0;
  std::latch awaiting(kChain);
  for (int i = 0; i < kChain; ++i) {
    asio::co_spawn(
        strand,
        [&, i]() -> asio::awaitable<void> {
          awaiting.count_down();
          co_await links[i].Task().WaitAsync();
          ++resumedCount;
          deepest = std::max(deepest, ++nested);
          links[i + 1].TrySetResult();
          --nested;
        },
        asio::detached);
  }
  awaiting.wait();
  RoundTrip(strand);
  asio::post(strand, [&] { links[0].TrySetResult(); });
  ASSERT_TRUE(links[kChain].Task().Wait(30s));
  // The last link completes while its waiter is still on the stack. The join lets the waiters
  // unwind and makes the plain counters safe to read here.
  pool.join();
  EXPECT_EQ(resumedCount, kChain);
  // More than 1 proves that waiters did resume in place.
  EXPECT_GT(deepest, 1);
  // A posted waiter starts with no resumption in place below it and can carry 16 nested ones, so
  // the expected depth is 17; 64 leaves room for a change of that limit.
  EXPECT_LE(deepest, 64);
}

TEST(SharedTaskResumeTest, AWaiterResumedInPlaceThatCancelsAnotherWaiterEndsItOnce) {
  asio::thread_pool pool(1);
  TaskPoolStrand strand(TaskPoolExecutor{pool});
  CompletionSource<int> source;
  asio::cancellation_signal signal;
  std::atomic<int> secondEndings{0};
  std::promise<std::string> secondOutcome;
  std::promise<void> firstDone;
  std::latch awaiting(2);
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        awaiting.count_down();
        co_await source.Task().WaitAsync();
        // Still inside the completing call: the other waiter's continuation has not run yet.
        signal.emit(asio::cancellation_type::terminal);
        // The completing call has already taken its list of continuations, so the cancellation
        // cannot remove the second waiter's. That continuation still runs afterwards, finds the
        // waiter claimed and does nothing.
        firstDone.set_value();
      },
      asio::detached);
  auto second = [&]() -> asio::awaitable<int> {
    awaiting.count_down();
    co_return co_await source.Task().ResultAsync();
  };
  asio::co_spawn(strand, second(),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error, int value) {
                   ++secondEndings;
                   secondOutcome.set_value(error ? "aborted" : "value:" + std::to_string(value));
                 }));
  awaiting.wait();
  RoundTrip(strand);
  asio::post(strand, [&] { source.TrySetResult(3); });
  auto outcome = secondOutcome.get_future();
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  // The task holds 3 by now, yet the cancellation claimed the waiter first, so the await reports
  // the abort and not the value.
  EXPECT_EQ(outcome.get(), "aborted");
  firstDone.get_future().wait();
  // Joined before the count is read, so that a second ending still queued would be counted too.
  pool.join();
  EXPECT_EQ(secondEndings.load(), 1);
}

TEST(SpawnSharedTest, CoroutineOutcomeBecomesTheTaskOutcome) {
  asio::io_context io;
  auto value = SpawnShared(io.get_executor(), []() -> asio::awaitable<int> { co_return 42; });
  auto fault = SpawnShared(io.get_executor(), []() -> asio::awaitable<int> {
    throw std::runtime_error("boom");
    // Never reached, but the keyword makes the lambda a coroutine. Without it the exception would
    // be thrown by the plain call that creates the awaitable, not while the coroutine runs.
    co_return 0;
  });
  auto canceled = SpawnShared(io.get_executor(), []() -> asio::awaitable<void> {
    throw OperationCanceledException();
    co_return;
  });
  io.run();

  EXPECT_EQ(value.Result(), 42);
  EXPECT_TRUE(fault.IsFaulted());
  EXPECT_THROW(fault.Result(), std::runtime_error);
  EXPECT_TRUE(canceled.IsCanceled());
}

}  // namespace
}  // namespace tarvex::foundation

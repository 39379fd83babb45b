/*
 * Drives each watched task through a CompletionSource and then reads the status, result or
 * exception of the task that NetClientUtil derived from it. The time-limit cases take their time
 * from a manual timer service, so a limit passes only when a test advances it. All but one of the
 * continuation cases that finish a task run on a local io_context, where a posted step stays
 * queued until run() is called, so the state before and after it can be checked.
 */
#include "netclient/common/net_client_util.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/common/cancellation_source.h"
#include "foundation/common/manual_timer_service.h"
#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/timeout_exception.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;
using foundation::CompletionSource;
using foundation::SharedTask;
using foundation::TaskStatus;

// An exception_ptr cannot be inspected in place, so the stored exception is thrown again and
// sorted by the handler that catches it. Any other exception, and a task that is not faulted,
// gives false.
bool IsTimeoutFault(const SharedTask<int>& task) {
  if (!task.IsFaulted()) return false;
  try {
    std::rethrow_exception(task.Exception());
  } catch (const foundation::TimeoutException&) {
    return true;
  } catch (...) {
    return false;
  }
}

class NetClientUtilTest : public ::testing::Test {
 protected:
  foundation::ManualTimerService timers_;
};

TEST_F(NetClientUtilTest, WithTimeoutYieldsTheResultOfATaskThatFinishesInTime) {
  CompletionSource<int> source;
  auto limited = NetClientUtil::WithTimeout(source.Task(), 50ms, timers_);
  timers_.Advance(10ms);
  source.TrySetResult(12);
  // No further advance is needed: the continuation on the watched task completes the limited one
  // inside TrySetResult, 10 ms into the 50.
  EXPECT_EQ(limited.Result(), 12);
  // The losing timer must be withdrawn, not left to fire at 50 ms.
  EXPECT_EQ(timers_.PendingCount(), 0u);
}

TEST_F(NetClientUtilTest, WithTimeoutFailsATaskThatNeverFinishes) {
  CompletionSource<int> never;
  auto limited = NetClientUtil::WithTimeout(never.Task(), 50ms, timers_);
  timers_.Advance(50ms);
  EXPECT_TRUE(IsTimeoutFault(limited));
}

TEST_F(NetClientUtilTest, WithTimeoutOfZeroFailsEvenATaskThatWouldSucceed) {
  CompletionSource<int> source;
  auto limited = NetClientUtil::WithTimeout(source.Task(), 0ms, timers_);
  // Too late: a zero time-out has already faulted the returned task during the call.
  source.TrySetResult(1);
  EXPECT_TRUE(IsTimeoutFault(limited));
}

TEST_F(NetClientUtilTest, CompletesWithinTable) {
  struct Case {
    const char* name;
    bool finishBefore;  // finish the task before the call
    bool fault;         // the task faults rather than succeeds
    bool fireTimer;     // the time runs out before the task finishes
    TaskStatus status;
    // Compared only where status is kRanToCompletion; a faulted task has no value, so the false in
    // that row is a filler.
    bool value;
  };
  // The second and fourth rows differ only in when the fault comes: before the call it still
  // counts as finished and gives true, during the wait it is passed on.
  const Case cases[] = {
      {"ran to completion before", true, false, false, TaskStatus::kRanToCompletion, true},
      {"faulted before", true, true, false, TaskStatus::kRanToCompletion, true},
      {"succeeds in time", false, false, false, TaskStatus::kRanToCompletion, true},
      {"faults in time", false, true, false, TaskStatus::kFaulted, false},
      {"time runs out", false, false, true, TaskStatus::kRanToCompletion, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionSource<int> source;
    auto finish = [&] {
      if (c.fault) {
        source.TrySetException(std::make_exception_ptr(std::runtime_error("task")));
      } else {
        source.TrySetResult(1);
      }
    };
    if (c.finishBefore) finish();
    auto within = NetClientUtil::CompletesWithin(source.Task(), 40ms, timers_);
    if (c.fireTimer) timers_.Advance(40ms);
    // When the time runs out first, this late success finds the returned task already false and
    // must not change it.
    if (!c.finishBefore) finish();
    EXPECT_EQ(within.Status(), c.status);
    if (c.status == TaskStatus::kRanToCompletion) {
      EXPECT_EQ(within.Result(), c.value);
    }
  }
}

TEST_F(NetClientUtilTest, CompletesWithinRefusesZeroAndInfinite) {
  CompletionSource<int> source;
  EXPECT_THROW(NetClientUtil::CompletesWithin(source.Task(), 0ms, timers_), std::invalid_argument);
  EXPECT_THROW(NetClientUtil::CompletesWithin(source.Task(), foundation::kInfiniteTimeout, timers_),
               std::invalid_argument);
}

TEST_F(NetClientUtilTest, CompleteFromLeavesTheSourceAloneForAnUnfinishedTask) {
  CompletionSource<int> pending;
  CompletionSource<bool> target;
  NetClientUtil::CompleteFrom(pending.Task(), target);
  EXPECT_FALSE(target.Task().IsCompleted());
  // An unfinished task is not watched for later, so its cancellation has to be forwarded by a
  // second call.
  pending.TrySetCanceled();
  NetClientUtil::CompleteFrom(pending.Task(), target);
  EXPECT_TRUE(target.Task().IsCanceled());
}

TEST_F(NetClientUtilTest, WithCancellationEndsCancelledOnTheTokenAndFailsAtOnceForACancelledToken) {
  foundation::CancellationSource cancellation;
  CompletionSource<int> source;
  auto guarded = NetClientUtil::WithCancellation(source.Task(), cancellation.Token());
  cancellation.Cancel();
  EXPECT_THROW(guarded.Result(), foundation::OperationCanceledException);
  EXPECT_TRUE(NetClientUtil::WithCancellation(source.Task(), cancellation.Token()).IsCanceled());
}

TEST(NetClientUtilContinueTest, RefusesAnEmptyTask) {
  // The exception leaves the call itself and is not stored in a returned task. T is spelled out
  // because it cannot be deduced from nullptr.
  EXPECT_THROW(NetClientUtil::ContinueWithCompletion<int>(SharedTask<int>(), nullptr), std::invalid_argument);
}

// The new task takes the outcome in a separate step on the executor, then the callback sees it finished.
TEST(NetClientUtilContinueTest, CallbackRunsAfterTheReturnedTaskHasFinishedAndReceivesIt) {
  struct Case {
    const char* name;
    std::function<void(const CompletionSource<std::string>&)> finish;
    TaskStatus status;
  };
  const Case cases[] = {
      {"result", [](const auto& s) { s.TrySetResult("value"); }, TaskStatus::kRanToCompletion},
      {"fault", [](const auto& s) { s.TrySetException(std::make_exception_ptr(std::runtime_error("x"))); },
       TaskStatus::kFaulted},
      {"cancel", [](const auto& s) { s.TrySetCanceled(); }, TaskStatus::kCanceled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    CompletionSource<std::string> source;
    std::vector<TaskStatus> seen;
    SharedTask<std::string> received;
    auto returned = NetClientUtil::ContinueWithCompletion<std::string>(
        source.Task(),
        [&](const SharedTask<std::string>& task) {
          received = task;
          seen.push_back(task.Status());
        },
        io.get_executor());

    c.finish(source);
    // Finishing the source only posts the step; nothing has run it yet.
    EXPECT_FALSE(returned.IsCompleted());
    io.run();

    EXPECT_EQ(returned.Status(), c.status);
    // A single entry with the final status shows that the callback ran once and that its task was
    // finished before it was called.
    ASSERT_EQ(seen, std::vector<TaskStatus>{c.status});
    EXPECT_TRUE(received == returned);
    if (c.status == TaskStatus::kRanToCompletion) {
      EXPECT_EQ(returned.Result(), "value");
    }
  }
}

TEST(NetClientUtilContinueTest, EmptyCallbackAndThrowingCallbackStillFinishTheReturnedTask) {
  asio::io_context io;
  CompletionSource<void> plain;
  auto withoutCallback =
      NetClientUtil::ContinueWithCompletion<void>(plain.Task(), nullptr, io.get_executor());
  CompletionSource<int> other;
  auto withThrowingCallback = NetClientUtil::ContinueWithCompletion<int>(
      other.Task(), [](const SharedTask<int>&) { throw std::runtime_error("callback"); }, io.get_executor());

  plain.TrySetResult();
  other.TrySetResult(3);
  // Asio passes an exception from a handler on to the caller of run(), so one that escaped the
  // step would show here.
  EXPECT_NO_THROW(io.run());

  EXPECT_TRUE(withoutCallback.IsCompletedSuccessfully());
  EXPECT_EQ(withThrowingCallback.Result(), 3);
}

TEST(NetClientUtilContinueTest, DefaultExecutorIsTheTaskPool) {
  CompletionSource<int> source;
  auto returned = NetClientUtil::ContinueWithCompletion<int>(source.Task(), nullptr);
  source.TrySetResult(8);
  // The step runs on a pool thread; the limit keeps a step that never comes from hanging the test.
  ASSERT_TRUE(returned.Wait(30s));
  EXPECT_EQ(returned.Result(), 8);
}

}  // namespace
}  // namespace tarvex::netclient

/*
 * Checks the time-limited and cancellable waits by racing completion sources against a manual
 * timer service or a cancellation source. Most tests build a limited task, let one side finish
 * first, then let the other finish too and check that the outcome stays. Forwarding runs
 * synchronously on the completing thread, so results are read right after the call that causes
 * them, with no waiting. Timer counts show whether a timer was started at all and whether it was
 * released after the race.
 */
#include "foundation/common/task_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <stdexcept>
#include <string>

#include "foundation/common/cancellation_source.h"
#include "foundation/common/completion_source.h"
#include "foundation/common/manual_timer_service.h"
#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/timeout_exception.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

// Rethrows the stored exception so that the check can look at its real type and text. A task that
// is not faulted gives false, and an exception not derived from std::exception escapes and fails
// the test.
template <class T>
bool FaultedWith(const SharedTask<T>& task, auto check) {
  if (!task.IsFaulted()) return false;
  try {
    std::rethrow_exception(task.Exception());
  } catch (const std::exception& error) {
    return check(error);
  }
}

bool IsTimeout(const std::exception& error) {
  return dynamic_cast<const TimeoutException*>(&error) != nullptr;
}

class TaskLimitsTest : public ::testing::Test {
 protected:
  // Time stands still until a test calls Advance, so a race is decided by the order of the calls.
  ManualTimerService timers_;
};

TEST_F(TaskLimitsTest, WithTimeoutReturnsTheTaskItselfWhenFinishedOrUnlimited) {
  CompletionSource<int> done;
  done.TrySetResult(1);
  CompletionSource<int> running;

  EXPECT_TRUE(WithTimeout(done.Task(), 0ms, timers_) == done.Task());
  // A finished task is returned before the time-out is converted, so even a negative value is
  // accepted here.
  EXPECT_TRUE(WithTimeout(done.Task(), -5ms, timers_) == done.Task());
  EXPECT_TRUE(WithTimeout(running.Task(), kInfiniteTimeout, timers_) == running.Task());
  EXPECT_EQ(timers_.StartedCount(), 0u);
}

TEST_F(TaskLimitsTest, WithTimeoutOfZeroFailsAtOnceWithoutWatchingTheTask) {
  CompletionSource<int> running;
  auto limited = WithTimeout(running.Task(), 0ms, timers_);

  EXPECT_TRUE(FaultedWith(limited, IsTimeout));
  EXPECT_EQ(timers_.StartedCount(), 0u);
  // The source was never watched, so its late result has no path to the limited task.
  running.TrySetResult(1);
  EXPECT_TRUE(limited.IsFaulted());
}

TEST_F(TaskLimitsTest, WithTimeoutRefusesANegativeTimeout) {
  // The task must be unfinished, since a finished one would be returned before the negative value
  // is refused.
  CompletionSource<int> running;
  EXPECT_THROW(WithTimeout(running.Task(), -2ms, timers_), std::invalid_argument);
}

TEST_F(TaskLimitsTest, TimerDueTimeIsWholeMillisecondsTruncatedAndClamped) {
  struct Case {
    std::chrono::nanoseconds timeout;
    std::chrono::milliseconds due;
  };
  // 900us truncates to a due time of 0 ms but is not a zero time-out, so a timer is still started.
  // Thirty days are 2,592,000,000 ms, more than INT32_MAX (2,147,483,647), and are clamped to it.
  const Case cases[] = {
      {900us, 0ms},
      {1500us, 1ms},
      {50ms, 50ms},
      {std::chrono::hours(24 * 30), std::chrono::milliseconds(INT32_MAX)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout.count());
    CompletionSource<void> running;
    auto limited = WithTimeout(running.Task(), c.timeout, timers_);
    EXPECT_EQ(timers_.LastDueTime(), c.due);
    // Ends the race, so no timer of this case is left over for the next one.
    running.TrySetResult();
  }
}

TEST_F(TaskLimitsTest, WithTimeoutForwardsEveryOutcomeThatComesFirstAndDisposesTheTimer) {
  struct Case {
    const char* name;
    std::function<void(const CompletionSource<std::string>&)> finish;
    TaskStatus status;
  };
  const Case cases[] = {
      {"result", [](const auto& s) { s.TrySetResult("ok"); }, TaskStatus::kRanToCompletion},
      {"fault", [](const auto& s) { s.TrySetException(std::make_exception_ptr(std::logic_error("x"))); },
       TaskStatus::kFaulted},
      {"cancel", [](const auto& s) { s.TrySetCanceled(); }, TaskStatus::kCanceled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompletionSource<std::string> source;
    auto limited = WithTimeout(source.Task(), 50ms, timers_);
    EXPECT_EQ(timers_.PendingCount(), 1u);

    // The continuation runs inside this call: it forwards the outcome, and the timer must be gone
    // by the time the call returns.
    c.finish(source);

    EXPECT_EQ(limited.Status(), c.status);
    EXPECT_EQ(timers_.PendingCount(), 0u);
    if (c.status == TaskStatus::kRanToCompletion) {
      EXPECT_EQ(limited.Result(), "ok");
    }
    if (c.status == TaskStatus::kFaulted) {
      EXPECT_TRUE(FaultedWith(limited, [](const auto& e) { return std::string(e.what()) == "x"; }));
    }
  }
}

TEST_F(TaskLimitsTest, WithTimeoutFailsWhenTheTimerComesFirstAndIgnoresTheLateTask) {
  CompletionSource<int> source;
  auto limited = WithTimeout(source.Task(), 50ms, timers_);

  // 49 ms leaves the 50 ms timer pending; 1 ms more reaches the due time and fires it.
  EXPECT_EQ(timers_.Advance(49ms), 0u);
  EXPECT_FALSE(limited.IsCompleted());
  EXPECT_EQ(timers_.Advance(1ms), 1u);

  EXPECT_TRUE(FaultedWith(limited, IsTimeout));
  // The timer dropped the continuation, so nothing but this handle keeps the result alive.
  EXPECT_EQ(limited.StateHandle().use_count(), 1);
  // The source still accepts its result, but the limited task was already completed, and a try
  // operation cannot replace its outcome.
  source.TrySetResult(7);
  EXPECT_TRUE(FaultedWith(limited, IsTimeout));
}

TEST_F(TaskLimitsTest, WithTimeoutOnRealTimersFailsATaskThatNeverFinishes) {
  CompletionSource<int> never;
  auto limited = WithTimeout(never.Task(), 30ms);
  // The 30 s bound only keeps a timer that never fires from hanging the test; the limit itself is
  // 30 ms.
  ASSERT_TRUE(limited.Wait(30s));
  EXPECT_TRUE(FaultedWith(limited, IsTimeout));
}

// The time-out is checked before the task, unlike in WithTimeout, where a finished task wins over
// any time-out.
TEST_F(TaskLimitsTest, CompletesWithinRefusesZeroAndInfiniteEvenForAFinishedTask) {
  CompletionSource<int> done;
  done.TrySetResult(1);
  EXPECT_THROW(CompletesWithin(done.Task(), 0ms, timers_), std::invalid_argument);
  EXPECT_THROW(CompletesWithin(done.Task(), kInfiniteTimeout, timers_), std::invalid_argument);
}

// For a task finished beforehand the answer is a plain true, and its fault or cancellation is not
// passed on. Only a task that fails during the race forwards its failure.
TEST_F(TaskLimitsTest, CompletesWithinAnswersTrueForAnyTaskAlreadyFinished) {
  CompletionSource<int> faulted;
  faulted.TrySetException(std::make_exception_ptr(std::runtime_error("old")));
  CompletionSource<int> canceled;
  canceled.TrySetCanceled();

  EXPECT_TRUE(CompletesWithin(faulted.Task(), 10ms, timers_).Result());
  EXPECT_TRUE(CompletesWithin(canceled.Task(), 10ms, timers_).Result());
  EXPECT_EQ(timers_.StartedCount(), 0u);
}

TEST_F(TaskLimitsTest, CompletesWithinRacesTheTimer) {
  CompletionSource<void> inTime;
  auto within = CompletesWithin(inTime.Task(), 50ms, timers_);
  inTime.TrySetResult();
  EXPECT_TRUE(within.Result());

  CompletionSource<void> tooLate;
  auto late = CompletesWithin(tooLate.Task(), 50ms, timers_);
  timers_.Advance(50ms);
  EXPECT_FALSE(late.Result());
  tooLate.TrySetResult();
  EXPECT_FALSE(late.Result());

  // A fault within the limit is neither true nor false: it faults the answer, and the timer is
  // released as for a success.
  CompletionSource<void> failsInTime;
  auto failing = CompletesWithin(failsInTime.Task(), 50ms, timers_);
  failsInTime.TrySetException(std::make_exception_ptr(std::runtime_error("late fault")));
  EXPECT_TRUE(failing.IsFaulted());
  EXPECT_EQ(timers_.PendingCount(), 0u);
}

// The answer is whether the task finished, not the task's own bool.
TEST_F(TaskLimitsTest, CompletesWithinOfABoolTaskThatYieldsFalseIsTrue) {
  // The continuation calls the CompleteFrom form for the core, which sets true without looking at
  // the bool result.
  CompletionSource<bool> source;
  auto within = CompletesWithin(source.Task(), 50ms, timers_);
  source.TrySetResult(false);
  EXPECT_TRUE(within.Result());
}

TEST_F(TaskLimitsTest, CompleteFromForwardsOnlyFinishedTasks) {
  CompletionSource<int> pending;
  CompletionSource<int> target;
  // A pending task leaves the target open, so the same target can take the result 9 below.
  CompleteFrom(pending.Task(), target);
  EXPECT_FALSE(target.Task().IsCompleted());

  CompletionSource<int> done;
  done.TrySetResult(9);
  CompleteFrom(done.Task(), target);
  EXPECT_EQ(target.Task().Result(), 9);

  CompletionSource<bool> flag;
  CompletionSource<std::string> text;
  text.TrySetResult("ignored");
  CompleteFrom(text.Task(), flag);
  EXPECT_TRUE(flag.Task().Result());

  // With bool on both sides the general template is chosen, because the form that turns success
  // into true excludes bool. The task's own false is therefore copied.
  CompletionSource<bool> boolTarget;
  CompletionSource<bool> boolDone;
  boolDone.TrySetResult(false);
  CompleteFrom(boolDone.Task(), boolTarget);
  EXPECT_FALSE(boolTarget.Task().Result());
}

TEST_F(TaskLimitsTest, WithCancellationEndsCancelledWhenTheTokenComesFirst) {
  CancellationSource cancellation;
  CompletionSource<int> source;
  auto guarded = WithCancellation(source.Task(), cancellation.Token());
  EXPECT_FALSE(guarded.IsCompleted());

  cancellation.Cancel();

  EXPECT_TRUE(guarded.IsCanceled());
  EXPECT_THROW(guarded.Result(), OperationCanceledException);
  // The continuation that held the guarded task's source has been dropped, although the watched
  // task is still running.
  EXPECT_EQ(guarded.StateHandle().use_count(), 1);
  source.TrySetResult(1);
  EXPECT_TRUE(guarded.IsCanceled());
}

TEST_F(TaskLimitsTest, WithCancellationForwardsTheTaskThatComesFirstAndLetsGoOfTheToken) {
  CancellationSource cancellation;
  CompletionSource<int> source;
  auto guarded = WithCancellation(source.Task(), cancellation.Token());

  source.TrySetResult(4);
  // Comes after the result was forwarded, so it must not turn the guarded task into a cancelled
  // one.
  cancellation.Cancel();

  EXPECT_EQ(guarded.Result(), 4);
}

// The token is looked at before the task, so cancellation wins even over a result that is already
// there.
TEST_F(TaskLimitsTest, WithCancellationOfAnAlreadyCancelledTokenIsCancelledEvenForAFinishedTask) {
  CancellationSource cancellation;
  cancellation.Cancel();
  CompletionSource<int> done;
  done.TrySetResult(1);
  EXPECT_TRUE(WithCancellation(done.Task(), cancellation.Token()).IsCanceled());
}

TEST_F(TaskLimitsTest, WithCancellationOfATokenThatCannotCancelIsTheTaskItself) {
  CompletionSource<int> source;
  EXPECT_TRUE(WithCancellation(source.Task(), CancellationToken::None()) == source.Task());
}

TEST_F(TaskLimitsTest, TimeLimitAndCancellationCompose) {
  CancellationSource cancellation;
  CompletionSource<int> source;
  auto guarded = WithTimeout(WithCancellation(source.Task(), cancellation.Token()), 100ms, timers_);
  // The cancellation passes through both layers within this call: the inner task ends cancelled,
  // which completes the outer race and releases its timer.
  cancellation.Cancel();
  EXPECT_TRUE(guarded.IsCanceled());
  EXPECT_EQ(timers_.PendingCount(), 0u);
}

}  // namespace
}  // namespace tarvex::foundation

/*
 * Checks the signal's state changes, its release of waiters and its time-outs. Awaited waits run
 * on a local io_context that the test drives by hand, so each coroutine is known to be suspended
 * before the signal changes. A manual timer service stands in for real time wherever an awaited
 * time-out matters.
 */
#include "foundation/common/manual_reset_signal.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/common/manual_timer_service.h"
#include "foundation/common/spawn_shared.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

TEST(ManualResetSignalTest, StateFollowsSetAndReset) {
  struct Step {
    const char* action;
    bool expectSet;
  };
  ManualResetSignal signal;
  EXPECT_FALSE(signal.IsSet());
  // The repeated actions check that a second Set or Reset changes nothing.
  const Step steps[] = {{"set", true}, {"set", true}, {"reset", false}, {"reset", false}, {"set", true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    if (std::string(step.action) == "set") {
      signal.Set();
    } else {
      signal.Reset();
    }
    EXPECT_EQ(signal.IsSet(), step.expectSet);
    EXPECT_EQ(signal.Wait(0ms), step.expectSet);
  }
  EXPECT_TRUE(ManualResetSignal(true).IsSet());
}

TEST(ManualResetSignalTest, SetReleasesEveryAwaitingAndBlockedWaiter) {
  ManualResetSignal signal;
  asio::io_context io;
  std::vector<SharedTask<void>> awaiters;
  for (int i = 0; i < 3; ++i) awaiters.push_back(SpawnShared(io.get_executor(), signal.WaitAsync()));
  // Runs the three coroutines up to their suspension; without it they would first look at a signal
  // already set and never wait.
  io.poll();
  bool blockedReleased = false;
  // This thread may reach its wait before or after the Set; both orders pass, because the signal
  // stays set.
  std::thread blocked([&] { blockedReleased = signal.Wait(kInfiniteTimeout); });

  signal.Set();
  io.run();
  blocked.join();

  for (auto& awaiter : awaiters) EXPECT_TRUE(awaiter.IsCompletedSuccessfully());
  EXPECT_TRUE(blockedReleased);
}

TEST(ManualResetSignalTest, WaitAfterResetWaitsAgainButEarlierWaitsStayReleased) {
  ManualResetSignal signal;
  auto first = signal.WhenSet();
  signal.Set();
  signal.Reset();
  auto second = signal.WhenSet();
  EXPECT_TRUE(first.IsCompleted());
  EXPECT_FALSE(second.IsCompleted());
  EXPECT_FALSE(signal.Wait(20ms));
}

TEST(ManualResetSignalTest, AwaitedTimeOutRacesTheSet) {
  ManualTimerService timers;
  ManualResetSignal signal(false, timers);
  asio::io_context io;

  auto timedOut = SpawnShared(io.get_executor(), signal.WaitAsync(40ms));
  io.poll();
  EXPECT_EQ(timers.PendingCount(), 1u);
  timers.Advance(40ms);
  io.run();
  // An io_context that has run out of work is stopped, and would run nothing more for the second
  // half without a restart.
  io.restart();
  EXPECT_FALSE(timedOut.Result());

  auto setInTime = SpawnShared(io.get_executor(), signal.WaitAsync(40ms));
  io.poll();
  signal.Set();
  io.run();
  EXPECT_TRUE(setInTime.Result());
  // The wait that was won by the Set must not leave its 40 ms timer behind.
  EXPECT_EQ(timers.PendingCount(), 0u);
}

TEST(ManualResetSignalTest, AwaitedWaitWithZeroOrInfiniteTimeOutNeedsNoTimer) {
  ManualTimerService timers;
  ManualResetSignal signal(false, timers);
  asio::io_context io;
  auto polled = SpawnShared(io.get_executor(), signal.WaitAsync(0ms));
  auto forever = SpawnShared(io.get_executor(), signal.WaitAsync(kInfiniteTimeout));
  io.poll();
  signal.Set();
  io.run();
  EXPECT_FALSE(polled.Result());
  EXPECT_TRUE(forever.Result());
  // Counts timers ever started, so one started and cancelled again would show too.
  EXPECT_EQ(timers.StartedCount(), 0u);
}

}  // namespace
}  // namespace tarvex::foundation

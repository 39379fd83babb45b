/*
 * Checks which signal a group wait takes, how it times out and how it wakes, for the blocking and
 * the awaited form. The awaited tests drive the coroutine by hand on an io_context, and the
 * time-out test moves a manual clock, so that its outcome does not depend on real time.
 */
#include "foundation/common/signal_group.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "foundation/common/manual_timer_service.h"
#include "foundation/common/timeout.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

TEST(SignalGroupTest, WhichSignalWinsTable) {
  struct Case {
    const char* name;
    std::vector<int32_t> set;
    int32_t first;   // what the first wait answers
    int32_t second;  // what the next wait answers
  };
  const Case cases[] = {
      {"none set times out", {}, SignalGroup::kTimedOut, SignalGroup::kTimedOut},
      {"only the higher", {1}, 1, SignalGroup::kTimedOut},
      {"both set: lower first, higher kept", {1, 0}, 0, 1},
      {"three of four", {3, 2, 1}, 1, 2},
      {"set twice counts once", {2, 2}, 2, SignalGroup::kTimedOut},
  };
  for (const auto& c : cases) {
    // Each form gets a fresh group, because the waits take signals and would spoil the next round.
    for (bool awaited : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (awaited ? " (awaited)" : " (blocking)"));
      SignalGroup group(4);
      for (int32_t index : c.set) group.Set(index);
      auto wait = [&] {
        if (!awaited) return group.WaitAny(0ms);
        asio::io_context io;
        auto result = asio::co_spawn(io, group.WaitAnyAsync(0ms), asio::use_future);
        // co_spawn only queues the coroutine; run() returns once it has finished, so get() finds
        // the result ready.
        io.run();
        return result.get();
      };
      EXPECT_EQ(wait(), c.first);
      EXPECT_EQ(wait(), c.second);
    }
  }
}

TEST(SignalGroupTest, BlockingWaitTimesOutAndWakesOnSet) {
  SignalGroup group(2);
  EXPECT_EQ(group.WaitAny(20ms), SignalGroup::kTimedOut);
  // The sleep lets the wait block first, but either order passes: a signal set before the wait
  // stays set until taken.
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    group.Set(1);
  });
  EXPECT_EQ(group.WaitAny(kInfiniteTimeout), 1);
  setter.join();
  EXPECT_FALSE(group.IsSet(1));
}

TEST(SignalGroupTest, AwaitedWaitTimesOutOnTheTimerService) {
  ManualTimerService timers;
  SignalGroup group(2, timers);
  asio::io_context io;
  // poll stops the context when it runs out of work; restart it for each round.
  auto poll = [&io] {
    io.restart();
    io.poll();
  };
  auto result = asio::co_spawn(io, group.WaitAnyAsync(500ms), asio::use_future);
  // The coroutine must reach its doorbell wait before the clock moves, or its time-out would start
  // late.
  poll();
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  timers.Advance(499ms);
  poll();
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  timers.Advance(1ms);
  poll();
  EXPECT_EQ(result.get(), SignalGroup::kTimedOut);

  auto woken = asio::co_spawn(io, group.WaitAnyAsync(500ms), asio::use_future);
  poll();
  group.Set(0);
  poll();
  EXPECT_EQ(woken.get(), 0);
}

TEST(SignalGroupTest, ResetClearsOneSignalAndAStaleRingDoesNotEndAWait) {
  SignalGroup group(2);
  group.Set(0);
  group.Set(1);
  group.Reset(0);
  EXPECT_EQ(group.WaitAny(0ms), 1);
  // Resetting the last set signal also resets the doorbell, so the next wait has nothing to take
  // and runs out its 10 ms.
  group.Set(0);
  group.Reset(0);
  EXPECT_EQ(group.WaitAny(10ms), SignalGroup::kTimedOut);
  EXPECT_THROW(group.Set(2), std::out_of_range);
  EXPECT_THROW(SignalGroup(0), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::foundation

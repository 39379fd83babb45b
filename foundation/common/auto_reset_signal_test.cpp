/*
 * Checks blocking and awaited waits against one rule: a Set lets one wait through, and a wait that
 * timed out or was cancelled takes none. Tests that await run their coroutines on their own
 * io_context and poll it, so that a wait is under way before the next step. Time-outs of awaits
 * run on a manual timer service, so they pass only when the test advances it.
 */
#include "foundation/common/auto_reset_signal.h"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "foundation/common/manual_timer_service.h"
#include "foundation/common/spawn_shared.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

TEST(AutoResetSignalTest, EachSetLetsOneWaitThrough) {
  AutoResetSignal signal;
  signal.Set();
  signal.Set();  // a set signal stays set once
  EXPECT_TRUE(signal.Wait(0ms));
  EXPECT_FALSE(signal.Wait(0ms));
  EXPECT_FALSE(signal.IsSet());

  AutoResetSignal initiallySet(true);
  initiallySet.Reset();
  EXPECT_FALSE(initiallySet.Wait(0ms));
}

TEST(AutoResetSignalTest, SetWakesTheLongestWaiterOnly) {
  AutoResetSignal signal;
  asio::io_context io;
  auto first = SpawnShared(io.get_executor(), signal.WaitAsync());
  // Runs the first coroutine into its wait before the second is spawned; this fixes which one has
  // waited longest.
  io.poll();
  auto second = SpawnShared(io.get_executor(), signal.WaitAsync());
  io.poll();

  signal.Set();
  io.poll();
  EXPECT_TRUE(first.IsCompleted());
  EXPECT_FALSE(second.IsCompleted());
  EXPECT_FALSE(signal.IsSet());

  signal.Set();
  io.run();
  EXPECT_TRUE(second.IsCompleted());
  EXPECT_FALSE(signal.IsSet());
}

TEST(AutoResetSignalTest, BlockedThreadTakesTheSet) {
  AutoResetSignal signal;
  bool released = false;
  // Either order passes: if Set comes before the thread reaches Wait, the signal stays set until
  // that wait takes it.
  std::thread waiter([&] { released = signal.Wait(kInfiniteTimeout); });
  signal.Set();
  waiter.join();
  EXPECT_TRUE(released);
  EXPECT_FALSE(signal.IsSet());
  EXPECT_FALSE(signal.Wait(20ms));
}

// A waiter that gave up must not swallow the next Set.
TEST(AutoResetSignalTest, TimedOutAwaitLeavesTheNextSetForOthers) {
  ManualTimerService timers;
  AutoResetSignal signal(false, timers);
  asio::io_context io;
  auto timed = SpawnShared(io.get_executor(), signal.WaitAsync(30ms));
  io.poll();

  timers.Advance(30ms);
  io.run();
  io.restart();
  EXPECT_FALSE(timed.Result());

  signal.Set();
  EXPECT_TRUE(signal.IsSet());
}

TEST(AutoResetSignalTest, SetBeforeTheTimeOutWinsAndDisposesTheTimer) {
  ManualTimerService timers;
  AutoResetSignal signal(false, timers);
  asio::io_context io;
  auto timed = SpawnShared(io.get_executor(), signal.WaitAsync(30ms));
  io.poll();
  signal.Set();
  io.run();
  EXPECT_TRUE(timed.Result());
  // Nothing may stay scheduled for a wait that has already ended, so no timer is pending and
  // FireAll finds none to fire.
  EXPECT_EQ(timers.PendingCount(), 0u);
  EXPECT_EQ(timers.FireAll(), 0u);
}

TEST(AutoResetSignalTest, CancelledAwaitLeavesTheNextSetForOthers) {
  AutoResetSignal signal;
  asio::io_context io;
  asio::cancellation_signal cancel;
  bool ended = false;
  // The completion handler receives the exception that ended the coroutine, so ended turns true
  // only if the cancellation was thrown out of the await.
  asio::co_spawn(io, signal.WaitAsync(),
                 asio::bind_cancellation_slot(cancel.slot(),
                                              [&](std::exception_ptr error) { ended = error != nullptr; }));
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  EXPECT_TRUE(ended);

  signal.Set();
  EXPECT_TRUE(signal.IsSet());
}

}  // namespace
}  // namespace tarvex::foundation

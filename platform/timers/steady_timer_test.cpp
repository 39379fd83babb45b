/*
 * Checks when SteadyTimer fires, how it catches up and how it stops, mostly on a clock the test
 * steps by hand. The timer's thread is real, so an expected callback is awaited with Eventually,
 * while the absence of one is checked after a short Settle. Callbacks run on that thread, which is
 * why the counters are atomic.
 */
#include "platform/timers/steady_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "foundation/testing/eventually.h"
#include "platform/timers/testing/manual_steady_clock.h"

namespace tarvex::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::ManualSteadyClock;

using foundation::Eventually;

// Gives a timer thread time to act on a clock step it should ignore.
void Settle() { std::this_thread::sleep_for(30ms); }

TEST(SteadyTimerTest, OneShotFiresOnceWhenItsIntervalHasPassedOnTheInjectedClock) {
  ManualSteadyClock clock;
  std::atomic<int> fired{0};
  SteadyTimer timer(100ms, false, [&] { ++fired; }, clock);
  clock.Advance(99ms);
  Settle();
  EXPECT_EQ(fired.load(), 0);
  clock.Advance(1ms);
  EXPECT_TRUE(Eventually([&] { return fired.load() == 1; }));
  // Ten more intervals pass, but a one-shot's thread has ended after its callback.
  clock.Advance(1s);
  Settle();
  EXPECT_EQ(fired.load(), 1);
}

TEST(SteadyTimerTest, RepeatingFiresOncePerIntervalAndStopsWhenStopped) {
  ManualSteadyClock clock;
  std::atomic<int> fired{0};
  SteadyTimer timer(200ms, true, [&] { ++fired; }, clock);
  // Each round adds 150 + 50 = 200 ms. In the second, 350 ms is still short of the 400 ms
  // deadline, and the last step reaches it.
  for (int expected = 1; expected <= 3; ++expected) {
    clock.Advance(150ms);
    Settle();
    EXPECT_EQ(fired.load(), expected - 1);
    clock.Advance(50ms);
    ASSERT_TRUE(Eventually([&] { return fired.load() == expected; })) << expected;
  }
  // Stop joins the timer's thread, so no callback can follow it.
  timer.Stop();
  clock.Advance(1s);
  Settle();
  EXPECT_EQ(fired.load(), 3);
}

TEST(SteadyTimerTest, AnOverrunningCallbackIsFollowedAfterAWholeIntervalNotByABurst) {
  ManualSteadyClock clock;
  std::atomic<int> fired{0};
  SteadyTimer timer(
      100ms, true,
      [&] {
        // The callback starts at 100 ms and ends at 450. The next deadline would be 200, already
        // past, so Run moves it to 450 + 100 = 550.
        if (++fired == 1) clock.Advance(350ms);  // the first callback takes three and a half periods
      },
      clock);
  clock.Advance(100ms);
  ASSERT_TRUE(Eventually([&] { return fired.load() == 1; }));
  // Run must set the new deadline before the clock moves again; otherwise it would count from the
  // later time and the next step would fall short.
  Settle();
  EXPECT_EQ(fired.load(), 1);
  clock.Advance(100ms);
  EXPECT_TRUE(Eventually([&] { return fired.load() == 2; }));
  Settle();
  EXPECT_EQ(fired.load(), 2);
}

TEST(SteadyTimerTest, StopWaitsForARunningCallback) {
  ManualSteadyClock clock;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> callbackDone{false};
  SteadyTimer timer(
      10ms, true,
      [&, first = true]() mutable {
        // A promise can be set only once, so a later firing must not reach set_value.
        if (!first) return;
        first = false;
        entered.set_value();
        released.wait();
        callbackDone = true;
      },
      clock);
  clock.Advance(10ms);
  entered.get_future().wait();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    timer.Stop();
    stopped = true;
  });
  // Gives the other thread time to enter Stop and block there while the callback is held.
  Settle();
  EXPECT_FALSE(stopped.load());
  release.set_value();
  stopper.join();
  EXPECT_TRUE(callbackDone.load());  // Stop returned only after the callback had
}

TEST(SteadyTimerTest, StopAndDestructionFromInsideTheCallbackReturnAtOnce) {
  ManualSteadyClock clock;
  std::atomic<int> fired{0};
  std::atomic<bool> destroyed{false};
  // The callback destroys its own timer, as a handler that drops its own timer does.
  std::unique_ptr<SteadyTimer> timer;
  std::unique_ptr<SteadyTimer>* holder = &timer;
  timer = std::make_unique<SteadyTimer>(
      50ms, true,
      [&, holder] {
        ++fired;
        // Run owns the callback and shares the state, so the captures are still usable after the
        // timer is gone.
        holder->reset();  // Stop from inside: must neither join itself nor dead-lock
        destroyed = true;
      },
      clock);
  // The timer cannot fire before this step, so the holder is filled by the time the callback
  // resets it.
  clock.Advance(50ms);
  ASSERT_TRUE(Eventually([&] { return destroyed.load(); }));
  clock.Advance(500ms);
  Settle();
  EXPECT_EQ(fired.load(), 1);
}

TEST(SteadyTimerTest, RunsOnTheSystemClock) {
  std::atomic<int> fired{0};
  SteadyTimerSource source;
  auto timer = source.Start(2ms, true, [&] { ++fired; });
  // Real time gives no exact count, so the test asks for at least three firings.
  EXPECT_TRUE(Eventually([&] { return fired.load() >= 3; }));
  timer->Stop();
  // Read after Stop has joined the thread, so this count is final.
  const int afterStop = fired.load();
  Settle();
  EXPECT_EQ(fired.load(), afterStop);
}

}  // namespace
}  // namespace tarvex::platform

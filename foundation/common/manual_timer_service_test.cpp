/*
 * Checks the manual timer service's firing order and its two ways of disposing a timer, by
 * cancelling and by destroying the handle.
 */
#include "foundation/common/manual_timer_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

TEST(ManualTimerServiceTest, AdvanceFiresDueTimersInDueOrderIncludingOnesStartedByCallbacks) {
  ManualTimerService timers;
  std::vector<std::string> fired;
  // Holds the handles, since dropping one would cancel its timer.
  std::vector<std::unique_ptr<OneShotTimer>> keep;
  keep.push_back(timers.Start(30ms, [&] { fired.push_back("30"); }));
  keep.push_back(timers.Start(10ms, [&] {
    fired.push_back("10");
    keep.push_back(timers.Start(5ms, [&] { fired.push_back("10+5"); }));
  }));
  keep.push_back(timers.Start(50ms, [&] { fired.push_back("50"); }));

  // The nested timer starts with the clock at 10 and is due at 15, ahead of the one at 30; the one
  // at 50 stays pending.
  EXPECT_EQ(timers.Advance(30ms), 3u);
  EXPECT_EQ(fired, (std::vector<std::string>{"10", "10+5", "30"}));
  EXPECT_EQ(timers.PendingCount(), 1u);
  EXPECT_EQ(timers.FireAll(), 1u);
  EXPECT_EQ(fired.back(), "50");
}

TEST(ManualTimerServiceTest, DisposedTimerNeverFires) {
  ManualTimerService timers;
  int fired = 0;
  auto timer = timers.Start(1ms, [&] { ++fired; });
  timer->Cancel();
  auto destroyed = timers.Start(1ms, [&] { ++fired; });
  destroyed.reset();
  EXPECT_EQ(timers.FireAll(), 0u);
  EXPECT_EQ(fired, 0);
  // Cancelled timers still count as started.
  EXPECT_EQ(timers.StartedCount(), 2u);
}

}  // namespace
}  // namespace tarvex::foundation

/*
 * Checks the order and the clock readings at which ManualTimerSource fires timers, and that a
 * callback may change the set of timers while Advance is running. No real time passes, so the
 * expected times are exact.
 */
#include "platform/timers/testing/manual_timer_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::platform::testing_support {
namespace {

using namespace std::chrono_literals;

TEST(ManualTimerSourceTest, FiresDueTimersInTimeOrderAtTheirOwnTimes) {
  ManualTimerSource source;
  const auto start = source.Now();
  std::vector<std::pair<std::string, std::chrono::milliseconds>> fired;
  auto note = [&](std::string name) {
    return [&, name] {
      fired.emplace_back(name, std::chrono::duration_cast<std::chrono::milliseconds>(source.Now() - start));
    };
  };
  auto tick = source.Start(200ms, true, note("tick"));
  auto once = source.Start(300ms, false, note("once"));
  // The 200 ms timer is next due at 800 ms, past the end, so it stays the one active timer while
  // the clock still moves on to 650 ms.
  source.Advance(650ms);
  EXPECT_EQ(fired, (std::vector<std::pair<std::string, std::chrono::milliseconds>>{
                       {"tick", 200ms}, {"once", 300ms}, {"tick", 400ms}, {"tick", 600ms}}));
  EXPECT_EQ(source.Now() - start, 650ms);
  EXPECT_EQ(source.ActiveCount(), 1u);
}

TEST(ManualTimerSourceTest, ACallbackMayStopItsOwnTimerAndStartAnother) {
  ManualTimerSource source;
  int firstFired = 0;
  int secondFired = 0;
  std::unique_ptr<Timer> second;
  std::unique_ptr<Timer> first = source.Start(100ms, true, [&] {
    ++firstFired;
    // The due time has already moved to 200 ms here, so only the cleared flag prevents a second
    // firing. The new timer is due at 200 ms, within the same Advance.
    first->Stop();
    second = source.Start(100ms, false, [&] { ++secondFired; });
  });
  source.Advance(1s);
  EXPECT_EQ(firstFired, 1);
  EXPECT_EQ(secondFired, 1);
  EXPECT_EQ(source.ActiveCount(), 0u);
}

}  // namespace
}  // namespace tarvex::platform::testing_support

#include "netclient/common/write_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  WriteThrottle::Clock Reader() {
    return [this] { return now; };
  }
};

TEST(WriteThrottleTest, ConfigurationFiguresFollowTheDoublePrecisionOrder) {
  struct Case {
    int32_t rate;
    int32_t burst;
    double msPerChunk;
  };
  const Case cases[] = {
      {24000, 30, 10.0},
      // (5600 / 240) / (1000 / 300) falls just below 7 in double precision.
      {5600, 6, 1000.0 / (5600.0 / 240.0)},
      {240000, 300, 1.0},
  };
  for (const auto& c : cases) {
    WriteThrottle throttle;
    throttle.Configure(c.rate, 240, 300);
    EXPECT_TRUE(throttle.Configured());
    EXPECT_EQ(throttle.Burst(), c.burst) << c.rate;
    EXPECT_EQ(throttle.Tokens(), c.burst) << c.rate;
    EXPECT_DOUBLE_EQ(throttle.MsPerChunk(), c.msPerChunk) << c.rate;
  }
}

TEST(WriteThrottleTest, TheFirstWindowPassesThenADeficitCostsItsUnits) {
  FakeClock clock;
  WriteThrottle throttle(clock.Reader());
  throttle.Configure(24000, 240, 300);
  // 30 units of 240 bytes: 7200 bytes pass without a delay.
  EXPECT_EQ(throttle.ComputeThrottleDelay(4800), 0);
  EXPECT_EQ(throttle.ComputeThrottleDelay(2400), 0);
  EXPECT_EQ(throttle.Tokens(), 0);
  // On empty tokens 10 units cost 100 ms.
  EXPECT_EQ(throttle.ComputeThrottleDelay(2400), 100);
  EXPECT_EQ(throttle.LastDelay(), 100);
  // After the delay and 50 ms more, five units have come back.
  clock.now += 150ms;
  EXPECT_EQ(throttle.ComputeThrottleDelay(1200), 0);
  EXPECT_EQ(throttle.Tokens(), 0);
}

TEST(WriteThrottleTest, LongDelaysAreCutAndShortOnesBecomeDebtUntilAThirdOfTheBurst) {
  FakeClock clock;
  WriteThrottle throttle(clock.Reader());
  throttle.Configure(24000, 240, 300);
  EXPECT_EQ(throttle.ComputeThrottleDelay(7200), 0);
  // 500 units would cost 5000 ms: cut to 1000 and the debt dropped.
  EXPECT_EQ(throttle.ComputeThrottleDelay(120000), 1000);
  EXPECT_EQ(throttle.Debt(), 0);
  clock.now += 1000ms;  // exactly the delay: nothing earned beyond it
  EXPECT_EQ(throttle.Tokens(), 0);
  // One unit costs 10 ms: collected as debt (burst / 3 = 10) rather than slept.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(throttle.ComputeThrottleDelay(240), 0) << i;
    EXPECT_EQ(throttle.Debt(), i + 1);
  }
  // The tenth reaches a third of the burst: slept.
  EXPECT_EQ(throttle.ComputeThrottleDelay(240), 10);
  EXPECT_EQ(throttle.Debt(), 9);
  // Tokens earned later pay the debt first.
  clock.now += 10ms + 300ms;
  EXPECT_EQ(throttle.ComputeThrottleDelay(1), 0);
  EXPECT_EQ(throttle.Debt(), 0);
  EXPECT_EQ(throttle.Tokens(), 30 - 9 - 1);
}

TEST(WriteThrottleTest, NoLimitAndUnconfiguredNeverDelayAndABadRateIsRefused) {
  FakeClock clock;
  WriteThrottle throttle(clock.Reader());
  EXPECT_EQ(throttle.ComputeThrottleDelay(1 << 20), 0);
  throttle.Configure(2400, 240, 300);
  EXPECT_GT(throttle.ComputeThrottleDelay(1 << 20), 0);
  throttle.Configure(WriteThrottle::kNoLimit, 240, 300);
  EXPECT_EQ(throttle.ComputeThrottleDelay(1 << 20), 0);
  EXPECT_THROW(throttle.Configure(0, 240, 300), std::invalid_argument);
  EXPECT_THROW(throttle.Configure(-5, 240, 300), std::invalid_argument);
}

TEST(WriteThrottleTest, AClockThatStandsStillDuringADelayNeverTakesTokensAway) {
  FakeClock clock;
  WriteThrottle throttle(clock.Reader());
  throttle.Configure(24000, 240, 300);
  EXPECT_EQ(throttle.ComputeThrottleDelay(7200), 0);
  EXPECT_EQ(throttle.ComputeThrottleDelay(2400), 100);
  // A writer that comes back before the delay is over earns nothing, and its tokens stay at zero.
  clock.now += 20ms;
  // One unit's 10 ms become debt; a negative refill would have charged nine units (90 ms).
  EXPECT_EQ(throttle.ComputeThrottleDelay(240), 0);
  EXPECT_EQ(throttle.Debt(), 1);
  EXPECT_EQ(throttle.Tokens(), 0);
}

}  // namespace
}  // namespace tarvex::netclient

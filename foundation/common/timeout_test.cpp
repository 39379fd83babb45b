/*
 * Checks the rounding, the upper clamp and which negative time-outs each function refuses.
 */
#include "foundation/common/timeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <stdexcept>

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;

TEST(TimeoutTest, DueTimesAndRefusedTimeOuts) {
  EXPECT_EQ(ToTimerDueTime(0ns), 0ms);
  EXPECT_EQ(ToTimerDueTime(999999ns), 0ms);
  EXPECT_EQ(ToTimerDueTime(2ms), 2ms);
  // 1000 hours are 3,600,000,000 ms, above the limit of 2,147,483,647, so the clamp applies.
  EXPECT_EQ(ToTimerDueTime(std::chrono::hours(1000)), std::chrono::milliseconds(INT32_MAX));
  EXPECT_THROW(ToTimerDueTime(kInfiniteTimeout), std::invalid_argument);
  EXPECT_NO_THROW(CheckTimeout(kInfiniteTimeout));
  EXPECT_NO_THROW(CheckTimeout(0ms));
  EXPECT_THROW(CheckTimeout(-2ms), std::invalid_argument);
  // Only exactly -1 ms is infinite; a negative value closer to zero is refused too.
  EXPECT_THROW(CheckTimeout(-1ns), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::foundation

/*
 * Validates time-outs and turns finite ones into timer due times.
 */
#include "foundation/common/timeout.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace tarvex::foundation {

void CheckTimeout(std::chrono::nanoseconds timeout) {
  if (timeout < std::chrono::nanoseconds::zero() && !IsInfiniteTimeout(timeout)) {
    throw std::invalid_argument("The time-out must be zero or positive, or the infinite time-out.");
  }
}

std::chrono::milliseconds ToTimerDueTime(std::chrono::nanoseconds timeout) {
  // Tested in nanoseconds, before the cast: -1 ns would truncate to 0 ms and pass as a timer that
  // fires at once.
  if (timeout < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("A timer's due time must be zero or positive.");
  }
  constexpr std::chrono::milliseconds kLongest{std::numeric_limits<int32_t>::max()};
  auto due = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  return due > kLongest ? kLongest : due;
}

}  // namespace tarvex::foundation

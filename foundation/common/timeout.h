#pragma once

#include <chrono>

namespace tarvex::foundation {

// The infinite time span: a wait given it never times out.
inline constexpr std::chrono::milliseconds kInfiniteTimeout{-1};

inline bool IsInfiniteTimeout(std::chrono::nanoseconds timeout) {
  return timeout == kInfiniteTimeout;
}

// Throws std::invalid_argument for a negative time-out other than kInfiniteTimeout.
void CheckTimeout(std::chrono::nanoseconds timeout);

// The due time of the one-shot timer that enforces a finite time-out: whole milliseconds, truncated toward
// zero (0.9 ms gives 0 ms, a timer that fires at once) and clamped to the signed 32-bit range. Throws
// std::invalid_argument for any negative time-out, kInfiniteTimeout included, since it has no due time.
std::chrono::milliseconds ToTimerDueTime(std::chrono::nanoseconds timeout);

}  // namespace tarvex::foundation

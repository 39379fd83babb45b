/*
 * Turns a byte rate into delays: Configure derives the burst and the cost per chunk, and
 * ComputeThrottleDelay first refills the tokens from the time passed, then charges a write against
 * them. What the tokens do not cover becomes either a delay or debt, which later refills pay off
 * before new writes can spend them. The public methods take the mutex, and RefillLocked relies on
 * its caller holding it.
 */
#include "netclient/common/write_throttle.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarvex::netclient {

WriteThrottle::WriteThrottle(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void WriteThrottle::Configure(int32_t rate, int32_t chunkSize, int32_t intervalMs) {
  if (rate != kNoLimit && rate <= 0) throw std::invalid_argument("A write rate must be positive or -1.");
  // Both values are divisors below; without a limit they are stored unchecked.
  if (rate != kNoLimit && (chunkSize <= 0 || intervalMs <= 0)) {
    throw std::invalid_argument("A write rate needs a positive chunk size and interval.");
  }
  std::lock_guard lock(mutex_);
  rate_ = rate;
  chunkSize_ = chunkSize;
  intervalMs_ = intervalMs;
  if (rate == kNoLimit) {
    tokens_ = 0;
    debt_ = 0;
    msPerChunk_ = 0.0;
    lastRefill_.reset();
  } else {
    // Each division in double precision, in this order: the burst of some rates comes out one lower than
    // rate * interval / (1000 * chunk) would give (5600 bytes per second: 6, not 7), and peers agree on it.
    const double unitsPerSecond = static_cast<double>(rate) / static_cast<double>(chunkSize);
    const double windowsPerSecond = 1000.0 / static_cast<double>(intervalMs);
    burst_ = static_cast<int32_t>(std::floor(unitsPerSecond / windowsPerSecond));
    tokens_ = burst_;
    msPerChunk_ = 1000.0 / unitsPerSecond;
  }
  configured_ = true;
}

void WriteThrottle::RefillLocked() {
  if (lastRefill_) {
    const double elapsedMs = std::chrono::duration<double, std::milli>(clock_() - *lastRefill_).count();
    // Time already charged as the last delay earns nothing. At 10 ms per chunk, 150 ms after a
    // delay of 100 ms earn floor(50 / 10) = 5 units.
    const double earned = std::floor((elapsedMs - lastDelay_) / msPerChunk_);
    // A clock that stood still (or a delay not yet over) earns nothing; it never takes tokens away.
    const double total = std::max(0.0, static_cast<double>(tokens_) + std::max(0.0, earned));
    tokens_ = static_cast<int32_t>(std::min(static_cast<double>(burst_), total));
    if (debt_ > 0) {
      if (tokens_ >= debt_) {
        tokens_ -= debt_;
        debt_ = 0;
      } else {
        debt_ -= tokens_;
        tokens_ = 0;
      }
    }
  }
  lastRefill_ = clock_();
}

int32_t WriteThrottle::ComputeThrottleDelay(int32_t count) {
  std::lock_guard lock(mutex_);
  if (!configured_ || rate_ == kNoLimit) return 0;
  RefillLocked();
  // Rounds up to whole chunks: with chunks of 240 bytes, 1 byte costs 1 unit and 2400 bytes cost
  // 10. The 64-bit sum keeps a count near the int32_t limit from overflowing.
  const int32_t units = static_cast<int32_t>((static_cast<int64_t>(count) + chunkSize_ - 1) / chunkSize_);
  if (tokens_ >= units) {
    tokens_ -= units;
    lastDelay_ = 0;
    return 0;
  }
  const int32_t deficit = units - tokens_;
  const double exact = std::ceil(msPerChunk_ * deficit);
  // Compared as a double, before the cast, since a large deficit can exceed int32_t.
  if (exact > kLongestDelayMs) {
    tokens_ = 0;
    debt_ = 0;
    lastDelay_ = kLongestDelayMs;
    return kLongestDelayMs;
  }
  const auto delay = static_cast<int32_t>(exact);
  tokens_ = 0;
  // With a burst of 30 and 10 ms per unit, nine one-unit deficits are deferred; the tenth gives 9
  // + 1 >= 10 and is returned as a delay, leaving the debt at 9.
  if (delay >= kShortestSleptDelayMs || debt_ + deficit >= burst_ / 3) {
    lastDelay_ = delay;
    return delay;
  }
  debt_ += deficit;
  lastDelay_ = 0;
  return 0;
}

bool WriteThrottle::Configured() const {
  std::lock_guard lock(mutex_);
  return configured_;
}
int32_t WriteThrottle::Rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}
int32_t WriteThrottle::ChunkSize() const {
  std::lock_guard lock(mutex_);
  return chunkSize_;
}
int32_t WriteThrottle::IntervalMs() const {
  std::lock_guard lock(mutex_);
  return intervalMs_;
}
int32_t WriteThrottle::Burst() const {
  std::lock_guard lock(mutex_);
  return burst_;
}
double WriteThrottle::MsPerChunk() const {
  std::lock_guard lock(mutex_);
  return msPerChunk_;
}
int32_t WriteThrottle::Tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}
int32_t WriteThrottle::Debt() const {
  std::lock_guard lock(mutex_);
  return debt_;
}
int32_t WriteThrottle::LastDelay() const {
  std::lock_guard lock(mutex_);
  return lastDelay_;
}

}  // namespace tarvex::netclient

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tarvex::netclient {

// A write-rate limit counted in units of ChunkSize bytes: a token bucket that allows Burst units per window
// of IntervalMs and charges MsPerChunk for each unit beyond that. Only the delay is computed here; the
// byte ring sleeps it (BlockingByteRing::Write, ThrottleAsync).
//
// Delays under 15 ms are not slept but collected as debt until the debt reaches a third of a window's
// burst; no single delay exceeds 1000 ms. A rate of -1 (the initial state) means no limit.
//
// The clock is injected so the figures can be checked exactly; only differences of its readings matter.
// Every member may run on any thread (one lock guards the state).
class WriteThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int32_t kNoLimit = -1;
  static constexpr int32_t kLongestDelayMs = 1000;
  static constexpr int32_t kShortestSleptDelayMs = 15;

  // The steady clock when none is given.
  explicit WriteThrottle(Clock clock = {});

  // Sets the rate (bytes per second, kNoLimit: none) and the accounting; a rate refills the tokens to one
  // whole window. A rate of 0 or below other than kNoLimit is refused with std::invalid_argument.
  void Configure(int32_t rate, int32_t chunkSize, int32_t intervalMs);
  // The milliseconds a write of `count` bytes must wait now (0: none), with the tokens and debt charged.
  int32_t ComputeThrottleDelay(int32_t count);

  bool Configured() const;
  int32_t Rate() const;
  int32_t ChunkSize() const;
  int32_t IntervalMs() const;
  int32_t Burst() const;
  double MsPerChunk() const;
  int32_t Tokens() const;
  int32_t Debt() const;
  int32_t LastDelay() const;

 private:
  void RefillLocked();

  Clock clock_;
  mutable std::mutex mutex_;
  // Guarded by mutex_.
  bool configured_ = false;
  int32_t rate_ = kNoLimit;
  int32_t chunkSize_ = 0;
  int32_t intervalMs_ = 0;
  int32_t burst_ = 0;
  double msPerChunk_ = 0.0;
  int32_t tokens_ = 0;
  int32_t debt_ = 0;
  int32_t lastDelay_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastRefill_;  // none: never refilled
};

}  // namespace tarvex::netclient

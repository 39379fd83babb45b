/*
 * Supplies the real clock, reading and waiting on std::chrono::steady_clock so that changes to the
 * wall time do not move deadlines, through one instance that System shares with its callers.
 */
#include "platform/timers/steady_clock_source.h"

namespace tarvex::platform {
namespace {

class SystemSteadyClock final : public SteadyClockSource {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                 TimePoint deadline) const override {
    condition.wait_until(lock, deadline);
  }
};

}  // namespace

const SteadyClockSource& SteadyClockSource::System() {
  static const SystemSteadyClock clock;
  return clock;
}

}  // namespace tarvex::platform

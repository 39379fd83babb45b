#include "app/ios/broadcast_status_monitor.h"

#include <exception>

#include "app/ios/app_log.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "platform/timers/steady_timer.h"

namespace tarvex::app {
namespace {

// The shared store stamps a status with this clock.
int64_t UtcTicksNow() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return foundation::TimeValue::FromSystemTime(now).Ticks() & 0x3FFFFFFFFFFFFFFF;
}

bool SameReport(const foundation::BroadcastStatus& last, const foundation::BroadcastStatus& next) {
  if (last.State() != next.State()) return false;
  if (next.State() != 1) return true;
  return last.ErrorMessage() == next.ErrorMessage() && last.ErrorResultCode() == next.ErrorResultCode();
}

}  // namespace

BroadcastStatusMonitor::BroadcastStatusMonitor(std::shared_ptr<foundation::ConfigStore> store, Parts parts)
    : parts_(std::move(parts)), logger_(foundation::LogSource::For(AppLog(), this)) {
  host::HostSession::Initialize(std::move(store), kHostMode, kSecondHostValue, parts_.qualityPreset, false);
  if (!parts_.load) parts_.load = [] { return host::HostSession::SharedStore()->LoadBroadcastStatus(); };
  if (!parts_.nowTicks) parts_.nowTicks = UtcTicksNow;
  if (!parts_.timers) {
    static platform::SteadyTimerSource steadyTimers;
    parts_.timers = &steadyTimers;
  }
}

BroadcastStatusMonitor::~BroadcastStatusMonitor() {
  std::unique_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(stateLock_);
    timer = std::move(timer_);
  }
  // Also safe when the last owner let go inside the timer's own callback: Stop then does not wait.
  if (timer) timer->Stop();
}

void BroadcastStatusMonitor::Start() {
  logger_.Trace(kAppCategory, "Start");
  uint64_t generation;
  {
    std::lock_guard lock(stateLock_);
    if (running_) return;
    running_ = true;
    lastStatus_.reset();
    generation = ++generation_;
  }
  // The timer's callbacks never overlap, and a poll begun under an older generation reports nothing.
  auto timer = parts_.timers->Start(kPollInterval, true, [weak = weak_from_this(), generation] {
    if (const auto self = weak.lock()) self->Poll(generation);
  });
  std::unique_ptr<platform::Timer> replaced;
  {
    std::lock_guard lock(stateLock_);
    if (generation != generation_) {
      replaced = std::move(timer);  // stopped meanwhile: this timer must not fire again
    } else {
      replaced = std::move(timer_);
      timer_ = std::move(timer);
    }
  }
  if (replaced) replaced->Stop();
}

void BroadcastStatusMonitor::Stop() {
  logger_.Trace(kAppCategory, "Stop");
  std::unique_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(stateLock_);
    if (!running_) return;
    running_ = false;
    ++generation_;
    lastStatus_.reset();
    timer = std::move(timer_);
  }
  if (timer) timer->Stop();
}

bool BroadcastStatusMonitor::IsRunning() const {
  std::lock_guard lock(stateLock_);
  return running_;
}

void BroadcastStatusMonitor::PollNow() {
  uint64_t generation;
  {
    std::lock_guard lock(stateLock_);
    generation = generation_;
  }
  Poll(generation);
}

void BroadcastStatusMonitor::Poll(uint64_t generation) {
  std::lock_guard polling(pollLock_);
  try {
    auto [stored, stamp] = parts_.load();
    foundation::BroadcastStatus chosen;
    if (stored && stamp.Ticks() != foundation::TimeValue().Ticks()) {
      const double ageMs =
          static_cast<double>(parts_.nowTicks() - stamp.Ticks()) / (foundation::TimeValue::kTicksPerSecond / 1000);
      // An error or a stop stays in effect however old; an old status of a running broadcast means the
      // extension stopped publishing.
      if (ageMs <= kStaleStatusMilliseconds || stored->State() == 1 || stored->State() == 3) chosen = *stored;
    }
    Compare(chosen, generation);
  } catch (const std::exception& failure) {
    logger_.Warning(kAppCategory, "Reading the broadcast status failed: {0}", failure.what());
  }
}

void BroadcastStatusMonitor::Compare(const foundation::BroadcastStatus& status, uint64_t generation) {
  {
    std::lock_guard lock(stateLock_);
    // A poll of an earlier run must not stand in for the new run's first report.
    if (generation != generation_) return;
    if (lastStatus_ && SameReport(*lastStatus_, status)) return;
    lastStatus_ = status;
  }
  logger_.Trace(kAppCategory, "Broadcast status changed to state {0}", status.State());
  auto raise = [weak = weak_from_this(), status] {
    const auto self = weak.lock();
    if (!self || !self->statusChanged_.HasSubscribers()) return;
    self->statusChanged_.Raise(*self, BroadcastStatusEventArgs{status});
  };
  if (parts_.dispatcher) {
    parts_.dispatcher->Post(std::move(raise));
  } else {
    raise();
  }
}

}  // namespace tarvex::app

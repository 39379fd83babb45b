#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/ui/broadcast_status_monitor_interface.h"
#include "foundation/common/time_value.h"
#include "foundation/config/config_store.h"
#include "foundation/logging/log_source.h"
#include "platform/mainthread/main_dispatcher.h"
#include "platform/timers/timer.h"

namespace tarvex::app {

// Follows the broadcast status the upload extension publishes in the shared store: while started it reads
// the status every 500 ms, treats a status older than 2000 ms as none (unless it is an error or a stop),
// and raises StatusChanged on the UI thread when the state (or, in the error state, the error) changed.
//
// Polls are serialised: a poll that starts while another runs waits for it, so no two polls compare and
// replace the last reported status at once. A poll begun before Stop may still report once after Stop
// returns; a poll begun before a Stop and a new Start reports nothing, so the new run's first poll reports
// the current status afresh. Must be owned by a shared_ptr.
class BroadcastStatusMonitor final : public IBroadcastStatusMonitor,
                                     public std::enable_shared_from_this<BroadcastStatusMonitor> {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{500};
  static constexpr double kStaleStatusMilliseconds = 2000.0;
  static constexpr int32_t kHostMode = 2;
  static constexpr int32_t kSecondHostValue = 7;

  using StatusLoader = std::function<std::pair<std::optional<foundation::BroadcastStatus>, foundation::TimeValue>()>;

  struct Parts {
    // Where the status is read; empty: the process's shared store (HostSession::SharedStore).
    StatusLoader load;
    // The current time in the store's ticks; empty: the clock with which the shared store stamps a status.
    std::function<int64_t()> nowTicks;
    // Where the repeating poll timer comes from; empty: steady-clock timers.
    platform::TimerSource* timers = nullptr;
    // Where StatusChanged is raised (the UI thread's); empty: on the polling thread.
    std::shared_ptr<platform::MainDispatcher> dispatcher;
    // The preset the shared store is initialised with.
    int32_t qualityPreset = 1;
  };

  // Makes sure the process's shared store exists, over the given configuration store (mode 2, 7, the preset,
  // no fresh copy); a store made before is kept as it is.
  BroadcastStatusMonitor(std::shared_ptr<foundation::ConfigStore> store, Parts parts);
  ~BroadcastStatusMonitor() override;
  BroadcastStatusMonitor(const BroadcastStatusMonitor&) = delete;
  BroadcastStatusMonitor& operator=(const BroadcastStatusMonitor&) = delete;

  StatusChangedEvent& StatusChanged() override { return statusChanged_; }
  void Start() override;
  void Stop() override;
  void BeforeStart(bool) override {}
  void BeforeStop() override {}

  bool IsRunning() const;
  // One poll now, on the caller's thread, as the timer does it.
  void PollNow();

 private:
  void Poll(uint64_t generation);
  void Compare(const foundation::BroadcastStatus& status, uint64_t generation);

  Parts parts_;
  StatusChangedEvent statusChanged_;
  foundation::LogSource logger_;
  mutable std::mutex stateLock_;  // guards timer_, generation_, running_, lastStatus_
  std::unique_ptr<platform::Timer> timer_;
  uint64_t generation_ = 0;
  bool running_ = false;
  std::optional<foundation::BroadcastStatus> lastStatus_;
  std::mutex pollLock_;  // held for a whole poll: polls never overlap
};

}  // namespace tarvex::app

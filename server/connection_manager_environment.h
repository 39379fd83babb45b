#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/common/timer_service.h"
#include "foundation/config/guid.h"
#include "foundation/errors/value_record.h"
#include "settings/host_settings.h"

namespace tarvex::server {

class SessionConfig;

// Everything the connection manager reaches outside itself: the clock and timers, the configured host
// entries, the connection service, the peers, the hub's state and the places where it stores its results.
// The system's implementation (System) works on the process-wide objects; tests give a fake, so that the
// manager runs against a fake connection service and a fake clock.
class ConnectionManagerEnvironment {
 public:
  virtual ~ConnectionManagerEnvironment() = default;

  // The millisecond tick count; it wraps.
  virtual int32_t Now() = 0;
  virtual foundation::TimerService& Timers() = 0;

  // The configured host entries in list order; throws when there is no settings controller.
  virtual std::vector<std::shared_ptr<settings::HostSettings>> HostEntries() = 0;
  // The check interval text of the configuration store; none when absent.
  virtual std::optional<std::string> CheckIntervalText() = 0;

  // Starts a direct attempt for the entry (its outcome comes back through the manager's provider members);
  // AttemptSettled puts the connection service's settings source back once the attempt's wait has ended.
  virtual void Connect(const SessionConfig& entry, std::optional<foundation::ValueRecord> record) = 0;
  virtual void AttemptSettled() = 0;

  struct PeerAttempt {
    int32_t Result = 0;
    bool Refused = false;  // no such peer, the peer not ready, or no answer in time: the entry is re-armed
  };
  // Asks the connected peer named `name` to connect the entry; waits at most `limit`.
  virtual PeerAttempt ConnectViaPeer(const SessionConfig& entry, const std::string& name,
                                     std::chrono::milliseconds limit) = 0;

  virtual void CloseSession(const foundation::Guid& sessionId, int32_t cause) = 0;
  virtual void BroadcastStatus(int32_t state, const std::string& text) = 0;
  // The session status hub's state (1, 2, 3 and 7 mean a connection of the hub is in play).
  virtual int32_t HubState() = 0;
  virtual void NotifySettingsChanged(int32_t code) = 0;
  virtual void StoreOverallState(int32_t state) = 0;
  virtual void RaiseExtendedChanged() = 0;
  // The controller's answer on whether a host without entries counts as failed.
  virtual bool NoEntriesIsFailure() = 0;
  // Whether the own-profile entries follow the connection options of the host (the extended flag).
  virtual bool OwnProfileFollowsOptions() = 0;
  // The view settings' fixed endpoint: its port, -1 for none, and its text.
  virtual int32_t LookupViewEndpoint(std::string& text) = 0;
  virtual void SaveConnectionInfo(const std::string& endpoint, const std::string& text,
                                  const std::string& displayText) = 0;
  virtual bool PlatformFlag() = 0;

  // Where the environment's time comes from: the steady clock and the default timer service when empty; tests
  // give a clock and timers they move themselves.
  struct Clock {
    std::function<int32_t()> Now;
    foundation::TimerService* Timers = nullptr;  // not owned; outlives the environment
  };
  // The system's environment over the process-wide objects.
  static std::shared_ptr<ConnectionManagerEnvironment> System();
  static std::shared_ptr<ConnectionManagerEnvironment> System(Clock clock);
};

}  // namespace tarvex::server

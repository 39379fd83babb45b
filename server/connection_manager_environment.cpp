/*
 * Implements the connection manager's environment on the process-wide objects: settings,
 * connection service, peer calls and session status. An attempt goes out in one of two ways.
 * Connect hands it to the connection service and returns no result, after pointing the service at
 * the settings controller of the entry's profile; AttemptSettled later points it back.
 * ConnectViaPeer sends a request to a connected peer and returns the answer itself, without
 * touching the service's source.
 */
#include "server/connection_manager_environment.h"

#include <chrono>

#include "foundation/config/config.h"
#include "foundation/config/config_identity.h"
#include "foundation/config/config_records.h"
#include "foundation/platform/platform_info.h"
#include "foundation/shared/host_interface_options.h"
#include "messaging/server/remote_call.h"
#include "netclient/connection/connection_service.h"
#include "server/check_interval.h"
#include "server/peer_calls.h"
#include "server/peer_connect_request.h"
#include "server/server_log.h"
#include "server/remote_session.h"
#include "server/session_config.h"
#include "server/session_status.h"
#include "settings/extended_settings.h"
#include "settings/profile_store.h"
#include "settings/settings_controller.h"
#include "settings/settings_profile.h"
#include "settings/view_settings_list.h"

namespace tarvex::server {

namespace {

// Also returned when no peer of that name is found, so the number alone does not tell that case
// from a peer that is not ready.
constexpr int32_t kFailed = PeerConnectRequest::kNotReady;
// The profile tag of the manager's attempts: a role name that no handler registers, so the session comes
// back as a connection of the service's own.
constexpr const char* kProfileTag = "ConnectionManager";
constexpr const char* kViewKey = "connection";

// Falls back to the process-wide controller in three cases: the name is not that of an own
// profile, the store does not know the profile, or the profile has no controller.
std::shared_ptr<settings::SettingsController> ControllerFor(const std::string& profileName) {
  if (SessionConfig::NamesOwnProfile(profileName)) {
    if (auto profile = settings::ProfileStore::Instance()->Find(profileName)) {
      if (profile->Controller) return profile->Controller;
    }
  }
  return settings::SettingsController::Instance();
}

// Points the connection service at the controller. Only a real change is made: each change raises the
// service's settings event, which the hub hands to the manager as a notice that makes every entry due.
void SwitchSource(const std::shared_ptr<settings::SettingsController>& controller) {
  auto& service = netclient::ConnectionService::Instance();
  const std::any current = service.Source();
  // The pointer form of any_cast gives null instead of throwing when the service has no source yet
  // or holds another type; both count as a change. The type must be exactly this shared_ptr for
  // the comparison to work.
  const auto* held = std::any_cast<std::shared_ptr<settings::SettingsController>>(&current);
  if (held && *held == controller) return;
  service.SetSource(controller);
}

// Wraps the entry's own settings object without copying it, so whoever holds the facade sees, and
// can make, changes to the entry.
std::shared_ptr<settings::HostSettingsFacade> Facade(const std::shared_ptr<settings::HostSettings>& settings) {
  auto facade = std::make_shared<settings::HostSettingsFacade>();
  facade->Settings = settings;
  return facade;
}

// Keeps only the clock and a log source; the process-wide objects are looked up on each call, so
// an instance replaced in between is picked up.
class SystemEnvironment final : public ConnectionManagerEnvironment {
 public:
  explicit SystemEnvironment(ConnectionManagerEnvironment::Clock clock) : clock_(std::move(clock)) {}

  int32_t Now() override {
    if (clock_.Now) return clock_.Now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // Keeps the low 32 bits of the milliseconds, so the count turns negative after about 24.9 days
    // and repeats after about 49.7. For example 3000000000 becomes -1294967296. Two ticks must
    // therefore be compared by their difference, not by their size.
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
  }
  foundation::TimerService& Timers() override {
    // Clock and timers fall back separately. A caller that gives only Now would read its own time
    // but wait on the default timers, so a moved clock needs both.
    return clock_.Timers ? *clock_.Timers : foundation::TimerService::Default();
  }

  std::vector<std::shared_ptr<settings::HostSettings>> HostEntries() override {
    auto controller = settings::SettingsController::Instance();
    auto list = controller ? controller->HostEntries() : nullptr;
    // A missing list must not look like an empty one: ReloadEntries answers an empty list by
    // dropping its entries and ending their sessions. It asks for the list before it changes
    // anything, so this exception leaves its entries as they were.
    if (!list) throw std::runtime_error("no host entry list");
    return list->Snapshot();
  }

  std::optional<std::string> CheckIntervalText() override {
    std::optional<std::string> value;
    if (auto store = foundation::Config::Store()) store->TryGetValue(CheckInterval::kKey, value);
    return value;
  }

  void Connect(const SessionConfig& entry, std::optional<foundation::ValueRecord> record) override {
    // Has to come before the service's Connect, so that the attempt runs with the settings of the
    // entry's profile.
    SwitchSource(ControllerFor(entry.ProfileName));
    auto& service = netclient::ConnectionService::Instance();
    const auto& settings = entry.Settings;
    if (!settings) throw std::runtime_error("an entry without settings");
    // Address, text and instance id are read from the settings object, the identity from the entry
    // itself. The record is moved into the call and cannot be used afterwards.
    service.Connect(settings->Host(), settings->Port(), kProfileTag, settings->Text1(), settings->InstanceId(),
                    std::string(SessionConfig::kBlankProfile), 9, 10, 7,
                    Facade(settings), std::move(record), true, true,
                    entry.IdentityId.ToMemoryLayout(), entry.IdentityNumber);
  }

  // After an attempt that used the process-wide controller, SwitchSource finds nothing to change
  // and no settings event is raised.
  void AttemptSettled() override { SwitchSource(settings::SettingsController::Instance()); }

  PeerAttempt ConnectViaPeer(const SessionConfig& entry, const std::string& name,
                             std::chrono::milliseconds limit) override {
    auto peer = PeerCalls::Instance().FindByPeerName(name);
    // Both early returns set Refused, which has the entry re-armed, and leave before a request is
    // built or any waiting starts.
    if (!peer) return {kFailed, true};
    if (!PeerConnectRequest::IsReady(*peer)) return {kFailed, true};
    // The controller goes straight to the request builder. The service's source is not switched,
    // so there is nothing to put back after this kind of attempt.
    auto controller = ControllerFor(entry.ProfileName);
    auto extended = settings::ExtendedSettings::Instance();
    const auto platform = foundation::PlatformInfo::Current();
    const std::string request = PeerConnectRequest::Build(
        entry.Host, *platform, *controller, *extended, [](int32_t kind, int32_t& port) {
          return netclient::ConnectionService::Instance().TryGetItem(kind, port);
        });
    log_.Trace(ServerLog::kServer, "attempt through {0} for {1} ({2}:{3}, {4}): {5}", name, entry.DisplayText,
               entry.Host, entry.Port, entry.IdentityId.ToString(), request);
    // The limit applies to this step only; finding the peer and building the request come before
    // it and are not counted.
    return PeerConnectRequest::Run(*peer, request, entry.IdentityId, limit);
  }

  void CloseSession(const foundation::Guid& sessionId, int32_t cause) override {
    PeerCalls::Instance().CloseSession(sessionId, cause);
  }
  void BroadcastStatus(int32_t state, const std::string& text) override {
    PeerCalls::Instance().BroadcastStatus(state, text);
  }
  int32_t HubState() override { return SessionStatus::Instance().State(); }
  void NotifySettingsChanged(int32_t code) override { settings::SettingsController::Instance()->NotifyChanged(code); }
  void StoreOverallState(int32_t state) override { settings::ExtendedSettings::Instance()->SetNumber28(state); }
  void RaiseExtendedChanged() override { settings::ExtendedSettings::Instance()->RaiseChanged(0); }
  bool NoEntriesIsFailure() override { return settings::SettingsController::Instance()->FixedFalseFlag(); }
  bool OwnProfileFollowsOptions() override { return settings::ExtendedSettings::Instance()->Flag24(); }
  int32_t LookupViewEndpoint(std::string& text) override {
    auto views = settings::SettingsController::Instance()->Views();
    // Missing views give -1, the same answer as having no fixed endpoint.
    return views ? views->Lookup(kViewKey, text) : -1;
  }
  void SaveConnectionInfo(const std::string& endpoint, const std::string& text,
                          const std::string& displayText) override {
    auto options = foundation::HostInterfaceOptions::Instance();
    auto& identity = foundation::ConfigIdentity::Instance();
    // Saving by index needs options that exist and a non-zero mode; missing options take the same
    // path as mode 0.
    if (options && static_cast<int32_t>(options->Mode3()) != 0) {
      foundation::ConfigRecords::SaveByIndex(identity, endpoint, text, displayText);
    } else {
      foundation::ConfigRecords::SaveById(identity, endpoint, text, displayText);
    }
  }
  bool PlatformFlag() override { return false; }

 private:
  const ConnectionManagerEnvironment::Clock clock_;
  foundation::LogSource log_{ServerLog::Component(), std::string("ConnectionManager")};
};

}  // namespace

std::shared_ptr<ConnectionManagerEnvironment> ConnectionManagerEnvironment::System() { return System(Clock{}); }

// The class is local to this source file, so callers obtain it only through the two System
// functions and see just the interface.
std::shared_ptr<ConnectionManagerEnvironment> ConnectionManagerEnvironment::System(Clock clock) {
  return std::make_shared<SystemEnvironment>(std::move(clock));
}

}  // namespace tarvex::server

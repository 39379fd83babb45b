#pragma once

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/config/guid.h"
#include "foundation/platform/platform_info.h"
#include "foundation/shared/reentrant_lock.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/provider_registry.h"

namespace tarvex::foundation {
class AutoResetSignal;
}  // namespace tarvex::foundation

namespace tarvex::netclient {
class Connection;
class SessionRequest;
class Watcher;
}  // namespace tarvex::netclient

namespace tarvex::settings {
class ExtendedSettings;
class SettingsController;
}  // namespace tarvex::settings

namespace tarvex::server {

class RemoteSession;
class SessionEventSource;
class SessionProvider;
struct SessionDescription;
struct SessionKey;

// A component that runs beside the session provider: started after it and stopped with it.
class ExtraService {
 public:
  virtual ~ExtraService() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// The host's process-wide session coordinator. This part holds the registries every remote session uses
// (the provider registry for row queries, the call dispatcher for remote calls) and the current session
// provider.
//
// Threads: Instance may be called from any thread (the first call makes the object); the provider is read
// and replaced under the lock.
class SessionStatus {
 public:
  SessionStatus();
  ~SessionStatus();
  SessionStatus(const SessionStatus&) = delete;
  SessionStatus& operator=(const SessionStatus&) = delete;

  static SessionStatus& Instance();
  // Drops the instance; the next Instance makes a new one. Only when no remote session still uses it.
  static void ResetInstance();
  // The provider of the current instance, or none before one is configured.
  static SessionProvider* CurrentProvider();

  const std::shared_ptr<messaging::ProviderRegistry>& Registry() const { return registry_; }
  const std::shared_ptr<messaging::CallDispatcher>& Dispatcher() const { return dispatcher_; }

  SessionProvider* Provider() const;
  // The provider is not owned: it is a process-wide object (the session server or the connection manager).
  void SetProvider(SessionProvider* provider);

  // ---- configuration and state (session_status_start.cpp) ----

  // The two process-wide notifications the hub follows while started: each asks the provider for notice 8
  // (settings) or notice 40 (the session list).
  static constexpr std::string_view kSettingsNotification = "tarvex.host.settings-notice";
  static constexpr std::string_view kSessionsNotification = "tarvex.host.sessions-notice";
  // The status text when platform texts A and B are equal.
  static constexpr std::string_view kPlainStatusText = "Host";
  // The view entry whose value the watcher follows, and the two watch texts.
  static constexpr std::string_view kWatchKey = "network";
  static constexpr std::string_view kWatchTextA = "primary";
  static constexpr std::string_view kWatchTextB = "secondary";
  // The display name of a request whose entry is unknown or unnamed, and the profile name that selects the
  // entries of no profile of their own (the default profile's name).
  static constexpr std::string_view kDefaultDisplayName = "Host";
  static constexpr std::string_view kUnnamedEntryName = "Default";

  // Raised with nothing (Notified) and with the value of remote call 21 (PeerValueReceived).
  foundation::Event<> Notified;
  foundation::Event<const std::any&> PeerValueReceived;

  // The provider Configure takes when useServer is false; without one, ConnectionManager::Instance().
  static void SetManagerProvider(std::function<SessionProvider*()> source);
  static void NotifyPeer();
  using NamedHandler = std::function<bool(netclient::SessionRequest&)>;
  static void RegisterHandler(const std::string& name, NamedHandler handler);
  // The handler registered under the request's kind, its result; false when there is none.
  static bool DispatchNamed(netclient::SessionRequest& request);
  static int32_t SetDefaultSettingsSource(std::any source);
  static std::any DefaultSettingsSource();

  // Registers the row providers and applies the initial preset and state, once per instance.
  void Initialize();
  // Outside the started span: initializes, takes the provider (the session server when useServer, else the
  // connection manager), registers a new host call handler for group 2 and keeps the extra service.
  void Configure(std::shared_ptr<ExtraService> extraService, bool useServer);
  void SetPreset(int32_t kind);
  void SetState(int32_t state);
  int32_t PresetKind() const;
  int32_t State() const;
  int32_t MaskA() const;
  void SetMaskA(int32_t value);
  int32_t MaskB() const;
  void SetMaskB(int32_t value);
  bool IsInitialized() const;
  bool IsStarted() const;
  void RaiseNotified();
  void RaisePeerValue(const std::any& value);
  void OnSettingsChanged(int32_t code);

  // The rendezvous table: a cleared key stays present with no waiter, and signalling it does nothing.
  void PutWaiter(const std::string& key, std::shared_ptr<foundation::AutoResetSignal> waiter);
  void ClearWaiter(const std::string& key);
  void SignalWaiter(const std::string& key);
  // True while a waiter is stored under the key.
  bool HasWaiter(const std::string& key) const;

  // ---- connection handling (session_status_connections.cpp) ----

  void Start();
  void Stop();
  // The handler of the six request kinds: refuses a host session that another display name holds, else
  // attaches and starts the request's connection. Throws when no connection can be made.
  void Attach(netclient::SessionRequest& request);
  void Detach(netclient::Connection& connection);
  // These three address the first attached host session of pairs A and B whose entry has the settings
  // profile name (any when name is empty or the entry is unknown); false when none matches, and for the last
  // two also when the matched connection did nothing with the request.
  bool CloseSession(int32_t code, const std::string& name);
  bool InvokeOnSession(const std::string& name, int32_t code, const std::any& target, bool flagA, bool flagB,
                       const std::any& data);
  bool SendToSession(const std::string& name, const std::any& item);
  // The keys of FillConnectionInfo, in its order. It appends the eight keyed values to target in that order
  // (the peer reads the request document in the order it was written).
  static constexpr std::array<std::string_view, 8> kInfoKeys{"HostVersion", "Version", "OsName", "OsVersion",
                                                             "HostText", "Text", "Platform", "Number"};
  static void FillConnectionInfo(std::vector<std::pair<std::string, std::string>>& target,
                                 const foundation::PlatformInfo& platform,
                                 const settings::SettingsController& controller,
                                 const settings::ExtendedSettings& extended);
  std::string ResolveDisplayName(std::string_view text) const;
  // 1 for the host-session kinds of pairs A and B, 3 for that of pair C, else 0.
  static int32_t KindOfName(std::string_view text);
  size_t ConnectionCount() const;
  std::string StatusText() const;

  void OnSessionAdded(const std::shared_ptr<RemoteSession>& session, SessionEventSource* source);
  void OnSessionClosed(RemoteSession* session);
  void OnSessionRemoved(const std::shared_ptr<RemoteSession>& session, SessionEventSource* source);
  void OnSessionDescribed(SessionEventSource* sender, const SessionDescription& description);
  void OnSessionEnded(SessionEventSource* sender, const SessionDescription& description);
  void OnCurrentSessionChanged(const SessionKey& key);
  void OnMaskReported(int32_t value);
  void OnMasksReported(int32_t first, int32_t second);
  void OnIdentityNeeded(SessionEventSource* sender);
  void OnConnectionLost();
  void OnConnectionRestored();
  void OnConnectionFailed(const std::any& source, const std::exception_ptr& error);

 private:
  struct Attached;
  struct Subscriptions;
  static std::shared_ptr<settings::SettingsController> DefaultController();
  static std::shared_ptr<settings::ExtendedSettings> DefaultExtended();
  void InitializeLocked();
  void ReleaseMemoryInBackground();
  // Closes every connection the hub holds (attached or still followed) and lets go of them.
  void CloseConnections();
  // The exit step: the process-wide hub's CloseConnections, when that hub exists.
  static void CloseConnectionsAtExit();

  std::shared_ptr<messaging::ProviderRegistry> registry_;
  std::shared_ptr<messaging::CallDispatcher> dispatcher_;
  mutable foundation::ReentrantLock lock_;
  SessionProvider* provider_ = nullptr;  // guarded by lock_
  // The members below are guarded by lock_ unless noted.
  std::map<std::array<uint8_t, 16>, std::shared_ptr<Attached>> connections_;  // by connection id
  // The connections whose events the hub follows, until Detach (CloseSession and Stop leave them here).
  std::map<std::array<uint8_t, 16>, std::shared_ptr<Attached>> followed_;
  std::string statusText_;
  const std::shared_ptr<settings::SettingsController> controller_ = DefaultController();
  const std::shared_ptr<settings::ExtendedSettings> extended_ = DefaultExtended();
  std::map<std::string, std::shared_ptr<foundation::AutoResetSignal>, std::less<>> waiters_;
  std::shared_ptr<netclient::Watcher> watcher_;
  std::shared_ptr<ExtraService> extraService_;
  std::shared_ptr<Subscriptions> subscriptions_;
  int32_t presetKind_ = 0;
  int32_t state_ = 0;
  std::atomic<bool> exitStepAdded_{false};
  std::atomic<int32_t> maskA_{-1};
  std::atomic<int32_t> maskB_{-1};
  bool initialized_ = false;
  bool hasExtraService_ = false;
  bool started_ = false;
  bool busy_ = false;
};

}  // namespace tarvex::server

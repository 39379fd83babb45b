// Configuration, state, the rendezvous table and the static services of the session status hub.
#include <mutex>

#include "foundation/common/auto_reset_signal.h"
#include "foundation/shared/host_interface_options.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/session_request.h"
#include "netclient/connection/watcher.h"
#include "server/connection_manager.h"
#include "server/host_call_handler.h"
#include "server/peer_calls.h"
#include "server/server_log.h"
#include "server/session_provider.h"
#include "server/session_server.h"
#include "server/session_status.h"
#include "server/session_status_subscriptions.h"
#include "settings/extended_settings.h"
#include "settings/settings_controller.h"

namespace tarvex::server {

namespace {

// Sets the hub up before it starts and holds the small services around it. Configure initializes
// the hub once, picks the provider and keeps the optional extra service; it has to run before
// Start. Settings changes are passed from the controller to the provider and the peers, and a
// table of signals lets one thread wait for a route that another reports on. Instance state is
// guarded by the hub's reentrant lock, the masks are atomic, and the process-wide registrations
// have a mutex of their own.
constexpr foundation::LogCategory kCategory = ServerLog::kStatus;

struct StaticState {
  std::mutex mutex;
  std::map<std::string, SessionStatus::NamedHandler, std::less<>> handlers;  // guarded by mutex
  std::any defaultSource;                                                    // guarded by mutex
  std::function<SessionProvider*()> managerSource;                           // guarded by mutex
};

// Built on first use, so registrations made while other static objects are being constructed
// already find it.
StaticState& Statics() {
  static StaticState state;
  return state;
}

}  // namespace

SessionStatus::~SessionStatus() = default;

std::shared_ptr<settings::SettingsController> SessionStatus::DefaultController() {
  return settings::SettingsController::Instance();
}

std::shared_ptr<settings::ExtendedSettings> SessionStatus::DefaultExtended() {
  return settings::ExtendedSettings::Instance();
}

// Takes effect at the next Configure without the server; a provider already chosen stays in place.
void SessionStatus::SetManagerProvider(std::function<SessionProvider*()> source) {
  std::lock_guard lock(Statics().mutex);
  Statics().managerSource = std::move(source);
}

void SessionStatus::NotifyPeer() { PeerCalls::Instance().BroadcastSignal(); }

// A second registration under the same name replaces the first.
void SessionStatus::RegisterHandler(const std::string& name, NamedHandler handler) {
  std::lock_guard lock(Statics().mutex);
  Statics().handlers[name] = std::move(handler);
}

// Matches the request's kind text exactly. False means that no handler is registered, that the
// stored one is empty, or that the handler itself declined.
bool SessionStatus::DispatchNamed(netclient::SessionRequest& request) {
  NamedHandler handler;
  {
    std::lock_guard lock(Statics().mutex);
    auto found = Statics().handlers.find(request.Descriptor().KindText);
    if (found == Statics().handlers.end()) return false;
    // Copied so that it runs without the mutex. A handler may then register others, which would
    // deadlock on this non-recursive mutex if it were still held.
    handler = found->second;
  }
  return handler ? handler(request) : false;
}

int32_t SessionStatus::SetDefaultSettingsSource(std::any source) {
  std::lock_guard lock(Statics().mutex);
  Statics().defaultSource = std::move(source);
  return 0;
}

std::any SessionStatus::DefaultSettingsSource() {
  std::lock_guard lock(Statics().mutex);
  return Statics().defaultSource;
}

void SessionStatus::Initialize() {
  foundation::ReentrantLockGuard guard(lock_, true);
  InitializeLocked();
}

// The caller holds the lock. SetPreset and SetState take it again, which works because it is
// reentrant.
void SessionStatus::InitializeLocked() {
  if (initialized_) return;
  settings::SettingsController::RegisterProviders(*registry_);
  settings::ExtendedSettings::RegisterProvider(*registry_);
  const auto options = foundation::HostInterfaceOptions::Instance();
  SetPreset(static_cast<int32_t>(options->Mode2()));
  SetState(static_cast<int32_t>(options->Mode3()));
  // Set last, so if a step above throws, the next call runs the whole setup again.
  initialized_ = true;
}

// Changes nothing once the hub is started, since Start has by then handed work to the current
// provider and extra service.
void SessionStatus::Configure(std::shared_ptr<ExtraService> extraService, bool useServer) {
  foundation::ReentrantLockGuard guard(lock_, true);
  ServerLog::Source().Trace(kCategory, "configure: server {0}", useServer);
  if (started_) {
    ServerLog::Source().Trace(kCategory, "configure while started: nothing changed");
    return;
  }
  InitializeLocked();
  if (useServer) {
    provider_ = SessionServer::Instance().get();
  } else {
    // The function is copied under the static mutex and called after its release, so it may itself
    // use the static registrations.
    std::function<SessionProvider*()> source;
    {
      std::lock_guard lock(Statics().mutex);
      source = Statics().managerSource;
    }
    // The process-wide connection manager unless another one is registered (tests register their own).
    provider_ = source ? source() : &ConnectionManager::Instance();
  }
  HostCallHandler::Register(*dispatcher_);
  // Passing null leaves an extra service from an earlier call in place; it does not remove it.
  if (extraService) {
    hasExtraService_ = true;
    extraService_ = std::move(extraService);
  }
}

void SessionStatus::SetPreset(int32_t kind) {
  // Under the hub's lock so that two callers never interleave their writes to the controller.
  foundation::ReentrantLockGuard guard(lock_, true);
  presetKind_ = kind;
  controller_->ApplyPreset(kind);
}

void SessionStatus::SetState(int32_t state) {
  // Under the hub's lock so that the extended settings and the view preset always belong to one state.
  foundation::ReentrantLockGuard guard(lock_, true);
  state_ = state;
  // State and mode are numbered differently: state 3 gives mode 5, and state 4 gives mode 3
  // without touching text 01. An unlisted state sets mode 0 and skips ApplyMode.
  int32_t mode = 0;
  bool applyMode = true;
  bool textA = true;
  switch (state) {
    case 2: mode = 2; break;
    case 3: mode = 5; break;
    case 4: mode = 3; textA = false; break;
    case 7: mode = 6; break;
    default: applyMode = false; break;
  }
  extended_->SetMode(mode);
  const auto platform = foundation::PlatformInfo::Current();
  if (applyMode) {
    extended_->ApplyMode();
    if (textA) extended_->SetText01(platform->OsDescription());
  } else {
    // Text A is the platform text the presets also store; text B the platform's name.
    const std::string a = platform->OsDescription();
    const std::string b = platform->OsName();
    // When both texts are equal the description adds nothing to the name, so the plain status text
    // is stored instead.
    extended_->SetText01(a == b ? std::string(kPlainStatusText) : a);
  }
  // Takes the state as given, not the mode derived from it, and also runs for unlisted states.
  controller_->ApplyViewPreset(state);
}

int32_t SessionStatus::PresetKind() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return presetKind_;
}

int32_t SessionStatus::State() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return state_;
}

int32_t SessionStatus::MaskA() const { return maskA_.load(); }
// Overwrites the mask, unlike the reports, which narrow it. Attach resets it to all bits for each
// new connection.
void SessionStatus::SetMaskA(int32_t value) { maskA_.store(value); }
int32_t SessionStatus::MaskB() const { return maskB_.load(); }
void SessionStatus::SetMaskB(int32_t value) { maskB_.store(value); }

bool SessionStatus::IsInitialized() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return initialized_;
}

bool SessionStatus::IsStarted() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return started_;
}

void SessionStatus::RaiseNotified() { Notified.Raise(); }

void SessionStatus::RaisePeerValue(const std::any& value) { PeerValueReceived.Raise(value); }

// Code 1 also passes the label to the connection service. Codes 91 to 93 skip the provider but
// still reach the peers. Code 28 refreshes the provider, sends it notice 8, and is then broadcast
// like the rest.
void SessionStatus::OnSettingsChanged(int32_t code) {
  ServerLog::Source().Trace(kCategory, "settings changed: {0}", code);
  if (code == 1) netclient::ConnectionService::Instance().SetLabel(controller_->Label());
  if (code != 91 && code != 92 && code != 93) {
    ServerLog::Source().Trace(kCategory, "settings change {0} refreshes the provider", code);
    if (auto* provider = Provider()) {
      provider->Refresh();
      if (code == 28) provider->Notify(8);
    }
  }
  PeerCalls::Instance().BroadcastValue(code);
}

// Has to come before the action whose outcome is awaited, because a signal for a key without a
// waiter is dropped. A second waiter under the same key replaces the first.
void SessionStatus::PutWaiter(const std::string& key, std::shared_ptr<foundation::AutoResetSignal> waiter) {
  foundation::ReentrantLockGuard guard(lock_, true);
  waiters_[key] = std::move(waiter);
}

void SessionStatus::ClearWaiter(const std::string& key) {
  foundation::ReentrantLockGuard guard(lock_, true);
  auto found = waiters_.find(key);
  // The key stays in the map with a null pointer, which is why SignalWaiter and HasWaiter test the
  // pointer as well as the key.
  if (found != waiters_.end()) found->second.reset();
}

// Does nothing for an unknown or cleared key. It needs the hub's lock, so a thread must not wait
// on its signal while holding that lock.
void SessionStatus::SignalWaiter(const std::string& key) {
  foundation::ReentrantLockGuard guard(lock_, true);
  auto found = waiters_.find(key);
  if (found != waiters_.end() && found->second) found->second->Set();
}

bool SessionStatus::HasWaiter(const std::string& key) const {
  foundation::ReentrantLockGuard guard(lock_, true);
  auto found = waiters_.find(key);
  return found != waiters_.end() && found->second != nullptr;
}

}  // namespace tarvex::server

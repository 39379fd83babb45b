/*
 * Runs one host session on top of process-wide singletons: the session server, the status hub, the
 * stack and the settings controller. Initialize must have published the shared store before Start.
 * Start then registers viewer factories, subscribes to the singletons and starts the stack last,
 * keeping what it registered in one Subscriptions object that Unsubscribe can undo from any stage.
 * A viewer connection passes from CreateViewerOwner through ViewerOwner::Bind and
 * CreateViewerSession to AttachViewer, which admits one at a time. Stopping needs two reports, the
 * server's close and the stack's stop notice, and TearDown waits for both in either order. Events
 * are raised and waiting calls are made outside mutex_, because their handlers take it.
 */
#include "host/core/host_session.h"

#include <stdexcept>
#include <utility>

#include "foundation/common/exit_joined_thread.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/platform/platform_info.h"
#include "foundation/shared/host_interface_options.h"
#include "host/core/host_exception.h"
#include "host/core/host_log.h"
#include "host/core/session_manager_viewer_adapter.h"
#include "host/core/viewer_session.h"
#include "netclient/connection/connection.h"
#include "netclient/connection/connection_peer_info.h"
#include "netclient/connection/session_factory.h"
#include "netclient/connection/session_request.h"
#include "server/server_state_event_args.h"
#include "server/session_server.h"
#include "server/session_stack.h"
#include "server/session_status.h"
#include "settings/extended_settings.h"
#include "settings/host_settings.h"
#include "settings/settings_controller.h"

namespace tarvex::host {
namespace {

constexpr foundation::LogCategory kCategory = HostLog::kHostCategory;

// State shared by the static functions, independent of any HostSession object. The controller is
// held weakly so that these statics do not prolong its life, and savedToken has a meaning only
// together with that controller.
struct StoreStatics {
  std::mutex mutex;
  // Guarded by mutex.
  std::shared_ptr<host::SharedStore> store;
  std::weak_ptr<settings::SettingsController> savedController;
  foundation::EventToken savedToken;
};

// A function-local static is built on first use, with thread-safe construction, so callers do not
// depend on the initialisation order of other translation units.
StoreStatics& Statics() {
  static StoreStatics statics;
  return statics;
}

// Gives the part before the first bar: "entry-0|brd4" yields "entry-0". Without a bar, find
// returns npos and the whole text is the key; an empty route yields an empty key. The result is a
// view into the argument, so the text must outlive it.
std::string_view KeyOf(std::string_view route) { return route.substr(0, route.find('|')); }

// The owner of a viewer connection's session: makes the viewer session when the connection binds it, and
// lets it join its host session at once, so the host announces it before any stream set-up.
class ViewerOwner final : public netclient::SessionOwner {
 public:
  // The weak reference keeps a connection's owner from holding the host session alive.
  explicit ViewerOwner(std::weak_ptr<HostSession> host) : host_(std::move(host)) {}

  // The locked pointer holds the host for the whole call. viewer_ is assigned before Activate, so
  // a Close that comes once activation has begun has a viewer to terminate. A throw here means no
  // viewer joined through this step.
  void Bind(netclient::Connection& connection) override {
    auto host = host_.lock();
    if (!host) throw HostException("The host session has ended.");
    viewer_ = host->CreateViewerSession(connection);
    viewer_->Activate();
  }
  // Does nothing when Bind did not get as far as making a viewer. The cast keeps the bit pattern,
  // so -1 arrives as 0xFFFFFFFF.
  void Close(int32_t code) override {
    if (viewer_) viewer_->Terminate(static_cast<uint32_t>(code));
  }

 private:
  const std::weak_ptr<HostSession> host_;
  std::shared_ptr<ViewerSession> viewer_;
};

}  // namespace

// What one start has registered, each token beside the object it belongs to. A null pointer marks
// a stage that was not reached, which lets Unsubscribe undo a half-finished start. The object's
// presence in subscriptions_ is also what marks the session as started.
struct HostSession::Subscriptions {
  std::shared_ptr<server::SessionServer> server;
  foundation::EventToken state;
  foundation::EventToken closing;
  // Not owned, unlike the server, stack and settings beside it. The hub has to be there when
  // Unsubscribe runs, so TearDown unsubscribes before it calls ReleaseStatus.
  server::SessionStatus* hub = nullptr;
  foundation::EventToken notified;
  foundation::EventToken peerValue;
  std::shared_ptr<server::SessionStack> stack;
  foundation::EventToken stopRequested;
  std::shared_ptr<settings::ExtendedSettings> settings;
  foundation::EventToken settingChanged;
  bool factories = false;
};

// ---- the shared store ----

void HostSession::Initialize(std::shared_ptr<foundation::ConfigStore> store, int32_t mode, int32_t second,
                             int32_t qualityPreset, bool saveFreshCopy) {
  // Held to the end of the function, so another thread cannot obtain the store through
  // SharedStore() before its own Initialize has run. The mutex is not recursive: nothing called
  // from here may come back into SharedStore() on this thread.
  std::lock_guard lock(Statics().mutex);
  if (Statics().store) return;
  auto shared = std::make_shared<host::SharedStore>(std::move(store));
  Statics().store = shared;
  shared->Initialize(mode, second, qualityPreset, saveFreshCopy);
  // Each executable keeps the settings document current: every settled change is saved.
  const auto controller = settings::SettingsController::Instance();
  Statics().savedController = controller;
  Statics().savedToken = shared->SaveOnSettled(controller);
  // The provider outlives this call, so it holds the store weakly and answers null once the store
  // has been dropped.
  foundation::IosEnvironment::SetPendingStartRequestProvider([weak = std::weak_ptr(shared)] {
    const auto store = weak.lock();
    return store ? store->LoadInfoRecord() : nullptr;
  });
}

std::shared_ptr<SharedStore> HostSession::SharedStore() {
  std::lock_guard lock(Statics().mutex);
  if (!Statics().store) throw std::logic_error("The shared store is not initialised: call HostSession::Initialize");
  return Statics().store;
}

void HostSession::ResetForTesting() {
  // Declared outside the locked block so that the last reference, if this is it, is released after
  // the mutex: the store's destructor then does not run under the lock.
  std::shared_ptr<host::SharedStore> dropped;
  {
    std::lock_guard lock(Statics().mutex);
    // The token is given back only while its controller still exists; a controller that is gone
    // took the subscription with it.
    if (const auto controller = Statics().savedController.lock()) controller->Settled.Unsubscribe(Statics().savedToken);
    Statics().savedController.reset();
    Statics().savedToken = {};
    dropped.swap(Statics().store);
  }
  foundation::IosEnvironment::SetPendingStartRequestProvider(nullptr);
}

// ---- the session ----

HostSession::HostSession(std::shared_ptr<foundation::IosEnvironment> environment)
    : environment_(std::move(environment)), log_(HostLog::Component(), std::string("HostSession")) {
  if (!environment_) throw std::invalid_argument("A host session needs an environment.");
  // The default link factory. A connection without a manager gives null, which CreateViewerSession
  // turns into a HostException.
  viewerLinks_ = [](netclient::Connection& connection) -> std::shared_ptr<netclient::ViewerSessionManager> {
    if (!connection.Manager()) return nullptr;
    return SessionManagerViewerAdapter::Create(connection.Manager());
  };
  log_.Trace(kCategory, "created");
}

// The registered handlers hold the session weakly and are already inert here. This removes their
// entries and the two factories from the singletons, which live on.
HostSession::~HostSession() { Unsubscribe(); }

void HostSession::SetViewerLinkFactory(ViewerLinkFactory factory) {
  std::lock_guard lock(mutex_);
  viewerLinks_ = std::move(factory);
}

void HostSession::Start(int32_t mode, uint8_t flags) {
  log_.Trace(kCategory, "start, mode {0}, flags {1}", mode, flags);
  std::shared_ptr<host::SharedStore> store;
  {
    std::lock_guard lock(Statics().mutex);
    store = Statics().store;
  }
  // Checked before anything is changed: a start that comes too early leaves the mode, the flags
  // and the host options as they were.
  if (!store) {
    log_.Warning(kCategory, "Start before the shared store was initialised");
    throw std::logic_error("The host session cannot start before HostSession::Initialize.");
  }
  mode_.store(mode);
  flags_.store(flags);
  const auto options = foundation::HostInterfaceOptions::Instance();
  options->SetMode2(foundation::HostOptionMode2{mode});
  options->SetMode3(foundation::HostOptionMode3{kSecondHostOption});

  auto subs = std::make_unique<Subscriptions>();
  // Moving the unique_ptr into subscriptions_ does not move the object, so this pointer stays good
  // for filling in each stage as it is reached.
  auto* pending = subs.get();
  {
    std::lock_guard lock(mutex_);
    // One start at a time. Unsubscribe empties the slot, so the same object can start again after
    // a failed start or a finished teardown.
    if (subscriptions_) throw std::logic_error("The host session is already started.");
    subscriptions_ = std::move(subs);
    closedRaised_ = false;
    teardownPending_ = false;
  }
  // Whatever fails from here takes every subscription and registration of this start back.
  bool started = false;
  // A scope guard: its destructor runs on each way out, exceptions included. It refers to the flag
  // instead of copying it, so it sees the assignment made after the stack has started, and it is
  // declared after the flag so that it is destroyed first.
  struct Undo {
    HostSession* self;
    const bool& started;
    ~Undo() {
      if (!started) self->Unsubscribe();
    }
  } undo{this, started};

  const auto serviceObject = environment_->ServiceObject();
  auto& config = server::SessionStackConfig::Instance();
  config.SetServiceObject(serviceObject);
  server::SessionStack::SetEnvironment(serviceObject);
  server::SessionStack::SetInt16List({2});
  // The factories and handlers below are stored in long-lived singletons. A strong reference in
  // them would keep this session alive and its destructor from running.
  std::weak_ptr<HostSession> weak = weak_from_this();
  const netclient::SessionFactory::Factory factory =
      [weak](const netclient::SessionRequest& request) -> std::shared_ptr<netclient::SessionOwner> {
    const auto self = weak.lock();
    return self ? self->CreateViewerOwner(request) : nullptr;
  };
  // Set before the first Register, so that a throw between the two registrations still has the
  // factories taken back.
  pending->factories = true;
  netclient::SessionFactory::Register(std::string(kViewerKindA), factory);
  netclient::SessionFactory::Register(std::string(kViewerKindB), factory);
  server::SessionStack::SetUpPlatform(serviceObject);

  auto server = server::SessionServer::Instance();
  server->AttachEnvironment(environment_->ServerContext(), true);
  auto& hub = server::SessionStatus::Instance();
  hub.Configure(nullptr, true);
  {
    std::lock_guard lock(mutex_);
    server_ = server;
  }
  pending->server = server;
  pending->state = server->StateChanged.Subscribe([weak](const server::ServerStateEventArgs& args) {
    if (const auto self = weak.lock()) self->OnServerStateChanged(args.Error(), args.State());
  });
  pending->closing = server->Closing.Subscribe([weak] {
    if (const auto self = weak.lock()) self->OnServerClosed();
  });
  pending->hub = &hub;
  pending->notified = hub.Notified.Subscribe([weak] {
    if (const auto self = weak.lock()) self->log_.Trace(kCategory, "hub notice");
  });
  pending->peerValue = hub.PeerValueReceived.Subscribe([weak](const std::any& value) {
    if (const auto self = weak.lock()) self->log_.Trace(kCategory, "peer value received: {0}", value.has_value());
  });

  auto stack = server::SessionStack::Instance();
  {
    std::lock_guard lock(mutex_);
    stack_ = stack;
  }
  pending->stack = stack;
  pending->stopRequested = stack->StopRequested.Subscribe([weak] {
    if (const auto self = weak.lock()) self->OnStopRequested();
  });

  // Loading comes before the search for an entry, as both work on the same controller: an entry
  // that exists only in the store has to be loaded before it can be preferred.
  ApplyStoredSettings();
  const auto controller = settings::SettingsController::Instance();
  auto selected = store->PreferredHostSettings(*controller);
  // The server, hub and stack are already subscribed here. The throw leaves it to the guard above
  // to take those subscriptions and the factories back.
  if (!selected) {
    log_.Warning(kCategory, "No host entry to serve");
    throw HostException("No host entry is stored.");
  }
  SetSelectedHost(std::move(selected));

  config.SetStackSettings(controller);
  pending->settings = settings::ExtendedSettings::Instance();
  pending->settingChanged = pending->settings->Changed.Subscribe([weak](int32_t code) {
    if (const auto self = weak.lock()) self->OnSettingChanged(code);
  });

  // The stack starts after the subscriptions are in place, so its first state reports reach this
  // session. The flag follows the call: a throw from Start still undoes everything, while what
  // comes after it no longer can.
  stack->Start();
  started = true;

  log_.Info("Host session started");
  // Platform details serve the log alone, so a failure to read them must not turn a running
  // session into a failed start.
  try {
    const auto platform = foundation::PlatformInfo::Current();
    log_.Info("OS {0}", platform->OsDescription());
    log_.Info("Platform {0}", platform->PlatformCode());
  } catch (const std::exception& error) {
    log_.Info("No platform information: {0}", error.what());
  }
  log_.Info("Environment version {0}", host::SharedStore::EnvironmentVersion().ToString());
}

// Shared by the destructor, a failed Start and TearDown. Taking the object out under the lock lets
// one caller do the work; a later or concurrent one finds null and returns. The tokens are given
// back after the lock is released.
void HostSession::Unsubscribe() {
  std::unique_ptr<Subscriptions> subs;
  {
    std::lock_guard lock(mutex_);
    subs = std::move(subscriptions_);
  }
  if (!subs) return;
  if (subs->server) {
    subs->server->StateChanged.Unsubscribe(subs->state);
    subs->server->Closing.Unsubscribe(subs->closing);
  }
  if (subs->hub) {
    subs->hub->Notified.Unsubscribe(subs->notified);
    subs->hub->PeerValueReceived.Unsubscribe(subs->peerValue);
  }
  if (subs->stack) subs->stack->StopRequested.Unsubscribe(subs->stopRequested);
  if (subs->settings) subs->settings->Changed.Unsubscribe(subs->settingChanged);
  if (subs->factories) {
    netclient::SessionFactory::Unregister(kViewerKindA);
    netclient::SessionFactory::Unregister(kViewerKindB);
  }
}

// A served viewer takes precedence over the server, so a host with a viewer needs two calls to
// stop: the first asks the viewer to close, and once its Closed has detached it the next one stops
// the stack.
int32_t HostSession::Disconnect() {
  log_.Trace(kCategory, "disconnect");
  if (const auto viewer = CurrentViewer()) {
    log_.Trace(kCategory, "closing the viewer session");
    viewer->Close();
    return 0;
  }
  StopInBackground();
  log_.Trace(kCategory, "stop scheduled");
  return 1;
}

// The thread owns a reference to the session until the stop is done. shared_from_this needs the
// session to be held by a shared_ptr.
void HostSession::StopInBackground() {
  // The stop waits for the server's worker: a thread of its own, never the caller's or the task pool's.
  foundation::StartExitJoinedThread([self = shared_from_this()] { self->StopServer(); });
}

// The pointer is copied under the lock and Stop is called without it. Stop waits while
// OnServerClosed and OnStopRequested take mutex_ on other threads, so holding it here would
// deadlock. After a teardown stack_ is null and the call does nothing.
void HostSession::StopServer() {
  log_.Trace(kCategory, "stop server");
  std::shared_ptr<server::SessionStack> stack;
  {
    std::lock_guard lock(mutex_);
    stack = stack_;
  }
  if (stack) stack->Stop();
}

void HostSession::OnServerStateChanged(std::exception_ptr error, int32_t state) {
  log_.Trace(kCategory, "server state {0}, error {1}", state, static_cast<bool>(error));
  // The unsigned cast checks both ends with one comparison: -1 becomes 4294967295 and is dropped
  // just like 7, while 0 to 4 pass.
  if (static_cast<uint32_t>(state) >= 5) {
    log_.Trace(kCategory, "unknown server state {0}", state);
    return;
  }
  if (!StateChanged.HasSubscribers()) return;
  HostStateEventArgs args;
  args.State = state;
  // An error that comes with another state is logged above but not passed on, so subscribers can
  // take a set Error as a failure.
  if (state == 4) args.Error = std::move(error);
  StateChanged.Raise(*this, args);
}

// One half of a pair with OnStopRequested. Both use closedRaised_ and teardownPending_ under
// mutex_, and the later of the two leads to the teardown. If the close comes first, it schedules a
// stop whose notice then tears down; if the notice came first, it left teardownPending_ set and
// the teardown is started from here.
void HostSession::OnServerClosed() {
  log_.Trace(kCategory, "server closed");
  bool teardown = false;
  {
    std::lock_guard lock(mutex_);
    if (subscriptions_ && subscriptions_->server) {
      subscriptions_->server->Closing.Unsubscribe(subscriptions_->closing);
      // The cleared token leaves the later Unsubscribe nothing of this subscription to remove.
      subscriptions_->closing = {};
    }
    closedRaised_ = true;
    // Reads and clears the flag in one step under the lock, so one early stop notice leads to one
    // teardown from here.
    teardown = std::exchange(teardownPending_, false);
  }
  if (Closed.HasSubscribers()) Closed.Raise(*this);
  // The server's worker runs this: the teardown and the hub's stop wait, so they go to a thread of their own.
  if (teardown) {
    foundation::StartExitJoinedThread([self = shared_from_this()] { self->TearDown(); });
  } else {
    // Also when the worker ended on its own: the hub stops, so the teardown still saves the settings.
    StopInBackground();
  }
}

// Runs the teardown on the calling thread when the close has been recorded, and otherwise leaves a
// mark for OnServerClosed and returns without raising anything.
void HostSession::OnStopRequested() {
  log_.Trace(kCategory, "stop requested");
  {
    std::lock_guard lock(mutex_);
    if (!closedRaised_) {
      // The server has not closed yet (its worker outlived the stop's wait): Closed comes first.
      teardownPending_ = true;
      return;
    }
  }
  TearDown();
}

void HostSession::OnSettingChanged(int32_t code) { log_.Trace(kCategory, "setting changed: {0}", code); }

// Used by Start and, when flags are set, at the end of TearDown. Throws std::logic_error when
// there is no shared store.
void HostSession::ApplyStoredSettings() {
  log_.Trace(kCategory, "apply stored settings");
  const auto store = SharedStore();
  store->LoadLogSettings();
  store->EnsureHostSettingsLoaded(*settings::SettingsController::Instance());
}

void HostSession::SaveSettings() {
  log_.Trace(kCategory, "save settings");
  SharedStore()->SaveHostSettings(*settings::SettingsController::Instance());
}

// The order matters. Unsubscribing first cuts this session off from what the releases below may
// raise and frees the slot for another start. The settings are saved before the stack's parts are
// released, and a failed save is logged so that it cannot keep them from being released. Stopped
// comes last, when a new Start is possible again.
void HostSession::TearDown() {
  log_.Trace(kCategory, "tear down");
  Unsubscribe();
  try {
    SaveSettings();
  } catch (const std::exception& error) {
    log_.Warning(kCategory, "Saving the host settings failed: {0}", error.what());
  }
  server::SessionStack::ReleaseStatus();
  server::SessionStack::ReleaseServer();
  server::SessionStack::ClearEnvironment();
  server::SessionStack::ReleasePeerCalls();
  server::SessionStack::ReleaseConnector();
  server::SessionStack::ClearInstance();
  {
    // From here a late StopServer finds no stack and returns. server_ is left alone, so Server()
    // still answers after the teardown.
    std::lock_guard lock(mutex_);
    stack_.reset();
  }
  // Clears the loaded mark, so that the next EnsureHostSettingsLoaded reads the stored settings
  // again.
  SharedStore()->ResetHostSettingsLoaded();
  // With flags, the options return to the values Start gave them, whatever changed them meanwhile:
  // after Start(3, 1), a mode of 5 set during the run becomes 3 again. With flags 0 the 5 stays.
  // The options are set before RefreshOptions so that it finds the restored values.
  if (flags_.load() != 0) {
    const auto options = foundation::HostInterfaceOptions::Instance();
    options->SetMode2(foundation::HostOptionMode2{mode_.load()});
    options->SetMode3(foundation::HostOptionMode3{kSecondHostOption});
    server::SessionServer::RefreshOptions();
    ApplyStoredSettings();
  }
  log_.Trace(kCategory, "stopped");
  if (Stopped.HasSubscribers()) Stopped.Raise(*this);
}

// ---- viewers ----

bool HostSession::IsForSelectedEntry(const netclient::SessionRequest& request) const {
  const auto selected = SelectedHost();
  if (!selected) return false;
  const auto key = KeyOf(request.Descriptor().RouteText);
  // The check for an empty key refuses a route without one even if the selected entry's id were
  // empty too. With "entry-0" selected, "entry-9|brd4" is refused.
  return !key.empty() && key == selected->InstanceId();
}

std::shared_ptr<netclient::SessionOwner> HostSession::CreateViewerOwner(const netclient::SessionRequest& request) {
  const auto& descriptor = request.Descriptor();
  if (!request.HostOpened() || !IsForSelectedEntry(request)) {
    log_.Warning(kCategory, "A viewer connection of kind {0} that the host did not open for its entry is refused",
                 descriptor.KindText);
    return nullptr;
  }
  // No viewer session exists yet; it is made when the connection calls Bind.
  return std::make_shared<ViewerOwner>(weak_from_this());
}

std::shared_ptr<ViewerSession> HostSession::CreateViewerSession(netclient::Connection& connection) {
  log_.Trace(kCategory, "viewer connection from {0}", netclient::ConnectionPeerInfo::Of(connection).RemoteDescription);
  ViewerLinkFactory links;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the factory runs without the lock and may call back into the session. An
    // empty function is treated below like one that returns null.
    links = viewerLinks_;
  }
  auto link = links ? links(connection) : nullptr;
  if (!link) throw HostException("The viewer connection offers no viewer session.");
  std::weak_ptr<HostSession> weak = weak_from_this();
  // The support object of the settings: the controller's identity is every stream set-up's context.
  auto context = [controller = settings::SettingsController::Instance()] { return controller->IdentityGuid(); };
  return ViewerSession::Create(
      std::move(link),
      [weak](const std::shared_ptr<ViewerSession>& viewer) {
        if (const auto self = weak.lock()) self->AttachViewer(viewer);
      },
      std::move(context));
}

// The first viewer is stored and its Closed subscribed under one lock. A close on another thread
// therefore waits in DetachViewer until both the viewer and its token are in place. Attaching the
// served viewer again changes nothing and raises no second event.
void HostSession::AttachViewer(const std::shared_ptr<ViewerSession>& viewer) {
  if (!viewer) return;
  log_.Trace(kCategory, "attach viewer {0}", viewer->Id().ToString());
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    if (currentViewer_ == viewer) return;
    if (currentViewer_) {
      refused = true;
    } else {
      currentViewer_ = viewer;
      std::weak_ptr<HostSession> weak = weak_from_this();
      viewerClosed_ = viewer->Closed.Subscribe([weak](ViewerSession& closed, const ViewerSessionClosedArgs&) {
        if (const auto self = weak.lock()) self->DetachViewer(closed);
      });
    }
  }
  // Done after the lock is released, like the event below: a handler may call CurrentViewer, which
  // takes the same mutex. The refused viewer was not subscribed, so its close does not reach
  // DetachViewer through this session.
  if (refused) {
    log_.Info("A second viewer is closed while one is served");
    viewer->Terminate(kSecondViewerRefused);
    return;
  }
  if (ViewerConnected.HasSubscribers()) ViewerConnected.Raise(*this, ViewerEventArgs{viewer});
}

void HostSession::DetachViewer(ViewerSession& viewer) {
  log_.Trace(kCategory, "detach viewer {0}", viewer.Id().ToString());
  std::shared_ptr<ViewerSession> left;
  foundation::EventToken token;
  {
    std::lock_guard lock(mutex_);
    // Compared by address, so the close of a viewer that is not the served one cannot push the
    // served one out.
    if (!currentViewer_ || currentViewer_.get() != &viewer) {
      log_.Trace(kCategory, "viewer {0} is not the served one", viewer.Id().ToString());
      return;
    }
    // The local reference keeps the viewer alive through the unsubscribing and the event, even if
    // currentViewer_ held the last one.
    left = std::move(currentViewer_);
    currentViewer_.reset();
    token = std::exchange(viewerClosed_, {});
  }
  left->Closed.Unsubscribe(token);
  if (ViewerDisconnected.HasSubscribers()) ViewerDisconnected.Raise(*this, ViewerEventArgs{left});
}

// Like the other getters below, it copies the pointer under the lock, so the caller's object stays
// alive even if the session drops it right afterwards.
std::shared_ptr<ViewerSession> HostSession::CurrentViewer() const {
  std::lock_guard lock(mutex_);
  return currentViewer_;
}

std::shared_ptr<settings::HostSettings> HostSession::SelectedHost() const {
  std::lock_guard lock(mutex_);
  return selectedHost_;
}

void HostSession::SetSelectedHost(std::shared_ptr<settings::HostSettings> host) {
  std::lock_guard lock(mutex_);
  selectedHost_ = std::move(host);
}

// Null until a Start has reached the server, and still set after the teardown.
std::shared_ptr<server::SessionServer> HostSession::Server() const {
  std::lock_guard lock(mutex_);
  return server_;
}

}  // namespace tarvex::host

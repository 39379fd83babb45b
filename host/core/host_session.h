#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/common/event.h"
#include "foundation/config/config_store.h"
#include "foundation/logging/log_source.h"
#include "host/core/shared_store.h"
#include "server/call_kinds.h"

namespace tarvex::foundation {
class IosEnvironment;
}  // namespace tarvex::foundation

namespace tarvex::netclient {
class Connection;
class SessionOwner;
class SessionRequest;
class ViewerSessionManager;
}  // namespace tarvex::netclient

namespace tarvex::server {
class SessionServer;
class SessionStack;
class SessionStatus;
}  // namespace tarvex::server

namespace tarvex::settings {
class HostSettings;
}  // namespace tarvex::settings

namespace tarvex::host {

class ViewerSession;
struct ViewerSessionClosedArgs;

// A state report of the session server: 0 stopped, 1 starting, 2 running, 3 stopping, 4 failed (with the
// server's error).
struct HostStateEventArgs {
  std::exception_ptr Error;
  int32_t State = 0;
};

// The viewer session that was attached, or that left.
struct ViewerEventArgs {
  std::shared_ptr<host::ViewerSession> ViewerSession;
};

// The host core's session: Start configures the session stack for this executable and starts it through
// the session status hub with the session server as provider; the session relays the server's states,
// keeps the one viewer it serves (a ViewerSession made for each accepted viewer connection), and tears the
// stack down again when it stops, saving the host settings on the way.
//
// Start, in order: the host options (mode, 7); the stack's configuration (the environment's service object,
// the list {2}, the viewer session factory under pair B's two request kinds, the platform set-up); the
// server (the environment's server context attached) and the hub (configured with the server as provider);
// the subscriptions to the server's StateChanged and Closing, the hub's two events and the stack's
// StopRequested; the stored settings; the preferred entry (none: HostException); the stack settings and
// the settings subscription; then the hub's Start. A failed Start removes every subscription it made.
//
// Stop order: Disconnect closes the served viewer (0) or stops the stack on a thread of its own (1); the
// server reports 3, then 0; its Closing raises Closed and stops the stack (also when the server's worker
// ended on its own); once the hub's Stop has finished the stack's StopRequested runs the teardown (save,
// release, reset), which raises Stopped. Closed always comes before Stopped.
//
// Viewers: a viewer session is made only for a request of pair B that the hub accepted, on a connection
// the host opened for its selected entry (the route's entry key); any other is refused before a record is
// sent. While one viewer is served, another that joins is closed with kSecondViewerRefused and never
// becomes the current one. DetachViewer acts on the viewer that raised Closed: the served one leaves
// (ViewerDisconnected names it); any other changes nothing.
//
// Threads: events are raised on the thread of the source event (server worker, viewer session threads, the
// stack's stop thread), never under the lock, which guards CurrentViewer and the subscriptions. Make it with
// std::make_shared (the stop thread and the factories hold it weakly or for their run).
class HostSession : public std::enable_shared_from_this<HostSession> {
 public:
  // The refusal of a second viewer (the hub's refusal code).
  static constexpr uint32_t kSecondViewerRefused = 0xC004C012u;
  static constexpr int32_t kSecondHostOption = 7;
  // The request kinds whose connections become viewer sessions: pair B.
  static constexpr std::string_view kViewerKindA = server::call_kinds::kPairs[1].First;
  static constexpr std::string_view kViewerKindB = server::call_kinds::kPairs[1].HostSession;

  // Makes the viewer-facing session over a viewer connection's session manager; null when it cannot.
  using ViewerLinkFactory = std::function<std::shared_ptr<netclient::ViewerSessionManager>(netclient::Connection&)>;

  // Throws std::invalid_argument for a null environment.
  explicit HostSession(std::shared_ptr<foundation::IosEnvironment> environment);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Under a static lock: when no shared store exists, creates it over the store (not saving a fresh copy),
  // publishes it, runs SharedStore::Initialize(mode, second, qualityPreset, saveFreshCopy), saves the host
  // settings after each settled change of SettingsController::Instance() and makes the environment's pending
  // start request answer from the store's info record. Later calls change nothing.
  static void Initialize(std::shared_ptr<foundation::ConfigStore> store, int32_t mode, int32_t second,
                         int32_t qualityPreset, bool saveFreshCopy);
  // The store made by Initialize; throws std::logic_error before it.
  static std::shared_ptr<host::SharedStore> SharedStore();
  // Forgets the store and the provider, for tests.
  static void ResetForTesting();

  // Throws std::logic_error before Initialize, HostException without a host entry, and what the stack
  // throws; after a throw nothing of the session stays subscribed.
  void Start(int32_t mode, uint8_t flags);
  // 0 when the served viewer was closed; 1 when the stop of the stack was scheduled.
  int32_t Disconnect();
  // Stops the stack (the hub's Stop) and waits for it: never on a task-pool thread.
  void StopServer();

  // The viewer session's join: the first becomes CurrentViewer (ViewerConnected); a viewer while another is
  // served is closed with kSecondViewerRefused.
  void AttachViewer(const std::shared_ptr<ViewerSession>& viewer);
  // The handler of a viewer session's Closed: only the served viewer leaves.
  void DetachViewer(ViewerSession& viewer);
  // The viewer session over an accepted viewer connection (logs its remote description); it joins through
  // AttachViewer once activated. Throws HostException when no viewer-facing session can be made.
  std::shared_ptr<ViewerSession> CreateViewerSession(netclient::Connection& connection);
  // The owner of an accepted viewer request's session, or null when the request may not have a viewer
  // session (not opened by the host, or not for the selected entry).
  std::shared_ptr<netclient::SessionOwner> CreateViewerOwner(const netclient::SessionRequest& request);

  void OnServerStateChanged(std::exception_ptr error, int32_t state);
  void OnServerClosed();
  void OnStopRequested();
  void OnSettingChanged(int32_t code);
  void ApplyStoredSettings();
  void SaveSettings();

  std::shared_ptr<ViewerSession> CurrentViewer() const;
  std::shared_ptr<settings::HostSettings> SelectedHost() const;
  void SetSelectedHost(std::shared_ptr<settings::HostSettings> host);
  std::shared_ptr<server::SessionServer> Server() const;
  const std::shared_ptr<foundation::IosEnvironment>& Environment() const { return environment_; }
  int32_t Mode() const { return mode_.load(); }
  uint8_t Flags() const { return flags_.load(); }
  // How viewer connections reach their viewer-facing session: by default the adapter over the connection's
  // session manager (tests give fakes).
  void SetViewerLinkFactory(ViewerLinkFactory factory);

  foundation::Event<HostSession&, const HostStateEventArgs&> StateChanged;
  foundation::Event<HostSession&, const ViewerEventArgs&> ViewerConnected;
  foundation::Event<HostSession&, const ViewerEventArgs&> ViewerDisconnected;
  foundation::Event<HostSession&> Closed;
  foundation::Event<HostSession&> Stopped;

 private:
  struct Subscriptions;
  void Unsubscribe();
  void StopInBackground();
  void TearDown();
  bool IsForSelectedEntry(const netclient::SessionRequest& request) const;

  const std::shared_ptr<foundation::IosEnvironment> environment_;
  foundation::LogSource log_;
  std::atomic<int32_t> mode_{0};
  std::atomic<uint8_t> flags_{0};

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::shared_ptr<server::SessionServer> server_;
  std::shared_ptr<server::SessionStack> stack_;
  std::shared_ptr<ViewerSession> currentViewer_;
  foundation::EventToken viewerClosed_;
  std::shared_ptr<settings::HostSettings> selectedHost_;
  std::unique_ptr<Subscriptions> subscriptions_;
  ViewerLinkFactory viewerLinks_;
  bool closedRaised_ = false;      // Closed was raised for the current start
  bool teardownPending_ = false;   // the stack stopped before Closed: the teardown follows Closed
};

}  // namespace tarvex::host

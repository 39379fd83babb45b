/*
 * Connects a host core session to the broadcast controller by turning the session's and its
 * viewers' events into calls on a set of std::function reports. Events come in through
 * subscriptions made in Subscribe and, for each viewer, in OnViewerConnected; they leave through
 * reports_, which HostSessionReports::To can point at a SampleHandler. In the other direction,
 * Start, Disconnect and SelectedHost go straight to the session. The served_ map ties each
 * connected viewer to its one wrapper and its subscription tokens, from connection to
 * disconnection. Callbacks hold the bridge weakly, so a subscription never keeps it alive.
 */
#include "extensions/upload/host_session_bridge.h"

#include "extensions/upload/sample_handler.h"
#include "host/core/host_session.h"
#include "host/core/viewer_session.h"
#include "settings/host_settings.h"

namespace tarvex::extensions {

// Each report captures only a weak pointer and locks it for the length of one call. The reports
// therefore don't extend the handler's life, and a report that comes after the handler is gone
// does nothing.
HostSessionReports HostSessionReports::To(const std::shared_ptr<SampleHandler>& handler) {
  std::weak_ptr<SampleHandler> weak = handler;
  HostSessionReports reports;
  reports.StateChanged = [weak](std::exception_ptr error, int32_t state) {
    if (const auto h = weak.lock()) h->OnHostStateChanged(std::move(error), state);
  };
  reports.ViewerConnected = [weak](std::shared_ptr<ServedViewer> viewer) {
    if (const auto h = weak.lock()) h->OnViewerConnected(std::move(viewer));
  };
  // Builds the forwarders for entry points that share one signature; the member pointer picks
  // which one the returned lambda calls.
  const auto each = [weak](void (SampleHandler::*entry)(const ServedViewer&)) {
    return [weak, entry](const ServedViewer& viewer) {
      if (const auto h = weak.lock()) ((*h).*entry)(viewer);
    };
  };
  reports.ViewerDisconnected = each(&SampleHandler::OnViewerDisconnected);
  reports.ViewerRefused = each(&SampleHandler::OnViewerRefused);
  reports.ViewerFault = each(&SampleHandler::OnViewerFault);
  reports.StreamStarted = each(&SampleHandler::OnViewerStreamStarted);
  reports.StreamRestarted = each(&SampleHandler::OnViewerStreamRestarted);
  reports.StreamReset = each(&SampleHandler::OnViewerStreamReset);
  reports.Closed = [weak] {
    if (const auto h = weak.lock()) h->OnHostSessionClosed();
  };
  reports.Stopped = [weak] {
    if (const auto h = weak.lock()) h->OnHostSessionStopped();
  };
  return reports;
}

void ServedViewerSession::ResetStream() { viewer_->ResetStream(); }
void ServedViewerSession::SendDescriptor(std::shared_ptr<const host::StreamRecord> record) {
  viewer_->SendDescriptor(std::move(record));
}
void ServedViewerSession::SendFrame(std::shared_ptr<const host::StreamRecord> record) {
  viewer_->SendFrame(std::move(record));
}
size_t ServedViewerSession::UndeliveredFrames() const { return viewer_->UndeliveredFrames(); }
void ServedViewerSession::Close() { viewer_->Close(); }

// What must be kept for a connected viewer: the wrapper handed to the controller, and the tokens
// needed to undo the five subscriptions on its session.
struct HostSessionBridge::Served {
  std::shared_ptr<ServedViewerSession> viewer;
  foundation::EventToken refused, faulted, started, restarted, reset;
};

std::shared_ptr<HostSessionBridge> HostSessionBridge::Create(std::shared_ptr<host::HostSession> session,
                                                             HostSessionReports reports) {
  // The constructor is private, so std::make_shared can't reach it and the object is created with
  // new.
  std::shared_ptr<HostSessionBridge> bridge(new HostSessionBridge(std::move(session), std::move(reports)));
  // Must follow the construction of the shared_ptr: inside the constructor weak_from_this() would
  // still be empty, and every callback would find no bridge.
  bridge->Subscribe();
  return bridge;
}

HostSessionBridge::HostSessionBridge(std::shared_ptr<host::HostSession> session, HostSessionReports reports)
    : session_(std::move(session)), reports_(std::move(reports)) {}

// Runs once the last shared owner is gone, when weak.lock() in the callbacks already fails. No
// callback can then change served_, so it is walked without mutex_. Viewers left in the map are
// those that never reported a disconnect.
HostSessionBridge::~HostSessionBridge() {
  session_->StateChanged.Unsubscribe(state_);
  session_->ViewerConnected.Unsubscribe(connected_);
  session_->ViewerDisconnected.Unsubscribe(disconnected_);
  session_->Closed.Unsubscribe(closed_);
  session_->Stopped.Unsubscribe(stopped_);
  for (const auto& [key, served] : served_) {
    auto& v = *served->viewer->Viewer();
    v.Refused.Unsubscribe(served->refused);
    v.Faulted.Unsubscribe(served->faulted);
    v.StreamStarted.Unsubscribe(served->started);
    v.StreamRestarted.Unsubscribe(served->restarted);
    v.StreamReset.Unsubscribe(served->reset);
  }
}

void HostSessionBridge::Subscribe() {
  std::weak_ptr<HostSessionBridge> weak = weak_from_this();
  state_ = session_->StateChanged.Subscribe([weak](host::HostSession&, const host::HostStateEventArgs& args) {
    // The locked pointer keeps the bridge alive until the report returns, even if the last outside
    // owner lets go meanwhile.
    const auto self = weak.lock();
    if (self && self->reports_.StateChanged) self->reports_.StateChanged(args.Error, args.State);
  });
  connected_ = session_->ViewerConnected.Subscribe([weak](host::HostSession&, const host::ViewerEventArgs& args) {
    if (const auto self = weak.lock()) self->OnViewerConnected(args.ViewerSession);
  });
  disconnected_ = session_->ViewerDisconnected.Subscribe([weak](host::HostSession&, const host::ViewerEventArgs& args) {
    if (const auto self = weak.lock()) self->OnViewerDisconnected(args.ViewerSession);
  });
  closed_ = session_->Closed.Subscribe([weak](host::HostSession&) {
    const auto self = weak.lock();
    if (self && self->reports_.Closed) self->reports_.Closed();
  });
  stopped_ = session_->Stopped.Subscribe([weak](host::HostSession&) {
    const auto self = weak.lock();
    if (self && self->reports_.Stopped) self->reports_.Stopped();
  });
}

void HostSessionBridge::OnViewerConnected(const std::shared_ptr<host::ViewerSession>& viewer) {
  if (!viewer) return;
  auto served = std::make_shared<Served>();
  served->viewer = std::make_shared<ServedViewerSession>(viewer);
  // The wrapper owns the viewer session, and the session's events will own the lambdas below. A
  // strong capture here would close that ring and keep the viewer alive until it is unsubscribed.
  std::weak_ptr<ServedViewerSession> weakServed = served->viewer;
  std::weak_ptr<HostSessionBridge> weakSelf = weak_from_this();
  using Report = std::function<void(const ServedViewer&)> HostSessionReports::*;
  // Takes a pointer to a member of HostSessionReports, so one lambda serves all five viewer
  // events. An empty report is skipped, because calling an empty std::function throws.
  const auto report = [weakSelf, weakServed](Report member) {
    const auto self = weakSelf.lock();
    const auto s = weakServed.lock();
    if (self && s && self->reports_.*member) (self->reports_.*member)(*s);
  };
  const auto relay = [report](Report member) { return [report, member](host::ViewerSession&) { report(member); }; };
  // Subscribed before the controller hears of the viewer, so no stream event of it is missed.
  served->refused = viewer->Refused.Subscribe(relay(&HostSessionReports::ViewerRefused));
  // Has its own lambda because this event carries an argument, which is dropped: the controller
  // learns which viewer faulted, not why.
  served->faulted = viewer->Faulted.Subscribe(
      [report](host::ViewerSession&, const host::ViewerSessionFaultArgs&) { report(&HostSessionReports::ViewerFault); });
  served->started = viewer->StreamStarted.Subscribe(relay(&HostSessionReports::StreamStarted));
  served->restarted = viewer->StreamRestarted.Subscribe(relay(&HostSessionReports::StreamRestarted));
  served->reset = viewer->StreamReset.Subscribe(relay(&HostSessionReports::StreamReset));
  {
    std::lock_guard lock(mutex_);
    // The raw address is a sound key because the entry's wrapper owns the viewer, so the address
    // can't be reused while the entry exists.
    served_[viewer.get()] = served;
  }
  // Called after mutex_ is released, so the controller may cause a disconnect from inside the
  // report without a deadlock.
  if (reports_.ViewerConnected) reports_.ViewerConnected(served->viewer);
}

void HostSessionBridge::OnViewerDisconnected(const std::shared_ptr<host::ViewerSession>& viewer) {
  if (!viewer) return;
  std::shared_ptr<Served> served;
  {
    std::lock_guard lock(mutex_);
    auto found = served_.find(viewer.get());
    // A viewer that isn't in the map, such as one whose disconnect was already handled, gives no
    // report.
    if (found == served_.end()) return;
    // Moving the entry out keeps the wrapper alive after the erase, for the reference passed to
    // the report below.
    served = std::move(found->second);
    served_.erase(found);
  }
  viewer->Refused.Unsubscribe(served->refused);
  viewer->Faulted.Unsubscribe(served->faulted);
  viewer->StreamStarted.Unsubscribe(served->started);
  viewer->StreamRestarted.Unsubscribe(served->restarted);
  viewer->StreamReset.Unsubscribe(served->reset);
  if (reports_.ViewerDisconnected) reports_.ViewerDisconnected(*served->viewer);
}

// Only the low 8 bits of flags reach the session: 0x102 arrives as 0x02.
void HostSessionBridge::Start(int32_t mode, int32_t flags) { session_->Start(mode, static_cast<uint8_t>(flags)); }

void HostSessionBridge::Disconnect() { session_->Disconnect(); }

std::optional<SelectedHostInfo> HostSessionBridge::SelectedHost() const {
  const auto entry = session_->SelectedHost();
  if (!entry) return std::nullopt;
  return SelectedHostInfo{entry->Text1(), entry->Host(), entry->Port()};
}

}  // namespace tarvex::extensions

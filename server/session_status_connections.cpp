// The connection half of the session status hub: start and stop, attaching and detaching the connections of
// incoming session requests, the operations on one attached host session, and the event handlers.
//
// Which source feeds which handler:
//   the connection's own Closed           -> OnSessionClosed, then Detach
//   session SessionAdded / SessionRemoved -> OnSessionAdded / OnSessionRemoved
//   session SessionDescribed / Ended      -> OnSessionDescribed / OnSessionEnded
//   session CurrentSessionChanged         -> OnCurrentSessionChanged
//   session MaskReported / MasksReported  -> OnMaskReported / OnMasksReported
//   session IdentityNeeded / Renewed      -> OnIdentityNeeded (added by OnSessionAdded)
//   service ConnectionFailed              -> OnConnectionFailed
//   service SettingsChanged               -> provider notice 8
//   the settings notification             -> provider notice 8
//   extended settings Changed             -> provider notice 40 (traced)
//   the sessions notification             -> provider notice 40
//   watcher Lost / Restored               -> OnConnectionLost / OnConnectionRestored
//   controller Changed                    -> OnSettingsChanged
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <utility>

#include "foundation/errors/com_resources.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/session_request.h"
#include "netclient/connection/watcher.h"
#include "platform/memory/memory_manager.h"
#include "platform/notifications/notification_center.h"
#include "server/call_kinds.h"
#include "server/peer_calls.h"
#include "server/remote_session.h"
#include "server/remote_session_owner.h"
#include "server/server_log.h"
#include "server/session_config.h"
#include "server/session_notifier.h"
#include "server/session_provider.h"
#include "server/session_server_exception.h"
#include "server/session_status.h"
#include "server/session_status_subscriptions.h"
#include "settings/extended_settings.h"
#include "settings/host_info_holder.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"
#include "settings/view_settings.h"
#include "settings/view_settings_list.h"

namespace tarvex::server {

namespace {

// Takes in session requests, decides whether each may attach, and relays what the resulting
// connections report. Start wires the sources and registers Attach for the enabled kinds; Attach
// admits or refuses a request, records and subscribes to the new connection, then starts it.
// Session events pass through the On handlers to the provider, the notifier, PeerCalls and the
// waiters, and a connection's Closed event ends in Detach. Two maps under lock_ carry the state:
// connections_ holds what counts as attached, while followed_ keeps the subscription handles until
// Detach or CloseConnections. Calls that can come back into the hub, such as Close, are made with
// the lock released.
constexpr foundation::LogCategory kCategory = ServerLog::kStatus;
// The close code OnConnectionLost passes to CloseSession. The top bit is set, so the cast gives a
// negative int32_t with the same bit pattern.
constexpr int32_t kLostCode = static_cast<int32_t>(0xC004C04Cu);
// Callers hand over a profile name, and FindByName compares it with kUnnamedEntryName to select
// entries without a profile. If the two constants drifted apart, the default profile's name would
// stop matching those entries.
static_assert(SessionStatus::kUnnamedEntryName == SessionConfig::kDefaultProfile);

const foundation::LogSource& Log() { return ServerLog::Source(); }

// Looks at the HostSession half of each pair. A connection of a pair's First kind gives false, so
// it skips the admission checks in Attach and the last-host handling in Detach.
bool IsHostSessionKind(std::string_view kind) {
  for (const auto& pair : call_kinds::kPairs) {
    if (kind == pair.HostSession) return true;
  }
  return false;
}

// The host-session kinds of pairs A and B.
bool IsFirstTwoHostKind(std::string_view kind) {
  return kind == call_kinds::kPairs[0].HostSession || kind == call_kinds::kPairs[1].HostSession;
}

// The part of a route before its first '|' is the host entry's id: "h7|x" gives "h7". Without a
// '|', find returns npos and substr keeps the whole text.
std::string KeyOf(std::string_view route) { return std::string(route.substr(0, route.find('|'))); }

// Null when the connection has no session or its session is not a RemoteSessionOwner; dynamic_cast
// of a null pointer is itself null, so one test covers both.
std::shared_ptr<RemoteSession> RemoteOf(const netclient::Connection& connection) {
  if (auto* owner = dynamic_cast<RemoteSessionOwner*>(connection.Session().get())) return owner->Session();
  return nullptr;
}

std::string Text(const std::optional<std::string>& text) { return text.value_or(std::string()); }

}  // namespace

// Pairs 0 and 1 share kind 1, pair 2 is kind 3, and other text gives 0. The notifier receives this
// number when a description is added, removed or cleared, so the same kind text has to map to the
// same number in all three places.
int32_t SessionStatus::KindOfName(std::string_view text) {
  if (text == call_kinds::kPairs[0].HostSession || text == call_kinds::kPairs[1].HostSession) return 1;
  if (text == call_kinds::kPairs[2].HostSession) return 3;
  return 0;
}

// Looks the host entry up by the route's key and falls back to the default name when there is no
// entry or its text is empty. Two routes without an entry therefore resolve to the same name, and
// Attach sees them as equal.
std::string SessionStatus::ResolveDisplayName(std::string_view text) const {
  auto entry = controller_->HostEntries()->FindById(KeyOf(text));
  if (entry) {
    std::string name = entry->Text1();
    if (!name.empty()) return name;
  }
  return std::string(kDefaultDisplayName);
}

// A snapshot: connections may attach or detach as soon as the lock is released. Connections that
// are merely followed are not counted.
size_t SessionStatus::ConnectionCount() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return connections_.size();
}

// Returns the mark of a host attach in progress, which is that host's display name. It is empty
// once the Attach call that set it has returned.
std::string SessionStatus::StatusText() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return statusText_;
}

// Runs under the lock until the extra service's turn, so a second caller waits and then finds
// started_ set. Configure has to come first if a provider is wanted, because it changes nothing
// once the hub is started.
void SessionStatus::Start() {
  foundation::ReentrantLockGuard guard(lock_, true);
  if (started_) {
    Log().Trace(kCategory, "start: already started");
    return;
  }
  Log().Trace(kCategory, "start");
  const auto servicePtr = netclient::ConnectionService::InstancePtr();
  auto& service = *servicePtr;
  service.RequestBinding().Bind(std::any(&PeerCalls::Instance()), std::any(controller_), std::any(extended_));
  // A fresh set of handles for each start; Stop unsubscribes with them and then drops the set.
  subscriptions_ = std::make_shared<Subscriptions>();
  auto& subs = *subscriptions_;
  // The service is kept along with its handles so that Stop unsubscribes from the same instance
  // that was subscribed to here.
  subs.Service = servicePtr;
  subs.ServiceFailed = service.ConnectionFailed.Subscribe(
      [this](const std::any& source, const std::exception_ptr& error) { OnConnectionFailed(source, error); });
  // The provider is looked up when the event arrives, not captured now, and a hub without one
  // ignores the event.
  subs.ServiceSettings = service.SettingsChanged.Subscribe([this] {
    if (auto* provider = Provider()) provider->Notify(8);
  });

  // One bit per pair decides which kinds are accepted. With a word of 6, a pair whose Bit is 4 is
  // registered (6 & 4 is 4) and a pair whose Bit is 1 is skipped.
  const auto word = static_cast<uint32_t>(settings::HostInfoHolder::Instance().GetValue(u'C'));
  for (const auto& pair : call_kinds::kPairs) {
    if ((word & pair.Bit) == 0) continue;
    for (std::string_view kind : {pair.First, pair.HostSession}) {
      // Any earlier registration of the kind is dropped first, so a restart replaces the handler
      // instead of meeting the old one.
      service.Unregister(kind);
      service.Register(std::string(kind), [this](netclient::SessionRequest& request) { Attach(request); });
    }
  }

  subs.ControllerChanged = controller_->Changed.Subscribe([this](int32_t code) { OnSettingsChanged(code); });
  subs.ExtendedChanged = extended_->Changed.Subscribe([this](int32_t code) {
    Log().Trace(kCategory, "extended settings changed: {0}", code);
    if (auto* provider = Provider()) provider->Notify(40);
  });

  // The watcher is optional: an exception during its setup is logged and the rest of the start
  // goes on.
  try {
    auto views = controller_->Views();
    auto entry = views ? views->FindByKey(kWatchKey) : nullptr;
    if (entry && entry->Enabled()) {
      watcher_ = std::make_shared<netclient::Watcher>();
      // Both handlers are in place before the first watch is added, so a report that comes at once
      // is not missed.
      subs.WatcherLost = watcher_->Lost.Subscribe([this] { OnConnectionLost(); });
      subs.WatcherRestored = watcher_->Restored.Subscribe([this] { OnConnectionRestored(); });
      watcher_->SetSetting1(5);
      watcher_->AddWatch(3, entry->ViewValue(), std::string(kWatchTextA));
      watcher_->AddWatch(3, entry->ViewValue(), std::string(kWatchTextB));
    }
  } catch (const std::exception& e) {
    Log().Error("the watcher could not be set up: {0}", e.what());
  }

  // Called with the lock held. The lock is reentrant, so the provider may call back into the hub
  // on this thread, but it must not wait for another thread that needs the hub.
  if (provider_) provider_->Start();

  auto& center = platform::NotificationCenter::Default();
  // Center observers are identified by a number, with 0 standing for none; Stop relies on that
  // when it removes them.
  subs.SettingsNotice = center.AddObserver(std::string(kSettingsNotification), [this](auto, const auto&) {
    if (auto* provider = Provider()) provider->Notify(8);
  });
  subs.SessionsNotice = center.AddObserver(std::string(kSessionsNotification), [this](auto, const auto&) {
    if (auto* provider = Provider()) provider->Notify(40);
  });
  started_ = true;
  // Copied under the lock and started after its release, so a slow extra service does not hold up
  // other users of the hub.
  auto extra = hasExtraService_ ? extraService_ : nullptr;
  guard.Release();
  if (extra) extra->Start();
}

// Works in stages: mark as stopped, stop the services outside the lock, remove the notification
// observers outside the lock, then undo the remaining subscriptions under it. Connections are let
// go of here but not closed; they stay in followed_ for CloseConnections.
void SessionStatus::Stop() {
  SessionProvider* provider = nullptr;
  std::shared_ptr<ExtraService> extra;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    if (!started_) return;
    // Cleared before the lock is released, so a second Stop on another thread returns at the check
    // above and the services are stopped once.
    started_ = false;
    provider = provider_;
    if (hasExtraService_) extra = extraService_;
  }
  Log().Trace(kCategory, "stop");
  if (provider) provider->Stop();
  if (extra) extra->Stop();

  uint64_t settingsNotice = 0;
  uint64_t sessionsNotice = 0;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    if (subscriptions_) {
      // The numbers are swapped for 0 while they are read, so an observer is handed to
      // RemoveObserver once.
      settingsNotice = std::exchange(subscriptions_->SettingsNotice, 0);
      sessionsNotice = std::exchange(subscriptions_->SessionsNotice, 0);
    }
  }
  // Removal waits for a delivery running on another thread, so no notice reaches the provider after this. It
  // runs outside the lock: a running delivery takes the lock to read the provider.
  auto& center = platform::NotificationCenter::Default();
  if (settingsNotice) center.RemoveObserver(settingsNotice);
  if (sessionsNotice) center.RemoveObserver(sessionsNotice);

  foundation::ReentrantLockGuard guard(lock_, true);
  // Unsubscribed before the map is cleared, so a later close of these connections no longer
  // reaches OnSessionClosed or Detach through this hub.
  for (auto& [id, attached] : connections_) attached->Connection->Closed.Unsubscribe(attached->Closed);
  connections_.clear();
  if (subscriptions_) {
    auto& subs = *subscriptions_;
    if (watcher_) {
      // The watcher is stopped before its handlers are taken off, and released last because the
      // unsubscribe calls still need it.
      watcher_->Stop();
      watcher_->Lost.Unsubscribe(subs.WatcherLost);
      watcher_->Restored.Unsubscribe(subs.WatcherRestored);
      watcher_.reset();
    }
    controller_->Changed.Unsubscribe(subs.ControllerChanged);
    extended_->Changed.Unsubscribe(subs.ExtendedChanged);
    subs.Service->ConnectionFailed.Unsubscribe(subs.ServiceFailed);
    subs.Service->SettingsChanged.Unsubscribe(subs.ServiceSettings);
    subscriptions_.reset();
  }
  started_ = false;
}

// Admits, creates, records, subscribes and starts, in that order. A refused request gets its
// result and a plain return; a connection that cannot be created ends in an exception. Other kinds
// than host sessions skip the admission checks.
void SessionStatus::Attach(netclient::SessionRequest& request) {
  const auto& descriptor = request.Descriptor();
  Log().Trace(kCategory, "attach: kind {0}", descriptor.KindText);
  const bool hostKind = IsHostSessionKind(descriptor.KindText);
  const std::string name = ResolveDisplayName(descriptor.RouteText);

  bool ownsMark = false;
  if (hostKind) {
    foundation::ReentrantLockGuard guard(lock_, true);
    // The mark of an attach in progress comes first. Without one, the host of an attached host
    // session stands in, and an empty result means nothing to compare with.
    std::string current = statusText_;
    if (current.empty()) {
      for (const auto& [id, attached] : connections_) {
        if (IsHostSessionKind(attached->Connection->Kind())) {
          current = ResolveDisplayName(attached->Connection->Descriptor().RouteText);
          break;
        }
      }
    }
    // Host sessions for one display name may coexist, but not for two: with "Alpha" in use, a
    // request for "Alpha" passes this test and one for "Beta" is refused.
    bool refused = !current.empty() && current != name;
    // Pairs A and B are stricter: a single session of either is allowed at a time, even for the
    // same host. FindByName searches these same kinds.
    if (!refused && IsFirstTwoHostKind(descriptor.KindText)) {
      for (const auto& [id, attached] : connections_) {
        if (IsFirstTwoHostKind(attached->Connection->Kind())) {
          refused = true;
          break;
        }
      }
    }
    if (refused) {
      Log().Trace(kCategory, "attach refused: in progress '{0}', status {1}, {2} connections, {3}, request '{4}'",
                  statusText_, extended_->Number01(), connections_.size(), extended_->Number05(), name);
      // The lock is given up before the request is answered, so whatever the answer sets off does
      // not run under it. SignalWaiter takes the lock again by itself.
      guard.Release();
      request.SetResult(netclient::SessionRequest::kRefused);
      // A refusal is signalled too; otherwise a caller waiting on this route would not learn that
      // the attempt is over.
      SignalWaiter(descriptor.RouteText);
      return;
    }
    // The call that finds the mark empty becomes its owner. A second attach for the same name
    // passes without owning it, and so does not clear it while the first is still running.
    if (statusText_.empty()) {
      statusText_ = name;
      ownsMark = true;
    }
  }
  // The mark is given back on every way out of this call, an exception included.
  struct MarkRelease {
    SessionStatus* self;
    bool owns;
    ~MarkRelease() {
      // A call that did not set the mark leaves it to the one that did.
      if (!owns) return;
      foundation::ReentrantLockGuard guard(self->lock_, true);
      self->statusText_.clear();
    }
  } release{this, ownsMark};

  const auto& peer = descriptor.Peer;
  // These settings describe the latest request that got past the checks and are overwritten by the
  // next. They are filled before the factory runs and stay even if it creates nothing.
  extended_->SetText02(peer.PeerField1);
  extended_->SetText03(descriptor.KindText);
  extended_->SetText04(descriptor.OriginText);
  extended_->SetText21(peer.PeerField4);
  extended_->SetText22(peer.PeerField5);
  extended_->SetText23(peer.PeerField6);
  extended_->SetText25(peer.PeerField2);
  extended_->SetText26(peer.PeerField3);
  extended_->SetText27(name);

  auto connection = netclient::ConnectionService::Instance().Factory().Create(std::any(this), request);
  if (!connection) {
    const auto trace = foundation::ComResources::Text(foundation::ComResources::kConnectionNotCreatedTrace);
    Log().Trace(kCategory, "{0}: {1}", std::string(trace.value_or("no connection")), descriptor.KindText);
    const auto message = foundation::ComResources::Text(foundation::ComResources::kConnectionNotCreated);
    // At this point neither map has an entry and no event is subscribed, so leaving by exception
    // needs no cleanup beyond the mark, which its guard releases.
    throw SessionServerException(std::string(message.value_or("The connection could not be created.")));
  }

  auto attached = std::make_shared<Attached>();
  attached->Connection = connection;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    // Two maps share one record. CloseSession and Stop can drop the entry in connections_ early,
    // so that the session no longer counts, while the one in followed_ still gives Detach its
    // handles.
    connections_[connection->Id()] = attached;
    followed_[connection->Id()] = attached;
  }
  // Left to the hub's slot, the connections would close late in the process's exit, after the task pool has
  // stopped (their sessions' ends need it). An exit step added now runs before whatever exists by now goes,
  // the pool and everything made for this connection among them.
  if (!exitStepAdded_.exchange(true)) std::atexit(&SessionStatus::CloseConnectionsAtExit);
  std::weak_ptr<netclient::Connection> weak = connection;
  // The provider hears of the closed session first, and then Detach removes the records.
  // Connections without a remote session go straight to Detach.
  attached->Closed = connection->Closed.Subscribe([this, weak](netclient::Connection& closed, int32_t) {
    if (auto remote = RemoteOf(closed)) OnSessionClosed(remote.get());
    Detach(closed);
  });
  // A session that raises no such events leaves Source null, and Detach then has just the Closed
  // handler to remove.
  if (auto* source = dynamic_cast<SessionEventSource*>(connection->Session().get())) {
    attached->Source = source;
    // The source pointer is captured because the added and removed handlers find their record in
    // followed_ by comparing it.
    attached->Added = source->SessionAdded.Subscribe(
        [this, source](const std::shared_ptr<RemoteSession>& session) { OnSessionAdded(session, source); });
    attached->Removed = source->SessionRemoved.Subscribe(
        [this, source](const std::shared_ptr<RemoteSession>& session) { OnSessionRemoved(session, source); });
    attached->Described = source->SessionDescribed.Subscribe(
        [this](SessionEventSource* sender, const SessionDescription& d) { OnSessionDescribed(sender, d); });
    attached->Ended = source->SessionEnded.Subscribe(
        [this](SessionEventSource* sender, const SessionDescription& d) { OnSessionEnded(sender, d); });
    attached->Current = source->CurrentSessionChanged.Subscribe(
        [this](SessionEventSource*, const SessionKey& key) { OnCurrentSessionChanged(key); });
    attached->Mask = source->MaskReported.Subscribe([this](SessionEventSource*, int32_t v) { OnMaskReported(v); });
    attached->Masks = source->MasksReported.Subscribe(
        [this](SessionEventSource*, int32_t a, int32_t b) { OnMasksReported(a, b); });
  }
  // All bits set is the neutral start for the AND in the mask handlers: -1 & 6 gives 6, and a
  // further report of 3 leaves 2. The reset comes before Start so that it cannot wipe out a report
  // from the new connection.
  maskA_.store(-1);
  maskB_.store(-1);
  // Last after the records and subscriptions, so events raised while starting find their handlers
  // and their entry in followed_.
  connection->Start();
  if (hostKind) {
    SignalWaiter(descriptor.RouteText);
    extended_->RaiseChanged(3);
  }
}

// Closes what is attached as well as what is still followed after a Stop. It is also the work of
// the exit step added by Attach.
void SessionStatus::CloseConnections() {
  // The references are copied out because closing leads to Detach, which erases from both maps;
  // walking the maps directly would break the iteration and would hold the lock during each close.
  std::vector<std::shared_ptr<netclient::Connection>> held;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    for (const auto* map : {&connections_, &followed_}) {
      for (const auto& [id, attached] : *map) held.push_back(attached->Connection);
    }
  }
  // A followed connection's close detaches it; one that Stop no longer follows is let go of below.
  for (const auto& connection : held) connection->Close(0);
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    connections_.clear();
    followed_.clear();
  }
  // The last references go here, outside the lock: a session's end waits for its receive loop.
  held.clear();
}

// Undoes Attach for one connection. The Closed handler calls it, and it copes with an entry
// already gone from either map. For a host session it also clears the notifier and starts a memory
// release.
void SessionStatus::Detach(netclient::Connection& connection) {
  Log().Trace(kCategory, "detach: {0} kind {1}, status {2}, {3}", netclient::FormatGuid(connection.Id()),
              connection.Kind(), extended_->Number01(), extended_->Number05());
  std::shared_ptr<Attached> attached;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    auto found = followed_.find(connection.Id());
    if (found != followed_.end()) {
      // Taking the record out under the lock hands it to a single caller, so the handles are not
      // unsubscribed twice.
      attached = found->second;
      followed_.erase(found);
    }
  }
  // The handlers come off outside the lock, using the record taken above, which keeps the handles
  // alive after its map entry is gone.
  if (attached) {
    connection.Closed.Unsubscribe(attached->Closed);
    if (auto* source = attached->Source) {
      source->SessionAdded.Unsubscribe(attached->Added);
      source->SessionRemoved.Unsubscribe(attached->Removed);
      source->SessionDescribed.Unsubscribe(attached->Described);
      source->SessionEnded.Unsubscribe(attached->Ended);
      source->CurrentSessionChanged.Unsubscribe(attached->Current);
      source->MaskReported.Unsubscribe(attached->Mask);
      source->MasksReported.Unsubscribe(attached->Masks);
    }
  }
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    // CloseSession erases its entry before closing, so finding nothing here is an ordinary case
    // and not an error.
    if (connections_.erase(connection.Id()) != 0) {
      Log().Trace(kCategory, "detach: removed {0}", netclient::FormatGuid(connection.Id()));
    } else {
      Log().Trace(kCategory, "detach: {0} was not attached", netclient::FormatGuid(connection.Id()));
    }
  }
  if (!IsHostSessionKind(connection.Kind())) return;
  bool hostLeft = false;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    // This connection's own entry is gone by now, so a match means another host session remains
    // and the last-host change is not raised.
    for (const auto& [id, other] : connections_) {
      if (IsHostSessionKind(other->Connection->Kind())) {
        hostLeft = true;
        break;
      }
    }
  }
  if (!hostLeft) {
    // Read before the change is raised, so the trace shows the value from before the listeners
    // ran.
    const int32_t value = extended_->Number01();
    extended_->RaiseChanged(2);
    Log().Trace(kCategory, "detach: last host session gone, status {0}", value);
  }
  const int32_t kind = KindOfName(connection.Kind());
  auto& notifier = SessionNotifier::Instance();
  const auto descriptions = connection.Descriptions();
  bool cleared = false;
  // The connection may carry several descriptions, and each one of the expected type is cleared by
  // its own texts and id. The pointer form of any_cast gives null for other types, which are
  // passed over.
  for (const auto& item : descriptions) {
    if (const auto* d = std::any_cast<SessionDescription>(&item)) {
      notifier.ClearKind(kind, d->Text2, d->Text4, d->ConnectionId, d->Text1);
      cleared = true;
    }
  }
  // With no usable description, for example when the connection closed before one was reported,
  // the peer's fields from the request serve instead, with an empty id and text.
  if (!cleared) {
    const auto& peer = connection.Descriptor().Peer;
    notifier.ClearKind(kind, peer.PeerField5, peer.PeerField1, foundation::Guid{}, std::string());
  }
  ReleaseMemoryInBackground();
}

namespace {

// The threads of the memory releases. A release must not outlive the process's exit (the allocator's arenas
// go away under it), so the threads are joined when the process ends; finished ones are joined as new ones
// start.
class ReleaseThreads {
 public:
  // The list is moved out under the mutex and joined without it. Destruction waits for every
  // release still running.
  ~ReleaseThreads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }
  // The two vectors run in parallel: done_[i] belongs to threads_[i], so both are changed together
  // under the mutex. The work must not throw, because an exception that leaves a thread's function
  // ends the process.
  void Run(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    auto done = std::make_shared<std::atomic<bool>>(false);
    for (size_t i = 0; i < threads_.size();) {
      // The flag is the last thing a thread sets, so this join waits for no more than its return,
      // and threads still working are left for a later call.
      if (done_[i]->load()) {
        threads_[i].join();
        // After an erase the next thread moves into slot i, so i stays put. With flags {true,
        // false}, slot 0 is joined and erased, the running thread becomes slot 0, and the loop
        // then passes over it.
        threads_.erase(threads_.begin() + static_cast<std::ptrdiff_t>(i));
        done_.erase(done_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    done_.push_back(done);
    // The thread holds its own reference to the flag, so it can set it without touching the
    // guarded vectors.
    threads_.emplace_back([work = std::move(work), done] {
      work();
      done->store(true);
    });
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;                       // guarded by mutex_
  std::vector<std::shared_ptr<std::atomic<bool>>> done_;   // guarded by mutex_, one per thread
};

ReleaseThreads& Releases() {
  static ReleaseThreads threads;
  return threads;
}

}  // namespace

void SessionStatus::ReleaseMemoryInBackground() {
  // A full release walks every arena and blocks, so it runs on a thread of its own.
  Log();  // made before the release threads, so that it outlives them at exit
  Releases().Run([] {
    Log().Info("memory in use {0}, {1}", platform::MemoryManager::BytesInUse(), false);
    platform::MemoryManager::Release();
    Log().Info("memory in use {0}, {1}", platform::MemoryManager::BytesInUse(), false);
  });
}

namespace {

// The first attached host session of pairs A and B that the profile name selects.
template <typename Map>
std::shared_ptr<netclient::Connection> FindByName(const Map& connections, const settings::SettingsController& controller,
                                                  const std::string& name, std::array<uint8_t, 16>* id) {
  // The caller holds the hub's lock, since this walks the live map. The returned reference keeps
  // the connection alive after the lock is released.
  for (const auto& [key, attached] : connections) {
    const auto& connection = attached->Connection;
    if (!IsFirstTwoHostKind(connection->Kind())) continue;
    // An empty name takes the first session found, which is how OnConnectionLost closes without
    // knowing a profile.
    bool match = name.empty();
    if (!match) {
      auto entry = controller.HostEntries()->FindById(KeyOf(connection->Descriptor().RouteText));
      // The name is a session's settings profile (the host call handler passes it), so it is compared
      // with the entry's profile; the default profile's name selects the entries without one.
      const std::string profile = entry ? entry->Source() : std::string();
      // A route without a host entry matches whatever name is asked for. With an entry, profile
      // "work" matches "work" but not "home", and an empty profile matches kUnnamedEntryName.
      match = !entry || profile == name || (name == SessionStatus::kUnnamedEntryName && profile.empty());
    }
    if (match) {
      if (id) *id = key;
      return connection;
    }
  }
  return nullptr;
}

}  // namespace

// False means no session matched. True means one was found and asked to close with the given code.
bool SessionStatus::CloseSession(int32_t code, const std::string& name) {
  std::shared_ptr<netclient::Connection> match;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    std::array<uint8_t, 16> id{};
    match = FindByName(connections_, *controller_, name, &id);
    if (!match) return false;
    // Erased before the close, so counts and lookups stop seeing it at once. Its record in
    // followed_ stays, because Detach still needs the handles when Closed is raised.
    connections_.erase(id);
  }
  match->Close(code);
  extended_->RaiseChanged(2);
  return true;
}

// Finds the session under the lock and calls it outside, so a long call does not block the hub.
// Note that target moves from third place here to last in the connection's Invoke.
bool SessionStatus::InvokeOnSession(const std::string& name, int32_t code, const std::any& target, bool flagA,
                                    bool flagB, const std::any& data) {
  std::shared_ptr<netclient::Connection> match;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    match = FindByName(connections_, *controller_, name, nullptr);
  }
  if (!match) return false;
  // The connection's own answer: a connection that did nothing must not be reported as done.
  return match->Invoke(code, flagA, flagB, data, target);
}

// False can mean that no session matched or that the connection itself answered false.
bool SessionStatus::SendToSession(const std::string& name, const std::any& item) {
  std::shared_ptr<netclient::Connection> match;
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    match = FindByName(connections_, *controller_, name, nullptr);
  }
  if (!match) return false;
  return match->Send(item);
}

// Appends to the target without clearing it, so what the caller already put there stays in front.
void SessionStatus::FillConnectionInfo(std::vector<std::pair<std::string, std::string>>& target,
                                       const foundation::PlatformInfo& platform,
                                       const settings::SettingsController& controller,
                                       const settings::ExtendedSettings& extended) {
  const std::string version = foundation::IosEnvironment::Version().ToString(3);
  const std::string text = Text(extended.Text10());
  // Position is what ties a value to its key in kInfoKeys. The assertion below checks the count
  // but not the order, so a new key and its value must go in at the same index.
  const std::string values[] = {version,
                                version,
                                platform.OsName(),
                                platform.OsVersionText(),
                                text,
                                text,
                                std::to_string(platform.PlatformCode()),
                                controller.InstallationNumber()};
  static_assert(std::size(values) == kInfoKeys.size());
  for (size_t i = 0; i < kInfoKeys.size(); ++i) target.emplace_back(std::string(kInfoKeys[i]), values[i]);
}

// ---- handlers ----

void SessionStatus::OnSessionAdded(const std::shared_ptr<RemoteSession>& session, SessionEventSource* source) {
  if (!session) return;
  Log().Trace(kCategory, "session {0} added", session->SessionNumber());
  if (auto* provider = Provider()) provider->SessionResult(session.get(), false, 0, true, 1);
  if (source) {
    foundation::ReentrantLockGuard guard(lock_, true);
    // Searches followed_, not connections_, because a session may still be added on a connection
    // that CloseSession has already dropped from the latter.
    for (auto& [id, attached] : followed_) {
      if (attached->Source != source) continue;
      attached->Identity = source->IdentityNeeded.Subscribe([this](SessionEventSource* s) { OnIdentityNeeded(s); });
      attached->IdentityRenewed =
          source->IdentityRenewed.Subscribe([this](SessionEventSource* s) { OnIdentityNeeded(s); });
    }
  }
  PeerCalls::Instance().Add(session);
  // Waiters are stored by route text, so this must be the same text the waiting side used. Without
  // a source the peer's name is the key, and an empty one signals nobody.
  std::string route = source ? source->SourceDescriptor().RouteText : session->PeerName();
  if (!route.empty()) SignalWaiter(route);
}

// A null session is traced as number -1 and still passed on to the provider.
void SessionStatus::OnSessionClosed(RemoteSession* session) {
  Log().Trace(kCategory, "session {0} closed", session ? session->SessionNumber() : -1);
  if (auto* provider = Provider()) provider->SessionClosed(session);
}

// The counterpart of OnSessionAdded: it takes off the two identity handlers that one put on, then
// removes the session from PeerCalls.
void SessionStatus::OnSessionRemoved(const std::shared_ptr<RemoteSession>& session, SessionEventSource* source) {
  Log().Trace(kCategory, "session {0} removed", session ? session->SessionNumber() : -1);
  if (source) {
    foundation::ReentrantLockGuard guard(lock_, true);
    for (auto& [id, attached] : followed_) {
      if (attached->Source != source) continue;
      source->IdentityNeeded.Unsubscribe(attached->Identity);
      source->IdentityRenewed.Unsubscribe(attached->IdentityRenewed);
    }
  }
  if (session) PeerCalls::Instance().Remove(session.get());
}

// Without a sender the description is filed under kind 0 and the default name.
void SessionStatus::OnSessionDescribed(SessionEventSource* sender, const SessionDescription& description) {
  int32_t kind = 0;
  std::string name(kDefaultDisplayName);
  if (sender) {
    const auto descriptor = sender->SourceDescriptor();
    kind = KindOfName(descriptor.KindText);
    name = descriptor.Peer.PeerField4;
  }
  SessionNotifier::Instance().AddOrUpdate(description, std::any(name), kind);
}

// The kind is worked out just as in OnSessionDescribed, so the removal addresses the kind the
// description was filed under.
void SessionStatus::OnSessionEnded(SessionEventSource* sender, const SessionDescription& description) {
  const int32_t kind = sender ? KindOfName(sender->SourceDescriptor().KindText) : 0;
  SessionNotifier::Instance().Remove(description, kind);
}

void SessionStatus::OnCurrentSessionChanged(const SessionKey& key) { SessionNotifier::Instance().SetCurrent(key); }

// Reports can clear bits but not set them again; the result is what all reports since the last
// reset have in common. The atomic AND needs no lock when several sessions report at once.
void SessionStatus::OnMaskReported(int32_t value) {
  Log().Trace(kCategory, "mask reported: {0}", value);
  maskA_.fetch_and(value);
}

void SessionStatus::OnMasksReported(int32_t first, int32_t second) {
  Log().Trace(kCategory, "masks reported: {0}, {1}", first, second);
  maskA_.fetch_and(first);
  maskB_.fetch_and(second);
}

// Serves both the first need and a renewal. The identity text is read at each call, so a renewal
// picks up a changed setting.
void SessionStatus::OnIdentityNeeded(SessionEventSource* sender) {
  if (!sender) return;
  sender->SetIdentity(foundation::Guid::Parse(controller_->IdentityText()));
}

void SessionStatus::OnConnectionLost() {
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    // Further loss reports are ignored until OnConnectionRestored clears the flag, so one outage
    // closes one session and gives one notice.
    if (busy_) return;
    busy_ = true;
  }
  extended_->RaiseChanged(0);
  // The empty name selects the first attached session of pairs A and B. The provider hears of the
  // loss after that session has been asked to close.
  CloseSession(kLostCode, std::string());
  if (auto* provider = Provider()) provider->NotifyLost(16);
}

void SessionStatus::OnConnectionRestored() {
  // Read once, so Resume and Refresh go to the same provider even if another is configured in
  // between.
  auto* provider = Provider();
  if (provider) provider->Resume();
  {
    foundation::ReentrantLockGuard guard(lock_, true);
    // Cleared after Resume, so a loss reported while the provider is still resuming is ignored.
    busy_ = false;
  }
  extended_->RaiseChanged(2);
  if (provider) provider->Refresh();
}

void SessionStatus::OnConnectionFailed(const std::any& source, const std::exception_ptr& error) {
  if (auto* provider = Provider()) provider->ConnectionFailed(source, error);
}

}  // namespace tarvex::server

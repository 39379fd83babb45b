/*
 * Adapts a netclient session manager to the SessionConnection interface: calls go down to the
 * manager, and the manager's events come up again as the connection's own. Create builds the
 * object and then subscribes one relay per followed event. The relays hold the connection weakly,
 * so subscribing does not keep it alive, and Detach or the destructor removes them. The mutex
 * covers the list of unsubscribers and the connect task; it is not held while calls go to the
 * manager.
 */
#include "messaging/server/session_manager_connection.h"

#include <any>
#include <exception>
#include <stdexcept>

#include "messaging/server/messaging_log.h"

namespace tarvex::messaging {
namespace {

constexpr foundation::LogCategory kCategory = foundation::log_category::kMessages;

// Gives the text of a value that holds a std::string or a C string; a null C string reads as empty
// text, and any other type or an empty value as none. The pointer form of any_cast is used because
// it answers null on a type mismatch instead of throwing.
std::optional<std::string> AnyText(const std::any& value) {
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  if (const auto* text = std::any_cast<const char*>(&value)) return std::string(*text ? *text : "");
  return std::nullopt;
}

}  // namespace

SessionManagerConnection::SessionManagerConnection(std::shared_ptr<netclient::SessionManager> manager)
    : log_(foundation::LogSource::For(MessagingLog::Component(), this)), manager_(std::move(manager)) {}

std::shared_ptr<SessionManagerConnection> SessionManagerConnection::Create(
    std::shared_ptr<netclient::SessionManager> manager) {
  if (!manager) throw std::invalid_argument("A session manager is required.");
  std::shared_ptr<SessionManagerConnection> connection(new SessionManagerConnection(std::move(manager)));
  // Has to wait until a shared_ptr owns the object: in the constructor weak_from_this would still
  // be empty, and no relay would ever run.
  connection->Subscribe();
  return connection;
}

std::shared_ptr<SessionManagerConnection> SessionManagerConnection::CreateOutgoing(
    bool sendParameterOnEstablish, bool endReleasesStreams, std::optional<foundation::Guid> connectionId) {
  std::optional<netclient::Guid> id;
  // The two layers have separate Guid types, so a given id is converted; without one the manager
  // is handed none.
  if (connectionId) id = connectionId->ToMemoryLayout();
  return Create(netclient::SessionManager::Create(false, nullptr, sendParameterOnEstablish, endReleasesStreams, id));
}

// By now the relays can no longer lock their weak pointer, but their subscriptions would stay
// behind in a manager that lives on.
SessionManagerConnection::~SessionManagerConnection() { Detach(); }

// Takes the list out under the lock and runs it after the lock is released, so the events' own
// locking never nests inside mutex_. A second call finds an empty list and does nothing.
void SessionManagerConnection::Detach() {
  std::vector<std::function<void()>> unsubscribers;
  {
    std::lock_guard lock(mutex_);
    unsubscribers.swap(unsubscribers_);
  }
  for (auto& unsubscribe : unsubscribers) unsubscribe();
}

void SessionManagerConnection::Subscribe() {
  std::weak_ptr<SessionManagerConnection> weak = weak_from_this();
  auto& m = *manager_;
  std::vector<std::function<void()>> unsubscribers;
  // Subscribes a relay that runs only while this connection lives, and keeps its removal.
  auto follow = [&](auto& event, auto relay) {
    auto token = event.Subscribe([weak, relay](netclient::SessionManager&, const auto&... args) {
      // The locked pointer keeps the connection alive while the relay runs, even if its last other
      // owner lets go meanwhile.
      if (auto self = weak.lock()) relay(*self, args...);
    });
    std::weak_ptr<netclient::SessionManager> manager = manager_;
    // The captured reference is to the manager's own event, not to a local of follow, so it stays
    // usable after follow returns for as long as the manager lives.
    unsubscribers.push_back([manager, &event, token] {
      // The event belongs to the session manager: touch it only while the manager lives.
      if (auto alive = manager.lock()) event.Unsubscribe(token);
    });
  };
  // This relay takes no event arguments, so DetachRequested is raised with a fixed 0.
  follow(m.Event24, [](SessionManagerConnection& c) { c.DetachRequested.Raise(0); });
  follow(m.Event07, [](SessionManagerConnection& c, const netclient::ConnectionClosedArgs& a) { c.Closed.Raise(a.Code); });
  follow(m.Event05, [](SessionManagerConnection& c, const netclient::ConnectionFailureArgs& a) { c.Failed.Raise(a.Error); });
  follow(m.Event01, [](SessionManagerConnection& c, const netclient::ConnectionStatusArgs& a) {
    c.StatusChanged.Raise(a.Status);
  });
  follow(m.Event06, [](SessionManagerConnection& c, const netclient::ConnectionFailureArgs& a) {
    c.Faulted.Raise(a.Error);
  });
  // The flag is saved before SessionReady is raised, so a handler that asks ParameterSent already
  // gets the value of this session.
  follow(m.Event04, [](SessionManagerConnection& c, const netclient::ConnectionReadyArgs&) {
    c.parameterSentAtReady_ = c.manager_->ParameterSent();
    c.SessionReady.Raise();
  });
  follow(m.Event02, [](SessionManagerConnection& c, const netclient::SessionNoticeArgs& a) {
    // The greeting is a typed 0x40 record too, on channel 0: its values are no permission.
    if (a.Channel != 0) c.ValueReceived.Raise(a.Value);
  });
  follow(m.Event08, [](SessionManagerConnection& c, const netclient::SessionSignalArgs&) { c.Notice.Raise(); });
  follow(m.Event11, [](SessionManagerConnection& c, const netclient::SessionSignalArgs&) { c.InboundOpened.Raise(); });
  follow(m.Event12, [](SessionManagerConnection& c, const netclient::Event22Record& r) { c.Lost.Raise(r.Value); });
  // The pair travels inside a std::any; a listener gets it back only by casting to exactly
  // netclient::SessionPairValue.
  follow(m.Event22, [](SessionManagerConnection& c, const netclient::SessionPairValue& pair) {
    c.ForwardA.Raise(std::any(pair));
  });
  follow(m.Event23, [](SessionManagerConnection& c, const netclient::SessionValue16& value) { c.ForwardB.Raise(value); });
  // Events can arrive from the first follow call on, before the list is stored. The relays do not
  // use the list, so only its hand-over needs the lock.
  std::lock_guard lock(mutex_);
  unsubscribers_ = std::move(unsubscribers);
}

// Gives a copy taken under the lock; before Connect has stored a task it is a default-constructed
// one.
foundation::SharedTask<void> SessionManagerConnection::ConnectTask() const {
  std::lock_guard lock(mutex_);
  return connectTask_;
}

std::shared_ptr<foundation::ByteStream> SessionManagerConnection::InboundReader() { return manager_->InboundReader(); }
std::shared_ptr<foundation::ByteStream> SessionManagerConnection::OutboundWriter() {
  return manager_->OutboundWriter();
}
int32_t SessionManagerConnection::AttachValue() const { return manager_->AttachValue(); }
// The value saved at the last ready counts as well as the manager's present one, so the answer
// stays true after the manager clears its flag at the end of a session. The next ready overwrites
// the saved value.
bool SessionManagerConnection::ParameterSent() const {
  return parameterSentAtReady_.load() || manager_->ParameterSent();
}
bool SessionManagerConnection::IsEstablished() const {
  return manager_->CurrentState() == netclient::SessionManager::kEstablished;
}

std::string SessionManagerConnection::DescriptorText() const {
  // The descriptor is fetched once, so all three parts of the text come from the same one. An
  // address that holds no text is shown as "?".
  const auto descriptor = manager_->Descriptor();
  if (!descriptor) return "(no descriptor)";
  return AnyText(descriptor->Address).value_or("?") + " " + descriptor->Scheme + " " + descriptor->RoleName;
}

std::optional<std::string> SessionManagerConnection::SecondaryName() const {
  const auto descriptor = manager_->Descriptor();
  // An empty name counts as none, so a caller that gets a value has a name with text in it.
  if (!descriptor || descriptor->SecondaryName.empty()) return std::nullopt;
  return descriptor->SecondaryName;
}

void SessionManagerConnection::StartData() {
  // False when the data already started (a second ready of the same session) or the session has ended.
  if (!manager_->StartData()) log_.Trace(kCategory, "session data not started");
}

void SessionManagerConnection::Close(int32_t cause) {
  // The message server has recorded the cause as its own end cause before it asks for the close; the
  // session manager's close takes no code.
  lastCloseCause_ = cause;
  log_.Trace(kCategory, "closing the session with {0:X8}", cause);
  manager_->Close(true);
}

void SessionManagerConnection::Release(int32_t value) { manager_->Release(value); }

// Does nothing while the manager has no descriptor.
void SessionManagerConnection::Reset() {
  // The session manager clears its per-session flags when a session ends; what a reconnect still needs is
  // a fresh outbound ring and writer in place of the completed ones (an unfinished ring stays).
  if (manager_->Descriptor()) manager_->EnsureOutbound();
}

void SessionManagerConnection::ReleaseInbound() { manager_->ReleaseInbound(); }
void SessionManagerConnection::CompleteOutbound() { manager_->CompleteOutbound(); }

// Belongs before Connect. An empty request text or connection setting leaves what the manager has,
// while the flag and both protocol options are handed over even when empty.
void SessionManagerConnection::ApplySettings(const SessionConnectionSettings& settings) {
  manager_->SetTransportFlag(settings.TransportFlag);
  manager_->SetProtocolOptionA(settings.ProtocolOptionA);
  if (!settings.RequestText.empty()) manager_->SetConnectionContext(settings.RequestText);
  manager_->SetProtocolOptionB(settings.ProtocolOptionB);
  if (settings.ConnectionSetting.has_value()) manager_->SetAttachedObject(settings.ConnectionSetting);
}

// Returns 0 once the manager has handed back its task, whatever becomes of the attempt; the
// outcome is found through ConnectTask. A further call replaces the stored task.
int32_t SessionManagerConnection::Connect(const SessionConnectRequest& r) {
  // The empty text after the address is the session's secondary name.
  auto task = manager_->Connect(r.Scheme, r.Port, r.RoleName, r.Address, std::string(), r.GreetingCode,
                                r.GreetingText, r.Account, r.Secret, r.LocalChannel, r.RemoteChannel,
                                r.ChannelParameter, std::nullopt);
  // Locked only after the manager's Connect has returned, so an event handler that runs during
  // that call can use ConnectTask or Detach without a deadlock. Until the store below, ConnectTask
  // still gives the earlier task.
  std::lock_guard lock(mutex_);
  connectTask_ = std::move(task);
  return 0;
}

}  // namespace tarvex::messaging

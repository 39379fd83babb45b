/*
 * Runs outbound attempts and accepted inbound connections side by side, each as a connector kept
 * in pending_ under its id until its first report. An outbound call is posted to the task pool,
 * tracked, then connected. An inbound one travels from a listener's accept loop through a queue
 * and a dispatch loop to HandleRequestAsync, which attaches it as a new connector. Whichever
 * report takes the connector out of pending_ decides the outcome, and later ones are dropped. The
 * mutex covers the maps and settings; providers, listener calls and the controller's own events
 * run after it is released, so handlers can call back in.
 */
#include "netclient/connection/connector_controller.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include "foundation/common/task_pool.h"
#include "foundation/config/guid.h"
#include "foundation/logging/log_level.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/connection/accept_retry.h"
#include "netclient/connection/connection_kinds.h"
#include "netclient/connection/error_text.h"
#include "netclient/connection/instance_slot.h"
#include "netclient/connection/role_names.h"
#include "netclient/errors/net_client_exception.h"
#include "netclient/errors/net_client_log.h"
#include "netclient/errors/net_client_strings.h"
#include "transport/common/accepted_connection.h"

namespace tarvex::netclient {
namespace {

namespace category = foundation::log_category;
constexpr auto kController = category::kConnection;
// The options placeholder's value: the interface this host offers.
constexpr std::string_view kOptionsValue = "tarvex-host";

using Slot = InstanceSlot<ConnectorController>;

// Ids are kept in memory layout inside the controller and the connectors. Code that hands one out
// as text converts it with FromMemoryLayout first, so the text from Connect matches the one in the
// events.
Guid NewId() { return foundation::Guid::NewRandom().ToMemoryLayout(); }

// The source of one listener: the queue its accept loop feeds and the dispatch loop drains.
class ListenerSource final : public ConnectorRequestSource {
 public:
  ConnectorRequestQueue& Queue() override { return queue_; }
  void Complete() override { queue_.Complete(); }

 private:
  ConnectorRequestQueue queue_;
};

}  // namespace

// A null session is dropped here, so role handlers can use the pointer without a check.
void ConnectorNotifier::Notify(const std::string& sender, const std::shared_ptr<SessionManager>& value) {
  if (value) Event01.Raise(sender, value);
}

ConnectorController::ConnectorController() : log_(foundation::LogSource::For(NetClientLog::Component(), this)) {}

ConnectorController::~ConnectorController() = default;

// The object must be owned by a shared_ptr: Connect, Attach and StartListener use
// shared_from_this, which throws std::bad_weak_ptr otherwise.
std::shared_ptr<ConnectorController> ConnectorController::Create() {
  return std::shared_ptr<ConnectorController>(new ConnectorController());
}

std::shared_ptr<ConnectorController> ConnectorController::InstancePtr() {
  std::lock_guard lock(Slot::Get().mutex);
  auto& slot = Slot::Get().instance;
  // Made while the slot's lock is held, so two threads asking first at the same moment get the
  // same controller.
  if (!slot) slot = Create();
  return slot;
}

// The temporary pointer ends with this call. The reference stays valid while the slot or another
// owner holds the controller, so code that may run across ReleaseInstance should keep
// InstancePtr() instead.
ConnectorController& ConnectorController::Instance() { return *InstancePtr(); }

// Drops the slot's share. Posted work that captured the controller keeps it alive until it
// finishes, while the next InstancePtr call makes a new one.
void ConnectorController::ReleaseInstance() {
  std::lock_guard lock(Slot::Get().mutex);
  Slot::Get().instance.reset();
}

// A null provider is accepted and logged as -1; from then on TakeAuthenticator and
// TakeAcceptOptions answer null.
void ConnectorController::SetAuthenticatorProvider(std::shared_ptr<AuthenticatorProvider> provider) {
  log_.Trace(kController, "authenticator provider {0}", provider ? provider->Kind() : -1);
  std::lock_guard lock(mutex_);
  authenticatorProvider_ = std::move(provider);
}

void ConnectorController::SetRequestTemplate(std::string text) {
  std::lock_guard lock(mutex_);
  // Logged before the move below, which may leave text empty.
  log_.Trace(kController, "request template {0}", text);
  request_.SetTemplate(std::move(text));
}

ConnectorRequest ConnectorController::GetRequest() const {
  std::lock_guard lock(mutex_);
  return request_;
}

// Changes the shared request, so the value appears in later copies from RequestFor, unless that
// call sets the same name itself.
void ConnectorController::SetRequestValue(std::string_view name, std::string value) {
  std::lock_guard lock(mutex_);
  request_.SetValue(name, std::move(value));
}

void ConnectorController::UseTransportTable(const KeyedActionTable& table) {
  std::lock_guard lock(mutex_);
  // Stores the address and takes no ownership: the table must outlive its use by CreateListener.
  // Until this is called, the process-wide table serves.
  table_ = &table;
}

// Copies the pointer under the lock and calls Create after releasing it, so the provider's code
// does not run while mutex_ is held. A provider replaced meanwhile stays alive through the copy.
std::shared_ptr<ChannelHandler> ConnectorController::TakeAuthenticator() const {
  std::shared_ptr<AuthenticatorProvider> provider;
  {
    std::lock_guard lock(mutex_);
    provider = authenticatorProvider_;
  }
  return provider ? provider->Create() : nullptr;
}

// Works as TakeAuthenticator does, but makes the options that StartInbound sets on an accepted
// connection's connector.
std::shared_ptr<ConnectionOptions> ConnectorController::TakeAcceptOptions() const {
  std::shared_ptr<AuthenticatorProvider> provider;
  {
    std::lock_guard lock(mutex_);
    provider = authenticatorProvider_;
  }
  return provider ? provider->CreateAcceptOptions() : nullptr;
}

// Fills a copy, so concurrent attempts do not overwrite each other's values. Without a port, the
// copy keeps whatever port value the shared request holds. It takes mutex_ itself, which is why
// RequestText leaves its own locked block before calling it.
ConnectorRequest ConnectorController::RequestFor(std::string_view scheme, std::optional<int32_t> port) const {
  std::lock_guard lock(mutex_);
  ConnectorRequest copy(request_);
  copy.SetValue(ConnectorRequestTexts::kScheme, std::string(scheme));
  copy.SetValue(ConnectorRequestTexts::kOptions, std::string(kOptionsValue));
  if (port) copy.SetValue(ConnectorRequestTexts::kPort, std::to_string(*port));
  return copy;
}

// Names the port of this host's listener of the same kind, not the port being connected to. With a
// listener on 5000 and a connect to 6000, the text carries 5000.
std::string ConnectorController::RequestText(std::string_view scheme, std::string_view extra) const {
  const int32_t kind = ConnectionKinds::Parse(scheme);
  std::optional<int32_t> listenerPort;
  {
    std::lock_guard lock(mutex_);
    auto entry = listeners_.find(kind);
    if (entry != listeners_.end()) listenerPort = entry->second.Listener->Port();
  }
  ConnectorRequest request = RequestFor(scheme, listenerPort);
  if (!extra.empty()) request.SetValue(ConnectorRequestTexts::kExtra, std::string(extra));
  return request.ToString();
}

// ---- Outbound ----

std::string ConnectorController::Connect(std::string scheme, int32_t port, std::string roleName, std::string address,
                                         std::string secondaryName, std::string postConnectText,
                                         uint8_t localChannel, uint8_t remoteChannel, int32_t channelParameter,
                                         std::shared_ptr<ConnectionOptions> channelContext,
                                         std::optional<transport::ConnectOptions> options, bool flagB, bool flagC,
                                         std::optional<Guid> identifier, std::string extra) {
  log_.Trace(kController, "connect {0} {1} role {2} address {3} secondary {4} channels {5} {6} parameter {7} "
             "flags {8} {9} id {10} extra {11}", scheme, port, roleName, address, secondaryName, localChannel,
             remoteChannel, channelParameter, flagB, flagC, FormatGuid(identifier.value_or(Guid{})), extra);
  // Made before the work is posted so that it can be returned at once. PendingCount does not
  // include the attempt until Start has tracked it.
  const Guid id = NewId();
  // post does not run the work inside this call, so Connect returns without waiting for the
  // attempt. The pool may still run it and raise its event before the caller has stored the
  // returned id. Capturing self keeps the controller alive until then.
  asio::post(foundation::TaskPool::Executor(),
             [self = shared_from_this(), id, scheme = std::move(scheme), port, roleName = std::move(roleName),
              address = std::move(address), secondaryName = std::move(secondaryName),
              postConnectText = std::move(postConnectText), localChannel, remoteChannel, channelParameter,
              channelContext = std::move(channelContext), options = std::move(options), flagB, flagC, identifier,
              extra = std::move(extra)]() mutable {
               self->Start(id, std::move(scheme), port, std::move(roleName), std::move(address),
                           std::move(secondaryName), std::move(postConnectText), localChannel, remoteChannel,
                           channelParameter, std::move(channelContext), std::move(options), flagB, flagC,
                           identifier, std::move(extra));
             });
  return foundation::Guid::FromMemoryLayout(id).ToString();
}

void ConnectorController::Start(Guid id, std::string scheme, int32_t port, std::string roleName,
                                std::string address, std::string secondaryName, std::string postConnectText,
                                uint8_t localChannel, uint8_t remoteChannel, int32_t channelParameter,
                                std::shared_ptr<ConnectionOptions> channelContext,
                                std::optional<transport::ConnectOptions> options, bool flagB, bool flagC,
                                std::optional<Guid> identifier, std::string extra) {
  log_.Trace(kController, "start {0}: {1} {2} {3}", FormatGuid(id), address, scheme, port);
  std::shared_ptr<OutboundConnector> connector;
  try {
    // An unknown scheme fails here, inside the attempt.
    connector = OutboundConnector::Create(id, TakeAuthenticator(), RequestText(scheme, extra));
  } catch (...) {
    // The connector is not in pending_ yet, so OnConnectorFailed would find nothing and drop the
    // failure. Event03 is therefore raised directly.
    const auto error = std::current_exception();
    log_.InfoCategory(kController, "attempt {0} failed before it started: {1}", FormatGuid(id), ErrorText(error));
    if (Event03.HasSubscribers()) Event03.Raise(foundation::Guid::FromMemoryLayout(id).ToString(), error);
    return;
  }
  // Must come before Connect: a connector that reports while connecting needs its entry in
  // pending_ and its handlers in place.
  Track(connector);
  try {
    (void)connector->Connect(std::move(scheme), port, std::move(roleName), std::move(address),
                             std::move(secondaryName), std::move(postConnectText), localChannel, remoteChannel,
                             channelParameter, std::move(channelContext), std::move(options), flagB, flagC,
                             identifier);
  } catch (...) {
    // A failure the session raised synchronously (a missing host, a kind without a transport): the attempt
    // still ends with exactly one report, and nothing of it stays open.
    if (auto session = connector->Session()) session->Close(true);
    // If closing the session has already made the connector report, its entry is gone and this
    // call raises nothing more.
    OnConnectorFailed(id, std::current_exception());
  }
}

// ---- Inbound ----

void ConnectorController::Attach(std::shared_ptr<transport::ListeningTransport> listener,
                                 std::shared_ptr<transport::Transport> transport,
                                 transport::TransportEndpoint acceptArgument) {
  // Setting up the connector happens in a separate pool task, so the dispatch loop can go on to
  // the next accepted connection.
  asio::post(foundation::TaskPool::Executor(), [self = shared_from_this(), listener = std::move(listener),
                                                transport = std::move(transport),
                                                acceptArgument = std::move(acceptArgument)]() mutable {
    self->StartInbound(std::move(listener), std::move(transport), std::move(acceptArgument));
  });
}

void ConnectorController::StartInbound(std::shared_ptr<transport::ListeningTransport> listener,
                                       std::shared_ptr<transport::Transport> transport,
                                       transport::TransportEndpoint acceptArgument) {
  log_.Trace(kController, "inbound from {0}:{1}", acceptArgument.Address.Host, acceptArgument.Address.Port);
  const Guid id = NewId();
  std::shared_ptr<InboundConnector> connector;
  try {
    // The listener may be null, for example when it was stopped after the accept. The kind then
    // comes from the peer endpoint, and no listener port is put in the request.
    const int32_t kind = listener ? listener->Kind() : acceptArgument.Kind;
    ConnectorRequest request =
        RequestFor(ConnectionKinds::NameOf(kind), listener ? std::optional<int32_t>(listener->Port()) : std::nullopt);
    connector = InboundConnector::Create(id, listener, transport, acceptArgument, TakeAuthenticator(),
                                         request.ToString());
    // Set before Connect, so the options are in place when the session starts.
    connector->SetChannelContext(TakeAcceptOptions());
    Track(connector);
    (void)connector->Connect();
  } catch (...) {
    // A connector that exists may not be tracked yet, for example when making the accept options
    // threw. OnConnectorFailed then finds no entry and returns early, and the transport is closed
    // below in either case.
    if (connector) {
      if (auto session = connector->Session()) session->Close(true);
      OnConnectorFailed(id, std::current_exception());
    } else {
      log_.InfoCategory(kController, "inbound attempt {0} failed: {1}", FormatGuid(id),
                        ErrorText(std::current_exception()));
    }
    // The transport was given to Create without std::move so that it is still in hand here,
    // including when Create itself threw.
    if (transport) transport->Close(true);
  }
}

asio::awaitable<void> ConnectorController::HandleRequestAsync(ConnectorRequestQueue&, std::any first,
                                                              std::string text) {
  log_.Trace(kController, "accepted {0}", text);
  // The pointer form of any_cast answers null for another type instead of throwing, so a foreign
  // item is skipped and the dispatch loop does not see an exception.
  auto* accepted = std::any_cast<transport::AcceptedConnection>(&first);
  if (!accepted || !accepted->Connection) co_return;
  std::shared_ptr<transport::ListeningTransport> listener;
  {
    std::lock_guard lock(mutex_);
    // Looks for the current listener of the peer's kind. It stays null when that listener has
    // gone, which StartInbound accepts.
    for (const auto& [kind, entry] : listeners_) {
      if (kind == accepted->Peer.Kind) listener = entry.Listener;
    }
  }
  Attach(listener, accepted->Connection, accepted->Peer);
}

// ---- Reports ----

void ConnectorController::Track(const std::shared_ptr<ServerConnector>& connector) {
  {
    std::lock_guard lock(mutex_);
    pending_[connector->Id()] = connector;
  }
  // The handlers hold a weak pointer because the controller owns the connector through pending_; a
  // shared one would form a cycle. A report that comes after the controller has gone is ignored.
  std::weak_ptr<ConnectorController> weak = weak_from_this();
  connector->Event01.Subscribe([weak](const Guid& id, const std::shared_ptr<SessionManager>& session) {
    if (auto self = weak.lock()) self->OnConnectorReady(id, session);
  });
  connector->Event02.Subscribe([weak](const Guid& id, const std::exception_ptr& error) {
    if (auto self = weak.lock()) self->OnConnectorFailed(id, error);
  });
}

// Finds and removes under one lock, so of several competing reports for an id just one gets the
// connector. The others get null and must stop there. The returned pointer also keeps the
// connector alive while its caller raises events.
std::shared_ptr<ServerConnector> ConnectorController::TakePending(const Guid& id) {
  std::lock_guard lock(mutex_);
  auto entry = pending_.find(id);
  if (entry == pending_.end()) return nullptr;
  auto connector = std::move(entry->second);
  pending_.erase(entry);
  return connector;
}

void ConnectorController::OnConnectorReady(const Guid& id, const std::shared_ptr<SessionManager>& session) {
  log_.Trace(kController, "ready {0}: peer role {1}", FormatGuid(id), session ? session->PeerRoleName() : "");
  auto connector = TakePending(id);
  if (!connector) return;
  if (session) NotifyReady(foundation::Guid::FromMemoryLayout(id).ToString(), session);
}

// Tells the notifier of the peer's role first, then the general Event01. A role without a notifier
// still reaches Event01. The notifier is copied out under the lock so that its handlers run
// without it and survive a concurrent UnregisterRole.
void ConnectorController::NotifyReady(const std::string& idText, const std::shared_ptr<SessionManager>& session) {
  std::shared_ptr<ConnectorNotifier> notifier;
  {
    std::lock_guard lock(mutex_);
    auto entry = roles_.find(session->PeerRoleName());
    if (entry != roles_.end()) notifier = entry->second;
  }
  if (notifier) notifier->Notify(idText, session);
  Event01.Raise(idText, session);
}

void ConnectorController::OnConnectorFailed(const Guid& id, const std::exception_ptr& error) {
  const std::string idText = foundation::Guid::FromMemoryLayout(id).ToString();
  log_.Trace(kController, "failed {0}: {1}", idText, ErrorText(error));
  // A repeated or late report ends here, which keeps an outbound attempt to a single Event03.
  auto connector = TakePending(id);
  if (!connector) return;
  // Tells the two directions apart by the connector's type. An outbound failure goes on to
  // Event03, since the caller of Connect knows its id.
  if (auto inbound = std::dynamic_pointer_cast<InboundConnector>(connector)) {
    // No caller holds an inbound attempt's id: log it, and close what it accepted.
    log_.InfoCategory(kController, "inbound attempt {0} failed: {1}", idText, ErrorText(error));
    if (auto session = inbound->Session()) session->Close(true);
    if (auto transport = inbound->Transport()) transport->Close(true);
    return;
  }
  log_.Trace(kController, "reporting failure of {0}", idText);
  Event03.Raise(idText, error);
}

// Counts tracked attempts of both directions that have not reported, not those still waiting in
// the task pool.
size_t ConnectorController::PendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

// ---- Listeners ----

std::shared_ptr<transport::ListeningTransport> ConnectorController::CreateListener(int32_t kind) {
  const KeyedActionTable* table;
  {
    std::lock_guard lock(mutex_);
    table = table_;
  }
  // Invoked after the lock is released, as the table's action is outside code. A kind for which it
  // makes no listener becomes an exception, so callers get a non-null pointer.
  auto listener = (table ? *table : KeyedActionTable::Instance()).InvokeSecondary(kind);
  if (!listener) throw NetClientException(std::string(NetClientStrings::Text12()), true);
  return listener;
}

// Answers the port in use, which for a kind already listening is the existing one: asking for 6000
// while the kind listens on 5000 returns 5000.
int32_t ConnectorController::StartListener(int32_t kind, int32_t port) {
  log_.Trace(kController, "start listener {0} on {1}", kind, port);
  {
    std::lock_guard lock(mutex_);
    auto entry = listeners_.find(kind);
    if (entry != listeners_.end()) {
      // The working listener stays: listening again would change nothing, and a failure must not remove it.
      const int32_t current = entry->second.Listener->Port();
      log_.Trace(kController, "listener {0} already on {1}", kind, current);
      return current;
    }
  }
  ListenerEntry entry{kind, CreateListener(kind), std::make_shared<ListenerSource>()};
  {
    std::lock_guard lock(mutex_);
    // Checked again because the lock was released while the listener was created, and another
    // thread may have added one for this kind. That one wins, and the listener made here is
    // dropped before it has listened.
    if (listeners_.count(kind)) return listeners_[kind].Listener->Port();
    // Takes the kind's place before Listen, so a second call for the same kind does not try to
    // bind as well.
    listeners_[kind] = entry;
  }
  int32_t bound;
  try {
    bound = entry.Listener->Listen(port);
    // The loop receives its own copy of the entry, which keeps the listener and the queue alive
    // after the map entry is erased, and a weak pointer, so that accepting does not keep the
    // controller alive.
    asio::co_spawn(foundation::TaskPool::Executor(), AcceptLoop(weak_from_this(), entry), asio::detached);
    auto loop = std::make_shared<ConnectorDispatchLoop>(entry.Source, shared_from_this());
    // co_spawn keeps the lambda until its coroutine ends, and the captured pointer keeps the loop
    // object alive for the same time.
    asio::co_spawn(
        foundation::TaskPool::Executor(), [loop]() -> asio::awaitable<void> { co_await loop->Run(); },
        asio::detached);
  } catch (...) {
    log_.InfoCategory(kController, "listener {0} failed on {1}", kind, port);
    {
      // Removed before Stop, so an accept loop that has already started finds no entry in
      // OnListenerFailed and does not raise Event03 on top of the exception thrown to the caller.
      std::lock_guard lock(mutex_);
      listeners_.erase(kind);
    }
    entry.Listener->Stop();
    // Ends the queue, so a dispatch loop that was already spawned has nothing more to wait for.
    entry.Source->Complete();
    throw;
  }
  return bound;
}

// Does nothing for a kind without a listener. Connections already accepted are not closed here.
void ConnectorController::StopListener(int32_t kind) {
  log_.Trace(kController, "stop listener {0}", kind);
  ListenerEntry entry;
  {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(kind);
    if (found == listeners_.end()) return;
    entry = found->second;
    // Erased before Stop, so a fault seen by the accept loop during the stop is not reported as a
    // listener failure.
    listeners_.erase(found);
  }
  entry.Listener->Stop();
  entry.Source->Complete();
}

// 0 means there is no listener of this kind.
int32_t ConnectorController::GetListenerPort(int32_t kind) const {
  std::lock_guard lock(mutex_);
  auto entry = listeners_.find(kind);
  return entry == listeners_.end() ? 0 : entry->second.Listener->Port();
}

// On false the caller's entry is left unchanged. On true it is a copy that shares the listener and
// its source, so it stays usable after the kind is stopped.
bool ConnectorController::TryGetListener(int32_t kind, ListenerEntry& entry) const {
  std::lock_guard lock(mutex_);
  auto found = listeners_.find(kind);
  if (found == listeners_.end()) return false;
  entry = found->second;
  return true;
}

// Takes the place of an attempt id in Event03: kind 3 gives "listener 3", which a subscriber can
// tell from a Guid text.
std::string ConnectorController::ListenerFailureId(int32_t kind) { return "listener " + std::to_string(kind); }

asio::awaitable<void> ConnectorController::AcceptLoop(std::weak_ptr<ConnectorController> weak, ListenerEntry entry) {
  // Refers to the coroutine's own copy of the entry, which lives in its frame across the waits. A
  // by-reference parameter could dangle after the first suspension.
  const auto& listener = entry.Listener;
  AcceptBackoff backoff;
  std::exception_ptr fatal;
  while (listener->IsListening()) {
    std::exception_ptr error;
    try {
      auto accepted = co_await listener->AcceptAsync();
      // A successful accept ends a run of failures, so the next failure starts again from the
      // first pause.
      backoff.Reset();
      if (!accepted) continue;
      // Built before the line below moves the accepted connection away.
      const std::string text = accepted->Peer.Address.Host + ":" + std::to_string(accepted->Peer.Address.Port);
      // False means the queue takes no more items, so accepting further connections would be
      // pointless and the loop ends.
      if (!entry.Source->Queue().Enqueue(ConnectorDispatchRequest{std::move(*accepted), text})) break;
      continue;
    } catch (...) {
      // Only stored here, because C++ does not allow co_await inside a catch block and the retry
      // pause below needs one.
      error = std::current_exception();
    }
    // A stopped listener fails its pending accept: that is the end, not a fault.
    if (!listener->IsListening()) break;
    if (!IsTransientAcceptError(error)) {
      fatal = error;
      break;
    }
    // Out of descriptors or buffers for a moment: the clients wait in the kernel's queue meanwhile.
    const auto pause = backoff.Next();
    // Locked just for the log line and released before the wait, so the pause does not prolong the
    // controller's life. The retry goes on even without a controller, as long as the listener is
    // listening.
    if (auto self = weak.lock()) {
      self->log_.InfoCategory(kController, "accept on listener {0} failed, retrying in {1} ms: {2}", entry.Kind,
                              pause.count(), ErrorText(error));
    }
    // as_tuple delivers a timer error as a value, so a cancelled wait does not throw out of the
    // loop; the while condition then decides whether to go on.
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  if (fatal) {
    if (auto self = weak.lock()) self->OnListenerFailed(entry, fatal);
  }
  // Reached from each break as well as from the loop's normal end, so the dispatch loop is
  // released whatever ended the accepting.
  entry.Source->Complete();
}

void ConnectorController::OnListenerFailed(const ListenerEntry& entry, const std::exception_ptr& error) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    auto found = listeners_.find(entry.Kind);
    // Only the failed listener itself: a newer one of the same kind stays.
    if (found != listeners_.end() && found->second.Listener == entry.Listener) {
      listeners_.erase(found);
      removed = true;
    }
  }
  // Without a removal the listener was stopped on purpose or already replaced, and there is no
  // failure to report.
  if (!removed) return;
  log_.Warning(kController, "listener {0} on port {1} stopped accepting: {2}", entry.Kind, entry.Listener->Port(),
               ErrorText(error));
  entry.Listener->Stop();
  // Raised after the entry is gone and the lock released, so a handler may call StartListener for
  // the same kind right away.
  Event03.Raise(ListenerFailureId(entry.Kind), error);
}

// ---- Roles ----

void ConnectorController::RegisterRole(const std::string& role) {
  log_.Trace(kController, "register role {0}", role);
  std::lock_guard lock(mutex_);
  // Keeps the existing notifier and its subscribers; replacing it would silently disconnect them.
  if (roles_.count(role)) {
    log_.Trace(kController, "role {0} already registered", role);
    return;
  }
  roles_[role] = std::make_shared<ConnectorNotifier>(role);
  for (const auto& related : RoleNames::RelatedOf(role)) {
    // Related roles get notifiers of their own, so a peer that comes up under a related name is
    // found by NotifyReady's exact lookup. One that is already there is kept.
    if (!roles_.count(related)) roles_[related] = std::make_shared<ConnectorNotifier>(related);
  }
}

// Also removes the related roles, including one that was registered by a call of its own. Their
// subscribers go with the notifiers, though a report that has already copied its notifier is still
// delivered.
void ConnectorController::UnregisterRole(const std::string& role) {
  log_.Trace(kController, "unregister role {0}", role);
  std::lock_guard lock(mutex_);
  roles_.erase(role);
  for (const auto& related : RoleNames::RelatedOf(role)) roles_.erase(related);
}

// The role must be registered first; otherwise the answer is false and nothing is subscribed. The
// handler is added to the role and to its registered related roles, while NotifyReady picks one
// notifier per session by the peer's role name.
bool ConnectorController::SubscribeRole(
    const std::string& role, std::function<void(const std::string&, const std::shared_ptr<SessionManager>&)> handler) {
  log_.Trace(kController, "subscribe role {0}", role);
  std::lock_guard lock(mutex_);
  auto entry = roles_.find(role);
  if (entry == roles_.end()) return false;
  entry->second->Event01.Subscribe(handler);
  for (const auto& related : RoleNames::RelatedOf(role)) {
    auto other = roles_.find(related);
    if (other != roles_.end()) other->second->Event01.Subscribe(handler);
  }
  return true;
}

// Also true for a role that was added as a related one of another.
bool ConnectorController::IsRoleRegistered(std::string_view role) const {
  std::lock_guard lock(mutex_);
  return roles_.find(role) != roles_.end();
}

// Lets code outside the controller raise this event; the controller's own connection flow does not
// use it.
void ConnectorController::RaiseEvent02(const std::any& a, const std::any& b) {
  if (Event02.HasSubscribers()) Event02.Raise(a, b);
}

}  // namespace tarvex::netclient

/*
 * Turns connection attempts into running connections. Connect passes an attempt to the controller
 * and records its kind, address and name under the returned id; the controller later reports a
 * session or a failure for that id, and the record is removed. A session becomes a request for the
 * handler registered for its kind or, without one, for a connection that the service creates,
 * holds and starts itself. mutex_ guards the maps and settings and is released before handlers,
 * event subscribers or connection closes run.
 */
#include "netclient/connection/connection_service.h"

#include <cstdlib>

#include "foundation/logging/log_level.h"
#include "netclient/connection/certificate_record.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/error_text.h"
#include "netclient/connection/instance_slot.h"
#include "netclient/connection/protocol_information.h"
#include "netclient/connection/session_manager.h"
#include "netclient/errors/net_client_log.h"

namespace tarvex::netclient {
namespace {

constexpr auto kService = foundation::log_category::kConnection;
// What a handler that threw answers for its request.
constexpr int32_t kHandlerFailed = static_cast<int32_t>(0x80004005u);

using Slot = InstanceSlot<ConnectionService>;

// Guarded by the slot's mutex.
ConnectionFactory::OwnerFactory& ProcessOwnerFactory() {
  // Kept apart from the service so that a factory set before the first InstancePtr, or before a
  // release and a new creation, still reaches the instance made later.
  static ConnectionFactory::OwnerFactory factory;
  return factory;
}

}  // namespace

// ---- RequestBinder ----

void RequestBinder::Bind(std::any first, std::any controller, std::any extended) {
  std::lock_guard lock(mutex_);
  first_ = std::move(first);
  controller_ = std::move(controller);
  extended_ = std::move(extended);
}
std::any RequestBinder::First() const {
  std::lock_guard lock(mutex_);
  return first_;
}
std::any RequestBinder::Controller() const {
  std::lock_guard lock(mutex_);
  return controller_;
}
std::any RequestBinder::Extended() const {
  std::lock_guard lock(mutex_);
  return extended_;
}

// ---- ConnectionService ----

std::shared_ptr<ConnectionService> ConnectionService::InstancePtr() {
  std::lock_guard lock(Slot::Get().mutex);
  auto& slot = Slot::Get().instance;
  if (!slot) {
    slot = Create(ConnectorController::InstancePtr());
    slot->processWide_ = true;
    if (ProcessOwnerFactory()) slot->factory_.SetOwnerFactory(ProcessOwnerFactory());
  }
  return slot;
}

void ConnectionService::SetProcessOwnerFactory(ConnectionFactory::OwnerFactory factory) {
  std::lock_guard lock(Slot::Get().mutex);
  // Stored as a copy, because the same factory is then moved into the instance that already
  // exists.
  ProcessOwnerFactory() = factory;
  if (auto& slot = Slot::Get().instance) slot->factory_.SetOwnerFactory(std::move(factory));
}

ConnectionService& ConnectionService::Instance() { return *InstancePtr(); }

void ConnectionService::ReleaseInstance() {
  // Declared outside the locked block: if this is the last reference, the destructor and the
  // connection closes it makes run after the slot's mutex is released.
  std::shared_ptr<ConnectionService> released;
  {
    std::lock_guard lock(Slot::Get().mutex);
    released.swap(Slot::Get().instance);
  }
}

void ConnectionService::CloseOwnAtExit() {
  std::shared_ptr<ConnectionService> service;
  {
    std::lock_guard lock(Slot::Get().mutex);
    // Copied, not swapped out: the slot keeps its instance, and this reference keeps the service
    // alive while its connections close.
    service = Slot::Get().instance;
  }
  if (service) service->CloseOwn();
}

std::shared_ptr<ConnectionService> ConnectionService::Create(std::shared_ptr<ConnectorController> controller) {
  std::shared_ptr<ConnectionService> service(new ConnectionService(std::move(controller)));
  // Subscribing needs weak_from_this, which is empty until a shared_ptr owns the object, so it
  // cannot move into the constructor. The controller must not be null here.
  service->Subscribe();
  return service;
}

ConnectionService::ConnectionService(std::shared_ptr<ConnectorController> controller)
    : log_(foundation::LogSource::For(NetClientLog::Component(), this)), controller_(std::move(controller)) {}

ConnectionService::~ConnectionService() {
  if (controller_) {
    controller_->Event01.Unsubscribe(upToken_);
    controller_->Event03.Unsubscribe(failedToken_);
  }
  CloseOwn();
}

void ConnectionService::CloseOwn() {
  std::map<Guid, std::shared_ptr<Connection>> own;
  {
    std::lock_guard lock(mutex_);
    // Emptying the map first lets Close run without mutex_, which DropOwn takes when Closed is
    // raised. It also makes a second call harmless: the destructor finds nothing left after an
    // exit step has run.
    own.swap(own_);
  }
  for (auto& [id, connection] : own) connection->Close(0);
}

void ConnectionService::Subscribe() {
  // A weak reference keeps the subscriptions from holding the service alive; an event that arrives
  // during destruction fails to lock and is dropped.
  std::weak_ptr<ConnectionService> weak = weak_from_this();
  upToken_ = controller_->Event01.Subscribe([weak](const std::string& id, const std::shared_ptr<SessionManager>& s) {
    if (auto self = weak.lock()) self->OnSessionUp(id, s);
  });
  failedToken_ = controller_->Event03.Subscribe([weak](const std::string& id, const std::exception_ptr& error) {
    if (auto self = weak.lock()) self->OnAttemptFailed(id, error);
  });
}

std::string ConnectionService::Connect(std::string host, int32_t port, std::string profileTag, std::string address,
                                       std::string name, std::string postConnectText, uint8_t localChannel,
                                       uint8_t remoteChannel, uint16_t channelParameter,
                                       std::shared_ptr<ConnectionOptions> facade,
                                       std::optional<foundation::ValueRecord> record, bool flagB, bool flagC,
                                       std::optional<Guid> identity, std::string identityNumber) {
  std::optional<transport::ConnectOptions> options;
  // Options stay unset when the record yields no certificate.
  if (auto certificate = CertificateRecord::ToOptions(record)) {
    options.emplace();
    options->Certificate = std::move(certificate);
  }
  // Copied before the strings are moved into the controller's call; the trace and the pending
  // entry below rely on these copies.
  Attempt attempt{profileTag, address, name};
  // Held across the controller's Connect (which only queues the attempt), so that the attempt's outcome,
  // raised on the task pool, finds the attempt recorded.
  std::lock_guard lock(mutex_);
  std::string id = controller_->Connect(std::move(host), port, std::move(profileTag), std::move(address),
                                        std::move(name), std::move(postConnectText), localChannel, remoteChannel,
                                        channelParameter, std::move(facade), std::move(options), flagB, flagC,
                                        identity, std::move(identityNumber));
  log_.Trace(kService, "attempt {0}: kind {1}, route {2}", id, attempt.ProfileTag, attempt.Name);
  pending_[id] = std::move(attempt);
  return id;
}

void ConnectionService::Register(std::string kind, RequestHandler handler) {
  log_.Trace(kService, "register {0}", kind);
  std::lock_guard lock(mutex_);
  // An empty handler removes the kind's registration, so its requests go to StartOwn from then on.
  if (handler) {
    handlers_[std::move(kind)] = std::move(handler);
  } else {
    handlers_.erase(kind);
  }
}

void ConnectionService::Unregister(std::string_view kind) {
  log_.Trace(kService, "unregister {0}", kind);
  std::lock_guard lock(mutex_);
  if (auto entry = handlers_.find(kind); entry != handlers_.end()) handlers_.erase(entry);
}

bool ConnectionService::IsRegistered(std::string_view kind) const {
  std::lock_guard lock(mutex_);
  return handlers_.find(kind) != handlers_.end();
}

void ConnectionService::SetSource(std::any source) {
  {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
  }
  // Raised after the lock is released, so a subscriber can call Source() from its callback.
  // Setting a source raises this even if it is the same one, unlike SetLabel, which returns early
  // on an equal label.
  SettingsChanged.Raise();
}

std::any ConnectionService::Source() const {
  std::lock_guard lock(mutex_);
  return source_;
}

void ConnectionService::SetLabel(std::string label) {
  {
    std::lock_guard lock(mutex_);
    if (label_ == label) return;
    label_ = std::move(label);
  }
  SettingsChanged.Raise();
}

std::string ConnectionService::Label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

bool ConnectionService::TryGetItem(int32_t number, int32_t& port) const {
  ListenerEntry entry;
  // On false, port is left as the caller passed it.
  if (!controller_->TryGetListener(number, entry)) return false;
  port = controller_->GetListenerPort(number);
  return true;
}

size_t ConnectionService::OwnConnectionCount() const {
  std::lock_guard lock(mutex_);
  return own_.size();
}

size_t ConnectionService::PendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void ConnectionService::OnSessionUp(const std::string& id, const std::shared_ptr<SessionManager>& session) {
  Attempt attempt;
  {
    std::lock_guard lock(mutex_);
    auto entry = pending_.find(id);
    // An id that Connect did not record, or whose outcome was already handled, is ignored. Taking
    // the entry out under the lock means one outcome per attempt is acted on.
    if (entry == pending_.end()) return;
    attempt = std::move(entry->second);
    pending_.erase(entry);
  }
  if (!session) return;
  // The profile tag given to Connect becomes KindText, the key by which Dispatch looks up the
  // handler.
  ConnectionDescriptor descriptor{attempt.ProfileTag, attempt.Address, attempt.Name, ProtocolInformation::PeerOf(*session)};
  SessionRequest request(std::move(descriptor), session, true);
  Dispatch(request);
}

void ConnectionService::Dispatch(SessionRequest& request) {
  const auto& kind = request.Descriptor().KindText;
  RequestHandler handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied so that it runs unlocked and may register or unregister kinds, its own
    // included.
    if (auto entry = handlers_.find(kind); entry != handlers_.end()) handler = entry->second;
  }
  if (!handler) {
    StartOwn(request);
    return;
  }
  log_.Trace(kService, "request of kind {0}, route {1}", kind, request.Descriptor().RouteText);
  try {
    handler(request);
  } catch (const std::exception& e) {
    log_.Error(kService, "the handler of kind {0} failed: {1}", kind, e.what());
    // A failure that the handler set before throwing is kept; any other result is replaced.
    // 0x80004005 is -2147467259 as int32_t, so the check below then closes the session.
    if (request.Result() >= 0) request.SetResult(kHandlerFailed);
  } catch (...) {
    log_.Error(kService, "the handler of kind {0} failed", kind);
    if (request.Result() >= 0) request.SetResult(kHandlerFailed);
  }
  if (request.Result() < 0) {
    log_.InfoCategory(kService, "request of kind {0} answered {1:X8}: closing its session", kind,
                      static_cast<uint32_t>(request.Result()));
    request.Session()->CloseWithStatus(static_cast<uint32_t>(request.Result()));
  }
}

void ConnectionService::StartOwn(const SessionRequest& request) {
  const auto& kind = request.Descriptor().KindText;
  // The empty hub says that no handler accepted the request, so a kind with its own session
  // factory gets null here and its session is closed.
  auto connection = factory_.Create(std::any{}, request);
  if (!connection) {
    log_.Error(kService, "no session owner for kind {0}: closing its session", kind);
    request.Session()->CloseWithStatus(static_cast<uint32_t>(kHandlerFailed));
    return;
  }
  log_.Trace(kService, "own connection {0} of kind {1}", FormatGuid(connection->Id()), kind);
  {
    std::lock_guard lock(mutex_);
    // Stored before the subscription and Start, so that DropOwn finds the entry however early the
    // connection ends; stored later, an ended connection could stay in the map.
    own_[connection->Id()] = connection;
  }
  // The process-wide service's own connections would otherwise close with the service's slot, late in the
  // process's exit: after the task pool has stopped (their sessions' ends need it) and after objects their
  // close reaches (the session status hub). An exit step added now runs before whatever exists by now goes,
  // the pool and everything made for this connection among them.
  if (processWide_ && !exitStepAdded_.exchange(true)) std::atexit(&ConnectionService::CloseOwnAtExit);
  std::weak_ptr<ConnectionService> weak = weak_from_this();
  connection->Closed.Subscribe([weak](Connection& closed, int32_t) {
    if (auto self = weak.lock()) self->DropOwn(closed.Id());
  });
  // A session that ended before the subscription has no one left to drop it.
  if (connection->IsClosed()) DropOwn(connection->Id());
  // Start closes the connection itself before it rethrows, and Closed then removes it from own_,
  // so a failure only needs logging here.
  try {
    connection->Start();
  } catch (const std::exception& e) {
    log_.Error(kService, "the connection of kind {0} did not start: {1}", kind, e.what());
  } catch (...) {
    log_.Error(kService, "the connection of kind {0} did not start", kind);
  }
}

void ConnectionService::DropOwn(const Guid& id) {
  // Outlives the lock below, so if this was the last reference the connection is destroyed with
  // mutex_ released.
  std::shared_ptr<Connection> dropped;
  {
    std::lock_guard lock(mutex_);
    auto entry = own_.find(id);
    if (entry == own_.end()) return;
    dropped = std::move(entry->second);
    own_.erase(entry);
  }
}

void ConnectionService::OnAttemptFailed(const std::string& id, const std::exception_ptr& error) {
  {
    std::lock_guard lock(mutex_);
    auto entry = pending_.find(id);
    // Nothing is raised for an attempt that is not pending here, so ConnectionFailed reports only
    // ids that Connect recorded.
    if (entry == pending_.end()) return;
    pending_.erase(entry);
  }
  log_.Trace(kService, "attempt {0} failed: {1}", id, ErrorText(error));
  ConnectionFailed.Raise(std::any(id), error);
}

}  // namespace tarvex::netclient

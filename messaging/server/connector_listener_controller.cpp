/*
 * Passes sessions that arrive for a role to the handlers subscribed to it, each wrapped in a
 * SessionConnection. A callback registered with the ConnectorController leads to Deliver, which
 * builds the connection, records its session in unstarted_ and calls the handler; the session
 * starts only when StartSession is called with that connection. Failed attempts are raised as
 * AttemptFailed with a result code. The mutex covers the subscriptions, the token counter and the
 * unstarted sessions, and is not held while handlers run.
 */
#include "messaging/server/connector_listener_controller.h"

#include <utility>
#include <vector>

#include "foundation/errors/exception_base.h"
#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "messaging/server/messaging_log.h"
#include "messaging/server/session_manager_connection.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/session_manager.h"

namespace tarvex::messaging {

namespace log_category = foundation::log_category;

namespace {

// Rethrowing is the way to learn the type behind an exception_ptr. A null pointer or an exception
// of another type falls through to kFailure.
int32_t CodeOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const foundation::ExceptionBase& e) {
    return e.HResult();
  } catch (...) {
  }
  return foundation::ResultCode::kFailure;
}

}  // namespace

std::shared_ptr<ConnectorListenerController> ConnectorListenerController::Create(
    std::shared_ptr<netclient::ConnectorController> controller, ConnectionFactory factory) {
  if (!controller) controller = netclient::ConnectorController::InstancePtr();
  if (!factory) {
    factory = [](const std::shared_ptr<netclient::SessionManager>& session) -> std::shared_ptr<SessionConnection> {
      return SessionManagerConnection::Create(session);
    };
  }
  std::shared_ptr<ConnectorListenerController> self(
      new ConnectorListenerController(std::move(controller), std::move(factory)));
  // Follow cannot run in the constructor: weak_from_this yields an empty pointer until a
  // shared_ptr owns the object.
  self->Follow();
  return self;
}

ConnectorListenerController::ConnectorListenerController(std::shared_ptr<netclient::ConnectorController> controller,
                                                         ConnectionFactory factory)
    : controller_(std::move(controller)),
      factory_(std::move(factory)),
      log_(foundation::LogSource::For(MessagingLog::Component(), this)) {}

ConnectorListenerController::~ConnectorListenerController() {
  controller_->Event03.Unsubscribe(failedToken_);
  std::lock_guard lock(mutex_);
  for (auto& [token, subscription] : subscriptions_) subscription->active = false;
}

void ConnectorListenerController::Follow() {
  // A strong capture would form a cycle, as this object holds the controller and the controller's
  // event holds the callback.
  std::weak_ptr<ConnectorListenerController> weak = weak_from_this();
  failedToken_ = controller_->Event03.Subscribe([weak](const std::string& attemptId, const std::exception_ptr& error) {
    if (auto self = weak.lock()) self->AttemptFailed.Raise(attemptId, CodeOf(error));
  });
}

int32_t ConnectorListenerController::RegisterRole(const std::string& role) {
  controller_->RegisterRole(role);
  return 0;
}

int32_t ConnectorListenerController::UnregisterRole(const std::string& role) {
  controller_->UnregisterRole(role);
  // The controller dropped the role's handlers with its notifier; a later registration starts without them.
  std::lock_guard lock(mutex_);
  std::erase_if(subscriptions_, [&role](const auto& entry) {
    if (entry.second->role != role) return false;
    entry.second->active = false;
    return true;
  });
  return 0;
}

foundation::EventToken ConnectorListenerController::SubscribeRole(const std::string& role, RoleHandler handler) {
  if (!handler) return {};
  // The map entry added below is the lasting owner and the callback holds only a weak pointer, so
  // erasing the entry ends delivery although the callback stays with the controller.
  auto subscription = std::make_shared<Subscription>();
  subscription->role = role;
  subscription->handler = std::move(handler);
  std::weak_ptr<ConnectorListenerController> weak = weak_from_this();
  std::weak_ptr<Subscription> weakSubscription = subscription;
  // Runs before the entry is stored and outside the lock. The local shared_ptr keeps the
  // subscription alive for a delivery that arrives in between.
  const bool subscribed = controller_->SubscribeRole(
      role, [weak, weakSubscription](const std::string& attemptId,
                                     const std::shared_ptr<netclient::SessionManager>& session) {
        auto self = weak.lock();
        auto entry = weakSubscription.lock();
        if (self && entry && entry->active) self->Deliver(attemptId, session, *entry);
      });
  if (!subscribed) {
    log_.Trace(log_category::kMessages, "role {0} is not registered: nothing subscribed", role);
    return {};
  }
  std::lock_guard lock(mutex_);
  const foundation::EventToken token{nextToken_++};
  subscriptions_.emplace(token.value, std::move(subscription));
  return token;
}

bool ConnectorListenerController::UnsubscribeRole(const std::string& role, foundation::EventToken token) {
  std::lock_guard lock(mutex_);
  const auto found = subscriptions_.find(token.value);
  // A token used with the wrong role changes nothing, so a caller cannot remove another role's
  // subscription by mistake.
  if (found == subscriptions_.end() || found->second->role != role) return false;
  // Erasing alone would not stop a callback that has already locked the entry but not yet tested
  // the flag.
  found->second->active = false;
  subscriptions_.erase(found);
  return true;
}

int32_t ConnectorListenerController::StartListener(int32_t kind, int32_t port) {
  return controller_->StartListener(kind, port);
}

int32_t ConnectorListenerController::StopListener(int32_t kind) {
  controller_->StopListener(kind);
  return 0;
}

void ConnectorListenerController::Deliver(const std::string& attemptId,
                                          const std::shared_ptr<netclient::SessionManager>& session,
                                          const Subscription& subscription) {
  // A session that is no longer accepting is skipped without being closed here; only a failed wrap
  // closes it.
  if (!session || !session->Accepting()) return;
  std::shared_ptr<SessionConnection> connection = factory_ ? factory_(session) : nullptr;
  if (!connection) {
    log_.Trace(log_category::kMessages, "no connection for attempt {0}: session closed", attemptId);
    session->Close(true);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Entries whose connection was dropped without being started are removed here, at the next
    // delivery.
    std::erase_if(unstarted_, [](const auto& entry) { return entry.second.first.expired(); });
    // Recorded before the handler runs, because the handler may call StartSession at once. The
    // block ends first for the same reason: StartSession takes this mutex. Both pointers are weak,
    // so the entry prolongs neither lifetime.
    unstarted_[connection.get()] = {connection, session};
  }
  subscription.handler(attemptId, std::move(connection));
}

void ConnectorListenerController::StartSession(const std::shared_ptr<SessionConnection>& connection) {
  std::shared_ptr<netclient::SessionManager> session;
  {
    std::lock_guard lock(mutex_);
    const auto found = unstarted_.find(connection.get());
    if (found == unstarted_.end()) return;
    // The key is a bare address, which a new connection can reuse after the old one is gone. The
    // comparison keeps such a connection from starting the old one's session.
    if (found->second.first.lock() == connection) session = found->second.second.lock();
    // Erasing makes a second call for the same connection return at the lookup, so one delivery
    // starts its session at most once.
    unstarted_.erase(found);
  }
  // Called after the lock is released, so whatever the start triggers can call back into this
  // object.
  if (session) session->StartSession();
}

}  // namespace tarvex::messaging

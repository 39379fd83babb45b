/*
 * Connects a listener controller to message sessions. Add subscribes to a role before it starts
 * the listener, so a connection that arrives at once already has its handler, and OnAccept
 * finishes setting up a session before the connection is started. The callbacks given to the
 * controller capture this object, so Stop or the destructor must take them back before it goes.
 */
#include "messaging/server/message_listener.h"

#include <algorithm>

#include "foundation/logging/log_level.h"
#include "foundation/logging/log_sink.h"
#include "messaging/server/messaging_log.h"

namespace tarvex::messaging {

namespace log_category = foundation::log_category;

MessageListener::MessageListener(std::shared_ptr<ListenerController> controller)
    : controller_(std::move(controller)) {
  failedToken_ = controller_->AttemptFailed.Subscribe(
      [this](const std::string& attemptId, int32_t cause) { OnAttemptFailed(attemptId, cause); });
}

// Takes back only the callbacks. Stopping the kinds and unregistering the roles is left to Stop.
MessageListener::~MessageListener() {
  if (!stopped_) {
    controller_->AttemptFailed.Unsubscribe(failedToken_);
    for (const auto& [role, token] : roleTokens_) controller_->UnsubscribeRole(role, token);
  }
}

const foundation::LogSource& MessageListener::Log() const {
  if (!log_) log_.emplace(foundation::LogSource::For(MessagingLog::Component(), this));
  return *log_;
}

int32_t MessageListener::Add(int32_t kind, int32_t port, const std::string& role) {
  if (std::find(roles_.begin(), roles_.end(), role) == roles_.end()) {
    roles_.push_back(role);
    controller_->RegisterRole(role);
    // Accepted sessions arrive through their role only, so each reaches OnAccept once.
    roleTokens_.emplace_back(role, controller_->SubscribeRole(
                                       role, [this](const std::string& attemptId,
                                                    std::shared_ptr<SessionConnection> connection) {
                                         OnAccept(attemptId, std::move(connection));
                                       }));
  }
  // The kind is recorded after its listener has started, so when the start throws, a later Add
  // tries again and Stop does not stop a kind that never ran.
  if (std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end()) {
    controller_->StartListener(kind, port);
    kinds_.push_back(kind);
  }
  return 0;
}

void MessageListener::Stop() {
  for (const int32_t kind : kinds_) controller_->StopListener(kind);
  for (const auto& [role, token] : roleTokens_) controller_->UnsubscribeRole(role, token);
  for (const auto& role : roles_) controller_->UnregisterRole(role);
  controller_->AttemptFailed.Unsubscribe(failedToken_);
  // Keeps the destructor from unsubscribing a second time.
  stopped_ = true;
}

std::shared_ptr<MessageServer> MessageListener::CreateSession() { return std::make_shared<MessageServer>(); }

void MessageListener::OnAccept(const std::string& attemptId, std::shared_ptr<SessionConnection> connection) {
  Log().Trace(log_category::kMessages, "accepted {0}", attemptId);
  auto session = CreateSession();
  // Marked before it is bound, so no request of the uninvited peer is served without the mark.
  session->SetAcceptedByListener(true);
  session->Attach(connection);
  // Must precede StartSession: the session compares this threshold with the connection's value
  // when it becomes ready, and so picks its frame form.
  session->SetExtendedThreshold(extendedThreshold_);
  // Raised before the start, so a subscriber can register request handlers before the first
  // request. Without a subscriber nothing here holds the session after the return.
  if (SessionAccepted.HasSubscribers()) SessionAccepted.Raise(session);
  controller_->StartSession(connection);
}

void MessageListener::OnUnsupported(const std::string&, std::shared_ptr<SessionConnection>) {
  throw foundation::NotImplementedError("MessageListener::OnUnsupported is not implemented");
}

void MessageListener::OnAttemptFailed(const std::string& attemptId, int32_t cause) {
  Log().Trace(log_category::kMessages, "attempt {0} failed: 0x{1:X}", attemptId, cause);
}

}  // namespace tarvex::messaging

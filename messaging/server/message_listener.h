#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/common/event.h"
#include "messaging/server/listener_controller.h"
#include "messaging/server/message_server.h"

namespace tarvex::messaging {

// Turns accepted connections into message sessions. It registers role names and starts listeners through a
// ListenerController; every ready inbound session of one of its roles reaches OnAccept exactly once, which
// makes a session (CreateSession, overridable), marks it accepted by a listener, binds it to the connection,
// gives it the listener's extended-frame threshold, announces it through SessionAccepted and starts it on the
// connection.
//
// Add and Stop are called from one thread at a time (the owner holds its own lock around them); the events
// may be subscribed from any thread. A stopped listener is not used again. The listener keeps no reference to
// the sessions it makes: the SessionAccepted handlers own them.
class MessageListener {
 public:
  explicit MessageListener(std::shared_ptr<ListenerController> controller);
  virtual ~MessageListener();
  MessageListener(const MessageListener&) = delete;
  MessageListener& operator=(const MessageListener&) = delete;

  // Registers the role (once) and starts a listener for the kind (once, with the port of its first Add).
  // Errors of the controller reach the caller; entries appended before stay. 0 otherwise.
  int32_t Add(int32_t kind, int32_t port, const std::string& role);
  // Stops every started kind and unregisters every role, in order, and drops the subscriptions.
  void Stop();

  // The factory of new sessions; the default is a plain MessageServer.
  virtual std::shared_ptr<MessageServer> CreateSession();
  void OnAccept(const std::string& attemptId, std::shared_ptr<SessionConnection> connection);
  // The one unsupported member: always throws foundation::NotImplementedError.
  void OnUnsupported(const std::string& attemptId, std::shared_ptr<SessionConnection> connection);

  int32_t ExtendedThreshold() const { return extendedThreshold_; }
  void SetExtendedThreshold(int32_t value) { extendedThreshold_ = value; }
  const std::vector<std::string>& Roles() const { return roles_; }
  const std::vector<int32_t>& Kinds() const { return kinds_; }

  foundation::Event<std::shared_ptr<MessageServer>> SessionAccepted;
  // Never raised by the listener itself.
  foundation::Event<> SecondaryEvent;

 private:
  void OnAttemptFailed(const std::string& attemptId, int32_t cause);
  const foundation::LogSource& Log() const;

  std::shared_ptr<ListenerController> controller_;
  foundation::EventToken failedToken_;
  std::vector<std::string> roles_;
  std::vector<std::pair<std::string, foundation::EventToken>> roleTokens_;
  std::vector<int32_t> kinds_;
  std::atomic<int32_t> extendedThreshold_{MessageServer::kDefaultExtendedThreshold};
  bool stopped_ = false;
  mutable std::optional<foundation::LogSource> log_;
};

}  // namespace tarvex::messaging

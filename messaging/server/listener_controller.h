#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/common/event.h"
#include "messaging/server/session_connection.h"

namespace tarvex::messaging {

// What a MessageListener asks of the connector controller: role registrations, per-role notifications of
// ready inbound sessions, and listeners by scheme kind. The session layer implements it over its connector
// controller; tests implement it directly.
//
// For a ready inbound session whose peer's role is registered, the controller calls the handlers subscribed
// to that role (SubscribeRole) once, with the attempt identifier and the connection. Outbound sessions are
// never handed to a role's handlers.
class ListenerController {
 public:
  using RoleHandler = std::function<void(const std::string& attemptId, std::shared_ptr<SessionConnection>)>;

  virtual ~ListenerController() = default;

  virtual int32_t RegisterRole(const std::string& role) = 0;
  virtual int32_t UnregisterRole(const std::string& role) = 0;
  virtual foundation::EventToken SubscribeRole(const std::string& role, RoleHandler handler) = 0;
  virtual bool UnsubscribeRole(const std::string& role, foundation::EventToken token) = 0;
  virtual int32_t StartListener(int32_t kind, int32_t port) = 0;
  virtual int32_t StopListener(int32_t kind) = 0;
  // The owner's start of an accepting session, once its message session is bound.
  virtual void StartSession(const std::shared_ptr<SessionConnection>& connection) = 0;

  // A connection attempt failed: the attempt identifier and the cause.
  foundation::Event<std::string, int32_t> AttemptFailed;
};

}  // namespace tarvex::messaging

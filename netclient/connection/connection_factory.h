#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>

#include "netclient/connection/connection.h"
#include "netclient/connection/session_factory.h"

namespace tarvex::netclient {

// Makes the connection of an accepted request: a Connection bound to the owner that the session factory of
// the request's kind makes (Sessions()), or else the registered owner factory. Upper layers register the
// owner factory (the remote session's Create) and the session factories (the host's viewer sessions).
// Create answers null when no factory gives an owner, and for a session-factory kind asked without a hub
// (no request handler accepted it); the caller treats that as a failure of the request.
class ConnectionFactory {
 public:
  using OwnerFactory = std::function<std::shared_ptr<SessionOwner>(const SessionRequest&)>;

  void SetOwnerFactory(OwnerFactory factory);
  bool HasOwnerFactory() const;
  // hub: the asking object (the session status hub), empty when no request handler accepted the request.
  std::shared_ptr<Connection> Create(const std::any& hub, const SessionRequest& request) const;

  SessionFactory& Sessions() { return sessions_; }
  const SessionFactory& Sessions() const { return sessions_; }

 private:
  mutable std::mutex mutex_;
  OwnerFactory ownerFactory_;  // guarded by mutex_
  SessionFactory sessions_;
};

}  // namespace tarvex::netclient

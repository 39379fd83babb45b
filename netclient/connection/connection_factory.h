#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>

#include "netclient/connection/connection.h"

namespace tarvex::netclient {

// Makes the connection of an accepted request: a Connection bound to the owner that the registered owner
// factory makes for the request. Upper layers register the owner factory (the remote session's Create);
// Create answers null when none is registered or it gives none, and the caller treats that as a failure of
// the request.
class ConnectionFactory {
 public:
  using OwnerFactory = std::function<std::shared_ptr<SessionOwner>(const SessionRequest&)>;

  void SetOwnerFactory(OwnerFactory factory);
  bool HasOwnerFactory() const;
  // hub: the asking object (the session status hub); the factory does not read it.
  std::shared_ptr<Connection> Create(const std::any& hub, const SessionRequest& request) const;

 private:
  mutable std::mutex mutex_;
  OwnerFactory ownerFactory_;  // guarded by mutex_
};

}  // namespace tarvex::netclient

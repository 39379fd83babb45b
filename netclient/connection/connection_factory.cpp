/*
 * Chooses the factory that makes a session owner by the request's kind, then wraps that owner in a
 * Connection that is not yet started.
 */
#include "netclient/connection/connection_factory.h"

#include "netclient/connection/session_request.h"

namespace tarvex::netclient {

void ConnectionFactory::SetOwnerFactory(OwnerFactory factory) {
  std::lock_guard lock(mutex_);
  ownerFactory_ = std::move(factory);
}

bool ConnectionFactory::HasOwnerFactory() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(ownerFactory_);
}

std::shared_ptr<Connection> ConnectionFactory::Create(const std::any& hub, const SessionRequest& request) const {
  OwnerFactory factory;
  if (sessions_.Has(request.Descriptor().KindText)) {
    // These sessions are served only once a request handler (the hub) has accepted them.
    if (!hub.has_value()) return nullptr;
    factory = sessions_.Find(request.Descriptor().KindText);
  } else {
    std::lock_guard lock(mutex_);
    factory = ownerFactory_;
  }
  if (!factory) return nullptr;
  // Runs on the copy taken above, after mutex_ is released, so a factory may itself call
  // SetOwnerFactory or HasOwnerFactory.
  auto owner = factory(request);
  if (!owner) return nullptr;
  return Connection::Create(request, std::move(owner));
}

}  // namespace tarvex::netclient

#pragma once

#include <cstdint>
#include <memory>

#include "messaging/server/session_manager_connection.h"
#include "netclient/connection/connection.h"
#include "netclient/connection/connection_service.h"
#include "server/remote_session.h"

namespace tarvex::server {

// The owner of a connection's message session when that session is a RemoteSession: Bind attaches a new
// remote session to the connection's session manager (its details read from the connection's protocol
// information, its listener mark from who opened the connection); Close ends it with the code.
class RemoteSessionOwner : public netclient::SessionOwner {
 public:
  // The owner factory of the connection service: one remote session per accepted request.
  static std::shared_ptr<netclient::SessionOwner> Create(const netclient::SessionRequest& request);
  // Makes remote sessions the message sessions of the service's connections.
  static void Install(netclient::ConnectionService& service);

  RemoteSessionOwner();
  ~RemoteSessionOwner() override;

  void Bind(netclient::Connection& connection) override;
  void Close(int32_t code) override;

  const std::shared_ptr<RemoteSession>& Session() const { return session_; }

 private:
  std::shared_ptr<RemoteSession> session_;
  std::shared_ptr<messaging::SessionManagerConnection> link_;
};

}  // namespace tarvex::server

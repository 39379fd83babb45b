#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/common/event.h"
#include "foundation/logging/log_source.h"
#include "messaging/server/listener_controller.h"

namespace tarvex::netclient {
class ConnectorController;
class SessionManager;
}  // namespace tarvex::netclient

namespace tarvex::messaging {

// The ListenerController of the running system: a MessageListener's role registrations, role subscriptions
// and listeners go to a netclient ConnectorController (the process-wide one unless another is given).
//
// - Each ready inbound session of a subscribed role reaches the role's handlers with a SessionConnection
//   made over its SessionManager by the connection factory; StartSession on that connection starts the
//   accepting session (SessionManager::StartSession).
// - The controller keeps a role's handlers until the role is unregistered, so UnsubscribeRole only silences
//   the subscription here; a handler that was silenced, or whose adapter is gone, is never called.
// - A failed outbound attempt of the controller is raised as AttemptFailed with the exception's result code
//   (0x80004005 for an exception without one).
//
// Threads: every member may be called from any thread; the role handlers run on the controller's thread,
// outside this adapter's lock. Create with Create.
class ConnectorListenerController final : public ListenerController,
                                         public std::enable_shared_from_this<ConnectorListenerController> {
 public:
  using ConnectionFactory =
      std::function<std::shared_ptr<SessionConnection>(const std::shared_ptr<netclient::SessionManager>&)>;

  // Null controller: ConnectorController::InstancePtr(); null factory: SessionManagerConnection::Create.
  static std::shared_ptr<ConnectorListenerController> Create(
      std::shared_ptr<netclient::ConnectorController> controller = nullptr, ConnectionFactory factory = nullptr);
  ~ConnectorListenerController() override;
  ConnectorListenerController(const ConnectorListenerController&) = delete;
  ConnectorListenerController& operator=(const ConnectorListenerController&) = delete;

  // Always 0: the controller reports nothing for a role that is already (or no longer) registered.
  int32_t RegisterRole(const std::string& role) override;
  int32_t UnregisterRole(const std::string& role) override;
  // The empty token when the role is not registered (nothing is subscribed then).
  foundation::EventToken SubscribeRole(const std::string& role, RoleHandler handler) override;
  bool UnsubscribeRole(const std::string& role, foundation::EventToken token) override;
  // The bound port; the controller's error when the kind cannot listen.
  int32_t StartListener(int32_t kind, int32_t port) override;
  int32_t StopListener(int32_t kind) override;
  // Starts the accepting session under a connection this adapter handed out; anything else is ignored.
  void StartSession(const std::shared_ptr<SessionConnection>& connection) override;

  const std::shared_ptr<netclient::ConnectorController>& Controller() const { return controller_; }

 private:
  struct Subscription {
    std::string role;
    RoleHandler handler;
    std::atomic<bool> active{true};
  };

  ConnectorListenerController(std::shared_ptr<netclient::ConnectorController> controller, ConnectionFactory factory);
  void Follow();
  void Deliver(const std::string& attemptId, const std::shared_ptr<netclient::SessionManager>& session,
               const Subscription& subscription);

  std::shared_ptr<netclient::ConnectorController> controller_;
  ConnectionFactory factory_;
  foundation::LogSource log_;
  foundation::EventToken failedToken_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  uint64_t nextToken_ = 1;
  std::map<uint64_t, std::shared_ptr<Subscription>> subscriptions_;
  // The sessions behind the connections handed out and not yet started.
  std::map<const SessionConnection*, std::pair<std::weak_ptr<SessionConnection>, std::weak_ptr<netclient::SessionManager>>>
      unstarted_;
};

}  // namespace tarvex::messaging

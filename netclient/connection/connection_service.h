#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/errors/value_record.h"
#include "foundation/logging/log_source.h"
#include "netclient/connection/connection.h"
#include "netclient/connection/connection_factory.h"
#include "netclient/connection/session_request.h"
#include "netclient/protocol/connection_options.h"
#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

class ConnectorController;
class SessionManager;

// The objects a request handler may need, bound once by the session status hub when it starts (a fixed
// process-wide object, the settings controller and the extended settings, in this order).
class RequestBinder {
 public:
  void Bind(std::any first, std::any controller, std::any extended);
  std::any First() const;
  std::any Controller() const;
  std::any Extended() const;

 private:
  mutable std::mutex mutex_;
  std::any first_;  // guarded by mutex_, as are the two below
  std::any controller_;
  std::any extended_;
};

// The process-wide connection service: opens the host's outbound connections through the connector
// controller and turns each session that comes up into a session request.
//
// Connect keeps the attempt's id (ConnectorController::Connect's) with the call's values. When the controller
// reports that attempt's session up (its Event01), the service builds a SessionRequest: KindText = the
// profile tag, RouteText = the name text, OriginText = the address, Peer from the session's peer identity.
// - A kind with a registered handler goes to that handler, which makes and starts the Connection (through
//   Factory()); when the handler answers a failure code (0xC004C012 for a refusal) or throws, the service
//   closes the session.
// - Any other kind gets a Connection of its own, bound to the owner of Factory()'s owner factory and started
//   the same way; the service keeps it until it closes. Without an owner factory the session is closed.
// When the controller reports the attempt failed (its Event03), ConnectionFailed is raised with the
// attempt's id text as the source. Sessions of attempts the service did not start are left alone.
//
// Threads: one lock guards the registries and the pending attempts; handlers and events run outside it, on
// the thread that raised the controller's event (the task pool).
class ConnectionService : public std::enable_shared_from_this<ConnectionService> {
 public:
  using RequestHandler = std::function<void(SessionRequest&)>;

  // The process-wide service over ConnectorController::InstancePtr(), created on first use.
  static ConnectionService& Instance();
  static std::shared_ptr<ConnectionService> InstancePtr();
  static void ReleaseInstance();
  // The owner factory the process-wide service starts with, now and whenever it is made again after
  // ReleaseInstance: a host stack's teardown releases the service, and the next broadcast's service must
  // still serve message sessions.
  static void SetProcessOwnerFactory(ConnectionFactory::OwnerFactory factory);
  // A service of its own over a controller of the caller's (tests).
  static std::shared_ptr<ConnectionService> Create(std::shared_ptr<ConnectorController> controller);
  ~ConnectionService();
  ConnectionService(const ConnectionService&) = delete;
  ConnectionService& operator=(const ConnectionService&) = delete;

  // Starts an outbound connection and returns the attempt's id text at once. The values are
  // ConnectorController::Connect's, in its order; the record becomes the connect's certificate options
  // (CertificateRecord), and the identity (none when the options record's flag is clear) the session id.
  std::string Connect(std::string host, int32_t port, std::string profileTag, std::string address,
                      std::string name, std::string postConnectText, uint8_t localChannel, uint8_t remoteChannel,
                      uint16_t channelParameter, std::shared_ptr<ConnectionOptions> facade,
                      std::optional<foundation::ValueRecord> record, bool flagB, bool flagC,
                      std::optional<Guid> identity, std::string identityNumber);

  void Register(std::string kind, RequestHandler handler);
  void Unregister(std::string_view kind);
  bool IsRegistered(std::string_view kind) const;

  ConnectionFactory& Factory() { return factory_; }
  RequestBinder& RequestBinding() { return binding_; }

  // The current settings source (a settings controller's provider source); raises SettingsChanged.
  void SetSource(std::any source);
  std::any Source() const;
  // The settings controller's label text; raises SettingsChanged when it changes.
  void SetLabel(std::string label);
  std::string Label() const;
  // Looks a listener up by its kind; the item answers its port.
  bool TryGetItem(int32_t number, int32_t& port) const;

  // Connections the service made for kinds without a handler, still open.
  size_t OwnConnectionCount() const;
  // Closes those connections now and lets go of them (the destructor does the same). The process-wide service
  // also does it at the process's exit, from the first connection it keeps on: see StartOwn.
  void CloseOwn();
  // Attempts started by Connect that have not reported yet.
  size_t PendingCount() const;

  // An outbound attempt failed (source: the attempt's id text).
  foundation::Event<const std::any&, const std::exception_ptr&> ConnectionFailed;
  // The source or the label changed.
  foundation::Event<> SettingsChanged;

 private:
  struct Attempt {
    std::string ProfileTag;
    std::string Address;
    std::string Name;
  };

  explicit ConnectionService(std::shared_ptr<ConnectorController> controller);
  void Subscribe();
  void OnSessionUp(const std::string& id, const std::shared_ptr<SessionManager>& session);
  void OnAttemptFailed(const std::string& id, const std::exception_ptr& error);
  void Dispatch(SessionRequest& request);
  void StartOwn(const SessionRequest& request);
  void DropOwn(const Guid& id);
  // The exit step: the process-wide service's CloseOwn, when that service exists.
  static void CloseOwnAtExit();

  foundation::LogSource log_;
  std::shared_ptr<ConnectorController> controller_;
  foundation::EventToken upToken_;
  foundation::EventToken failedToken_;
  ConnectionFactory factory_;
  RequestBinder binding_;
  bool processWide_ = false;  // set once, before the service is handed out
  std::atomic<bool> exitStepAdded_{false};

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<std::string, RequestHandler, std::less<>> handlers_;
  std::map<std::string, Attempt, std::less<>> pending_;
  std::map<Guid, std::shared_ptr<Connection>> own_;
  std::any source_;
  std::string label_;
};

}  // namespace tarvex::netclient

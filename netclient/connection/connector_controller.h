#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/common/event.h"
#include "foundation/common/shared_task.h"
#include "foundation/logging/log_source.h"
#include "netclient/common/connector_dispatch_loop.h"
#include "netclient/connection/connector_request.h"
#include "netclient/connection/server_connector.h"
#include "netclient/connection/session_manager.h"
#include "transport/common/listening_transport.h"

namespace tarvex::netclient {

class KeyedActionTable;

// The three outcomes of the controller's attempts.
class ConnectorEvents {
 public:
  virtual ~ConnectorEvents() = default;
  // The session of the attempt with this id (text form) is up.
  foundation::Event<const std::string&, const std::shared_ptr<SessionManager>&> Event01;
  // Passed through unchanged by RaiseEvent02.
  foundation::Event<const std::any&, const std::any&> Event02;
  // The outbound attempt with this id failed, or a listener failed for good (id ListenerFailureId(kind)).
  foundation::Event<const std::string&, const std::exception_ptr&> Event03;
};

// The notifier of one registered role: raised when a session whose peer announced that role is up.
class ConnectorNotifier {
 public:
  explicit ConnectorNotifier(std::string role) : key_(std::move(role)) {}
  const std::string& Key() const { return key_; }
  void SetKey(std::string key) { key_ = std::move(key); }
  // Raises Event01 unless value is null.
  void Notify(const std::string& sender, const std::shared_ptr<SessionManager>& value);
  foundation::Event<const std::string&, const std::shared_ptr<SessionManager>&> Event01;

 private:
  std::string key_;
};

// Gives each new attempt its authenticator (a channel handler, or null for the session's default).
class AuthenticatorProvider {
 public:
  virtual ~AuthenticatorProvider() = default;
  virtual int32_t Kind() const { return 0; }
  virtual std::shared_ptr<ChannelHandler> Create() = 0;
  // The options of an accepted connection's channel 16: the accepting end checks the peer's key reply
  // against their key-exchange secret, and without one accepts no peer. None unless overridden.
  virtual std::shared_ptr<ConnectionOptions> CreateAcceptOptions() { return nullptr; }
};

// One listening transport per scheme kind, with the source its accept loop feeds.
struct ListenerEntry {
  int32_t Kind = 0;
  std::shared_ptr<transport::ListeningTransport> Listener;
  std::shared_ptr<ConnectorRequestSource> Source;
};

// The process-wide controller of connection attempts: outbound attempts (Connect, which returns the attempt's
// id at once), inbound attempts over accepted connections (Attach), one listener per scheme kind, the
// registered role names with their notifiers, and the request-text template.
//
// Every attempt ends in exactly one outcome. Whatever fails inside a started attempt (an unknown scheme, a
// kind without a transport, a missing host, a session that fails or closes before it is up) removes the
// pending entry and, for an outbound attempt, is reported as Event03 with its id; an inbound attempt's failure
// is logged and its accepted transport closed. Event01 (and the notifier of the peer's role) reports a
// session that is up; what happens to it later is seen through the session's own events.
//
// A listener's accept loop queues each accepted connection on its source's queue; the ConnectorDispatchLoop
// hands them to HandleRequestAsync one at a time, which attaches each (Attach). StopListener stops the
// listener and completes the queue. A failed accept that heals by itself (descriptors, buffers or memory
// running out, a client that gave up, an interruption) is logged and retried after a back-off of 50 ms
// doubling up to 1 s; any other failure removes the listener, logs a warning and raises Event03 with
// ListenerFailureId(kind), so that StartListener can listen for the kind again.
//
// Threads: one lock guards the registries and the template; events and connector starts run outside it.
// Connect, Attach and StartListener's accept loop run on the task pool.
class ConnectorController final : public ConnectorEvents,
                                  public ConnectorRequestHandler,
                                  public std::enable_shared_from_this<ConnectorController> {
 public:
  static ConnectorController& Instance();
  static std::shared_ptr<ConnectorController> InstancePtr();
  static void ReleaseInstance();
  // A controller of its own (tests); Instance is the process-wide one.
  static std::shared_ptr<ConnectorController> Create();
  ~ConnectorController() override;

  void SetAuthenticatorProvider(std::shared_ptr<AuthenticatorProvider> provider);
  void SetRequestTemplate(std::string text);
  ConnectorRequest GetRequest() const;
  void SetRequestValue(std::string_view name, std::string value);
  // The request text an outbound attempt of the scheme sends: the template with the scheme, the options, the
  // port of the scheme's listener (left out while the kind does not listen) and the extra text when not
  // empty. An unknown scheme throws the scheme parser's EndpointException.
  std::string RequestText(std::string_view scheme, std::string_view extra = {}) const;
  // The factory table the listeners come from; KeyedActionTable::Instance() unless set.
  void UseTransportTable(const KeyedActionTable& table);

  // Queues an outbound attempt and returns its id (the GUID's lower-case hyphenated text) at once.
  std::string Connect(std::string scheme, int32_t port, std::string roleName, std::string address,
                      std::string secondaryName, std::string postConnectText, uint8_t localChannel,
                      uint8_t remoteChannel, int32_t channelParameter,
                      std::shared_ptr<ConnectionOptions> channelContext,
                      std::optional<transport::ConnectOptions> options, bool flagB, bool flagC,
                      std::optional<Guid> identifier, std::string extra);
  // Queues an inbound attempt over an accepted transport.
  void Attach(std::shared_ptr<transport::ListeningTransport> listener, std::shared_ptr<transport::Transport> transport,
              transport::TransportEndpoint acceptArgument);

  // Listens for kind on port (0: any free port) and returns the bound port. A kind that already listens keeps
  // its working listener and returns its port. A kind without a listening transport throws the table's error.
  int32_t StartListener(int32_t kind, int32_t port);
  void StopListener(int32_t kind);
  int32_t GetListenerPort(int32_t kind) const;
  // The id text that Event03 carries when the listener of kind has failed for good.
  static std::string ListenerFailureId(int32_t kind);
  bool TryGetListener(int32_t kind, ListenerEntry& entry) const;

  void RegisterRole(const std::string& role);
  void UnregisterRole(const std::string& role);
  bool SubscribeRole(const std::string& role,
                     std::function<void(const std::string&, const std::shared_ptr<SessionManager>&)> handler);
  bool IsRoleRegistered(std::string_view role) const;
  void RaiseEvent02(const std::any& a, const std::any& b);

  // Attempts that have not yet reported.
  size_t PendingCount() const;

  // ConnectorRequestHandler: attaches one accepted connection.
  asio::awaitable<void> HandleRequestAsync(ConnectorRequestQueue& queue, std::any first, std::string text) override;

 private:
  ConnectorController();
  std::shared_ptr<transport::ListeningTransport> CreateListener(int32_t kind);
  static asio::awaitable<void> AcceptLoop(std::weak_ptr<ConnectorController> weak, ListenerEntry entry);
  void OnListenerFailed(const ListenerEntry& entry, const std::exception_ptr& error);
  std::shared_ptr<ChannelHandler> TakeAuthenticator() const;
  std::shared_ptr<ConnectionOptions> TakeAcceptOptions() const;
  ConnectorRequest RequestFor(std::string_view scheme, std::optional<int32_t> port) const;
  void Start(Guid id, std::string scheme, int32_t port, std::string roleName, std::string address,
             std::string secondaryName, std::string postConnectText, uint8_t localChannel, uint8_t remoteChannel,
             int32_t channelParameter, std::shared_ptr<ConnectionOptions> channelContext,
             std::optional<transport::ConnectOptions> options, bool flagB, bool flagC,
             std::optional<Guid> identifier, std::string extra);
  void StartInbound(std::shared_ptr<transport::ListeningTransport> listener,
                    std::shared_ptr<transport::Transport> transport, transport::TransportEndpoint acceptArgument);
  void Track(const std::shared_ptr<ServerConnector>& connector);
  void OnConnectorReady(const Guid& id, const std::shared_ptr<SessionManager>& session);
  void OnConnectorFailed(const Guid& id, const std::exception_ptr& error);
  // Removes and returns the pending connector of id.
  std::shared_ptr<ServerConnector> TakePending(const Guid& id);
  void NotifyReady(const std::string& idText, const std::shared_ptr<SessionManager>& session);

  foundation::LogSource log_;
  std::shared_ptr<AuthenticatorProvider> authenticatorProvider_;
  const KeyedActionTable* table_ = nullptr;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::map<int32_t, ListenerEntry> listeners_;
  std::map<std::string, std::shared_ptr<ConnectorNotifier>, std::less<>> roles_;
  std::map<Guid, std::shared_ptr<ServerConnector>> pending_;
  ConnectorRequest request_;
};

}  // namespace tarvex::netclient

#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/common/event.h"
#include "foundation/common/shared_task.h"
#include "foundation/logging/log_source.h"
#include "netclient/connection/session_manager.h"
#include "transport/common/listening_transport.h"

namespace tarvex::netclient {

// One connection attempt, from its start to exactly one outcome: Event01 (the session is up, handed over
// with the id) or Event02 (the attempt failed, with the id and the error). It creates the SessionManager,
// follows five of its events until the outcome and then lets go of them; from Event01 on the receiver owns
// the session. A connector is never reused.
class ServerConnector : public std::enable_shared_from_this<ServerConnector> {
 public:
  virtual ~ServerConnector();
  ServerConnector(const ServerConnector&) = delete;
  ServerConnector& operator=(const ServerConnector&) = delete;

  // The default port of a scheme name (lower-cased): 443 for the kind 2 and 4 names, 2303 for any other.
  static int32_t GetDefaultPort(std::string_view scheme);
  // 2303 for kinds 1 and 3 and every value outside 1 to 4; 443 for kinds 2 and 4.
  static int32_t GetDefaultPortForKind(int32_t kind);

  foundation::Event<const Guid&, const std::shared_ptr<SessionManager>&> Event01;
  foundation::Event<const Guid&, const std::exception_ptr&> Event02;

  std::shared_ptr<ChannelHandler> Authenticator() const { return authenticator_; }
  void SetAuthenticator(std::shared_ptr<ChannelHandler> value) { authenticator_ = std::move(value); }
  const std::string& RequestText() const { return requestText_; }
  void SetRequestText(std::string text) { requestText_ = std::move(text); }
  std::shared_ptr<SessionManager> Session() const { return session_; }
  const Guid& Id() const { return id_; }
  // Whether an outcome has been reported.
  bool Reported() const { return reported_.load(); }

 protected:
  ServerConnector(const Guid& id, std::shared_ptr<ChannelHandler> authenticator, std::string requestText);
  void CreateSession(bool accepting, bool flagB, bool flagC);
  void SubscribeSession();
  void UnsubscribeSession();
  // Reports a failure that happened before or while starting the session (exactly once, like the events).
  void ReportFailure(std::exception_ptr error);

  foundation::LogSource log_;

 private:
  void OnSessionProgress(const ConnectionStatusArgs& args);
  void OnSessionConnected();
  void OnSessionClosed();
  void OnSessionFailed(const ConnectionFailureArgs& args);
  // True for the first outcome only.
  bool TakeOutcome();

  Guid id_;
  std::shared_ptr<ChannelHandler> authenticator_;
  std::string requestText_;
  std::shared_ptr<SessionManager> session_;
  std::atomic<bool> reported_{false};
  std::vector<std::function<void()>> unsubscribers_;
  std::mutex subscriptionMutex_;
};

class OutboundConnector final : public ServerConnector {
 public:
  static std::shared_ptr<OutboundConnector> Create(const Guid& id, std::shared_ptr<ChannelHandler> authenticator,
                                                   std::string requestText);
  // Creates the session (outgoing) and starts its ConnectWithIdentifier with these arguments in this order.
  foundation::SharedTask<void> Connect(std::string scheme, int32_t port, std::string roleName, std::string address,
                                       std::string secondaryName, std::string postConnectText,
                                       uint8_t localChannel, uint8_t remoteChannel, int32_t channelParameter,
                                       std::shared_ptr<ConnectionOptions> channelContext,
                                       std::optional<transport::ConnectOptions> options, bool flagB, bool flagC,
                                       std::optional<Guid> identifier);

 private:
  using ServerConnector::ServerConnector;
};

class InboundConnector final : public ServerConnector {
 public:
  static std::shared_ptr<InboundConnector> Create(const Guid& id,
                                                  std::shared_ptr<transport::ListeningTransport> listener,
                                                  std::shared_ptr<transport::Transport> transport,
                                                  transport::TransportEndpoint acceptArgument,
                                                  std::shared_ptr<ChannelHandler> authenticator,
                                                  std::string requestText);
  // The options the accepted connection's channel 16 uses (its key-exchange secret); none by default.
  void SetChannelContext(std::shared_ptr<ConnectionOptions> context) { channelContext_ = std::move(context); }
  // Creates the session (accepting) and runs its Accept over the transport.
  foundation::SharedTask<void> Connect();

  std::shared_ptr<transport::ListeningTransport> Listener() const { return listener_; }
  std::shared_ptr<transport::Transport> Transport() const { return transport_; }
  const transport::TransportEndpoint& AcceptArgument() const { return acceptArgument_; }

 private:
  using ServerConnector::ServerConnector;
  std::shared_ptr<transport::ListeningTransport> listener_;
  std::shared_ptr<transport::Transport> transport_;
  transport::TransportEndpoint acceptArgument_;
  std::shared_ptr<ConnectionOptions> channelContext_;
};

}  // namespace tarvex::netclient

/*
 * Boils the many events of a SessionManager down to one result for one connection attempt. A
 * derived connector's Connect calls CreateSession, which subscribes before the connect or accept
 * is started, so that early events are not missed. The connected, closed and failed handlers each
 * drop the subscriptions first and then compete for the reported_ flag in TakeOutcome; the winner
 * raises Event01 or Event02. The session's events hold the connector weakly, so somebody else must
 * keep a shared_ptr to it until the outcome has arrived.
 */
#include "netclient/connection/server_connector.h"

#include <algorithm>
#include <cctype>

#include "foundation/logging/log_level.h"
#include "netclient/connection/connection_kinds.h"
#include "netclient/connection/error_text.h"
#include "netclient/errors/net_client_exception.h"
#include "netclient/errors/net_client_log.h"

namespace tarvex::netclient {
namespace {

namespace category = foundation::log_category;
constexpr auto kConnector = category::kConnection;
constexpr std::string_view kClosedBeforeReady = "The session closed before it was ready.";

}  // namespace

// No session is made here: subscribing needs weak_from_this, which yields something only once a
// shared_ptr owns the object. That step waits for CreateSession.
ServerConnector::ServerConnector(const Guid& id, std::shared_ptr<ChannelHandler> authenticator,
                                 std::string requestText)
    : log_(foundation::LogSource::For(NetClientLog::Component(), this)),
      id_(id),
      authenticator_(std::move(authenticator)),
      requestText_(std::move(requestText)) {
  log_.Trace(kConnector, "connector {0}: {1}", FormatGuid(id_), requestText_);
}

// Drops whatever subscriptions no outcome has released yet. The session is not closed here,
// because a receiver of Event01 may still be using it.
ServerConnector::~ServerConnector() { UnsubscribeSession(); }

int32_t ServerConnector::GetDefaultPort(std::string_view scheme) {
  std::string lower(scheme);
  // std::tolower accepts only values that fit an unsigned char (or EOF), so a negative plain char
  // would be undefined behaviour; the lambda's parameter type converts it first.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The kind serves as the index into kNames, and the match goes back through the kind's own port
  // table: a name found at kind 2 gives 443.
  for (const int32_t kind : {3, 1, 4, 2}) {
    if (lower == ConnectionKinds::kNames[static_cast<size_t>(kind)]) return GetDefaultPortForKind(kind);
  }
  return 2303;
}

int32_t ServerConnector::GetDefaultPortForKind(int32_t kind) {
  static constexpr int32_t kPorts[] = {2303, 443, 2303, 443};
  // Must come before the lookup, as the table has only indexes 0 to 3: kind 4 reads kPorts[3] =
  // 443, while 0 or 5 would read outside it.
  if (kind < 1 || kind > 4) return 2303;
  return kPorts[kind - 1];
}

// SessionManager::Create throws when there is neither an authenticator nor a channel handler
// factory. As the Connect methods call this directly, that error leaves Connect as an exception
// and not through Event02.
void ServerConnector::CreateSession(bool accepting, bool flagB, bool flagC) {
  session_ = SessionManager::Create(accepting, authenticator_, flagB, flagC, std::nullopt);
  session_->SetConnectionContext(requestText_);
  SubscribeSession();
}

void ServerConnector::SubscribeSession() {
  if (!session_) return;
  // A strong capture would form a cycle: the connector owns the session, and the session's events
  // own these lambdas.
  std::weak_ptr<ServerConnector> weak = weak_from_this();
  auto& s = *session_;
  // Held until the unsubscriber list is complete. An event that fires on another thread meanwhile
  // waits in UnsubscribeSession; without the lock it could find the list empty and leave the
  // subscriptions behind.
  std::lock_guard lock(subscriptionMutex_);
  const auto t1 = s.Event01.Subscribe([weak](SessionManager&, const ConnectionStatusArgs& args) {
    if (auto self = weak.lock()) self->OnSessionProgress(args);
  });
  const auto t3 = s.Event03.Subscribe([weak](SessionManager&, const SessionSignalArgs&) {
    if (auto self = weak.lock()) self->OnSessionConnected();
  });
  const auto t5 = s.Event05.Subscribe([weak](SessionManager&, const ConnectionFailureArgs& args) {
    if (auto self = weak.lock()) self->OnSessionFailed(args);
  });
  const auto t7 = s.Event07.Subscribe([weak](SessionManager&, const ConnectionClosedArgs&) {
    if (auto self = weak.lock()) self->OnSessionClosed();
  });
  const auto t6 = s.Event06.Subscribe([weak](SessionManager&, const ConnectionFailureArgs& args) {
    if (auto self = weak.lock()) self->OnSessionFailed(args);
  });
  auto session = session_;
  unsubscribers_ = {[session, t1] { session->Event01.Unsubscribe(t1); },
                    [session, t3] { session->Event03.Unsubscribe(t3); },
                    [session, t5] { session->Event05.Unsubscribe(t5); },
                    [session, t7] { session->Event07.Unsubscribe(t7); },
                    [session, t6] { session->Event06.Unsubscribe(t6); }};
}

// Swapping the list out under the lock lets one caller run it; a second call finds it empty and
// does nothing. The unsubscribers themselves run without the lock held.
void ServerConnector::UnsubscribeSession() {
  std::vector<std::function<void()>> unsubscribers;
  {
    std::lock_guard lock(subscriptionMutex_);
    unsubscribers.swap(unsubscribers_);
  }
  for (auto& unsubscribe : unsubscribers) unsubscribe();
}

// exchange returns the old value in one atomic step: the first caller sees false and gets true
// back, a later or competing one sees true and gets false.
bool ServerConnector::TakeOutcome() { return !reported_.exchange(true); }

void ServerConnector::OnSessionProgress(const ConnectionStatusArgs& args) {
  log_.Trace(kConnector, "connector {0}: progress {1}", FormatGuid(id_), args.Status);
}

void ServerConnector::OnSessionConnected() {
  log_.Trace(kConnector, "connector {0}: connected", FormatGuid(id_));
  UnsubscribeSession();
  if (!TakeOutcome()) return;
  // A receiver may drop its last reference to the connector during the raise, while id_ and
  // session_ are still being passed by reference.
  auto keepAlive = shared_from_this();
  Event01.Raise(id_, session_);
}

void ServerConnector::OnSessionClosed() {
  log_.Trace(kConnector, "connector {0}: closed before ready", FormatGuid(id_));
  UnsubscribeSession();
  ReportFailure(std::make_exception_ptr(NetClientException(std::string(kClosedBeforeReady), true)));
}

// Serves both Event05 and Event06 of the session. A null error is replaced, so that receivers of
// Event02 get an exception they can rethrow.
void ServerConnector::OnSessionFailed(const ConnectionFailureArgs& args) {
  log_.Trace(kConnector, "connector {0}: failed: {1}", FormatGuid(id_), ErrorText(args.Error));
  UnsubscribeSession();
  ReportFailure(args.Error ? args.Error
                           : std::make_exception_ptr(NetClientException(std::string(kClosedBeforeReady), true)));
}

void ServerConnector::ReportFailure(std::exception_ptr error) {
  if (!TakeOutcome()) return;
  auto keepAlive = shared_from_this();
  Event02.Raise(id_, error);
}

// ---- OutboundConnector ----

std::shared_ptr<OutboundConnector> OutboundConnector::Create(const Guid& id,
                                                             std::shared_ptr<ChannelHandler> authenticator,
                                                             std::string requestText) {
  // make_shared cannot reach the inherited protected constructor, hence the plain new inside a
  // shared_ptr.
  std::shared_ptr<OutboundConnector> connector(
      new OutboundConnector(id, std::move(authenticator), std::move(requestText)));
  return connector;
}

foundation::SharedTask<void> OutboundConnector::Connect(std::string scheme, int32_t port, std::string roleName,
                                                        std::string address, std::string secondaryName,
                                                        std::string postConnectText, uint8_t localChannel,
                                                        uint8_t remoteChannel, int32_t channelParameter,
                                                        std::shared_ptr<ConnectionOptions> channelContext,
                                                        std::optional<transport::ConnectOptions> options,
                                                        bool flagB, bool flagC, std::optional<Guid> identifier) {
  // flagB becomes the session's sendParameterOnEstablish and flagC its endReleasesStreams. The
  // subscriptions are in place before the connect below begins.
  CreateSession(false, flagB, flagC);
  return Session()->ConnectWithIdentifier(std::move(scheme), port, std::move(roleName), std::move(address),
                                          std::move(secondaryName), std::move(postConnectText), localChannel,
                                          remoteChannel, channelParameter, std::move(channelContext),
                                          std::move(options), identifier);
}

// ---- InboundConnector ----

std::shared_ptr<InboundConnector> InboundConnector::Create(const Guid& id,
                                                           std::shared_ptr<transport::ListeningTransport> listener,
                                                           std::shared_ptr<transport::Transport> transport,
                                                           transport::TransportEndpoint acceptArgument,
                                                           std::shared_ptr<ChannelHandler> authenticator,
                                                           std::string requestText) {
  std::shared_ptr<InboundConnector> connector(
      new InboundConnector(id, std::move(authenticator), std::move(requestText)));
  // Traced before the moves below, which empty acceptArgument.
  connector->log_.Trace(kConnector, "inbound connector {0}: {1}:{2}", FormatGuid(id), acceptArgument.Address.Host,
                        acceptArgument.Address.Port);
  connector->listener_ = std::move(listener);
  connector->transport_ = std::move(transport);
  connector->acceptArgument_ = std::move(acceptArgument);
  return connector;
}

foundation::SharedTask<void> InboundConnector::Connect() {
  // Of the two trailing flags only the second, endReleasesStreams, has an effect here:
  // CompleteEstablishment sends the channel parameter for outgoing sessions only.
  CreateSession(true, true, true);
  if (channelContext_) Session()->Connection().SetChannelContext(channelContext_);
  return Session()->Accept(transport_, acceptArgument_);
}

}  // namespace tarvex::netclient

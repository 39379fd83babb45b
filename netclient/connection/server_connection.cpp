#include "netclient/connection/server_connection.h"

#include <stdexcept>
#include <utility>

#include "foundation/common/ascii_case.h"
#include "foundation/common/text_trim.h"
#include "foundation/logging/log_level.h"
#include "foundation/shared/connection_defaults.h"
#include "foundation/shared/default_identity.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/common/wire_data.h"
#include "netclient/connection/channel_request_answer.h"
#include "netclient/connection/connection_kinds.h"
#include "netclient/connection/stream_channel_link.h"
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/endpoint_exception.h"
#include "netclient/errors/net_client_exception.h"
#include "netclient/errors/net_client_log.h"
#include "transport/tcp/socket_error_to_cause.h"

namespace tarvex::netclient {
namespace {

namespace category = foundation::log_category;
constexpr foundation::LogCategory kChannelLines = category::kConnection | category::kStreamChannel;
constexpr int32_t kTimedOutSocketError = 10060;

std::string FormatOptional(const std::optional<Guid>& id) {
  return FormatGuid(id.value_or(Guid{}));
}

}  // namespace

std::shared_ptr<ServerConnection> ServerConnection::Create(std::optional<Guid> sessionId) {
  return std::shared_ptr<ServerConnection>(new ServerConnection(sessionId));
}

namespace {

// The channel's primary side as the session sees it: it also answers the peer's request for its channel 16.
std::shared_ptr<PrimaryChannelHandler> AnsweringChannel(const std::shared_ptr<ProtocolSession>& session,
                                                        ConnectionChannel& channel) {
  std::weak_ptr<ProtocolSession> weak = session;
  return std::make_shared<ChannelRequestAnswer>(channel.AsPrimaryHandler(),
                                                [weak](uint8_t channel, uint16_t value) {
                                                  auto session = weak.lock();
                                                  return session && session->StartPeerChannel(channel, value);
                                                });
}

}  // namespace

ServerConnection::ServerConnection(std::optional<Guid> sessionId)
    : log_(foundation::LogSource::For(NetClientLog::Component(), this)),
      sessionId_(sessionId),
      channelFactory_(&StreamChannelLink::Create) {
  log_.Trace(category::kConnection, "server connection created, session id {0}", FormatOptional(sessionId));
}

ServerConnection::~ServerConnection() {
  StopWatchdog();
  std::unique_ptr<Subscriptions> subscriptions;
  {
    std::lock_guard lock(mutex_);
    subscriptions = std::move(subscriptions_);
  }
  if (subscriptions) {
    for (auto& remove : subscriptions->removers) remove();
  }
}

std::vector<std::string> ServerConnection::SupportedKindNames() {
  return {ConnectionKinds::kSupportedNames.begin(), ConnectionKinds::kSupportedNames.end()};
}

// ---- dependencies and properties

void ServerConnection::SetChannelFactory(ConnectionChannelFactory factory) {
  std::lock_guard lock(mutex_);
  channelFactory_ = std::move(factory);
}
void ServerConnection::UseTransportTable(const KeyedActionTable& table) {
  std::lock_guard lock(mutex_);
  table_ = &table;
}
void ServerConnection::UseTimerService(foundation::TimerService& timers) {
  std::lock_guard lock(mutex_);
  timers_ = &timers;
}
void ServerConnection::SetReadyTimeLimit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  readyTimeLimit_ = limit;
}

int32_t ServerConnection::CurrentState() const {
  std::lock_guard lock(mutex_);
  return state_;
}
std::optional<Guid> ServerConnection::SessionId() const {
  std::lock_guard lock(mutex_);
  return sessionId_;
}
void ServerConnection::SetSessionId(std::optional<Guid> id) {
  std::lock_guard lock(mutex_);
  sessionId_ = id;
}
std::optional<Guid> ServerConnection::ChannelSessionId() const {
  std::lock_guard lock(mutex_);
  return channelSessionId_;
}
void ServerConnection::SetChannelSessionId(std::optional<Guid> id) {
  std::lock_guard lock(mutex_);
  channelSessionId_ = id;
}
std::shared_ptr<ConnectionOptions> ServerConnection::ChannelContext() const {
  std::lock_guard lock(mutex_);
  return channelContext_;
}
void ServerConnection::SetChannelContext(std::shared_ptr<ConnectionOptions> context) {
  std::lock_guard lock(mutex_);
  channelContext_ = std::move(context);
}
std::shared_ptr<ChannelHandler> ServerConnection::Authenticator() const {
  std::lock_guard lock(mutex_);
  return authenticator_;
}
void ServerConnection::SetAuthenticator(std::shared_ptr<ChannelHandler> authenticator) {
  std::lock_guard lock(mutex_);
  authenticator_ = std::move(authenticator);
}
bool ServerConnection::UsePostConnectText() const {
  std::lock_guard lock(mutex_);
  return usePostConnectText_;
}
void ServerConnection::SetUsePostConnectText(bool value) {
  std::lock_guard lock(mutex_);
  usePostConnectText_ = value;
}
std::string ServerConnection::PostConnectText() const {
  std::lock_guard lock(mutex_);
  return postConnectText_;
}
void ServerConnection::SetPostConnectText(std::string text) {
  std::lock_guard lock(mutex_);
  postConnectText_ = std::move(text);
}
bool ServerConnection::TransportFlag() const {
  std::lock_guard lock(mutex_);
  return transportFlag_;
}
void ServerConnection::SetTransportFlag(bool value) {
  std::lock_guard lock(mutex_);
  transportFlag_ = value;
}
std::any ServerConnection::SessionParam1() const {
  std::lock_guard lock(mutex_);
  return sessionParam1_;
}
void ServerConnection::SetSessionParam1(std::any value) {
  std::lock_guard lock(mutex_);
  sessionParam1_ = std::move(value);
}
std::any ServerConnection::SessionParam2() const {
  std::lock_guard lock(mutex_);
  return sessionParam2_;
}
void ServerConnection::SetSessionParam2(std::any value) {
  std::lock_guard lock(mutex_);
  sessionParam2_ = std::move(value);
}
std::any ServerConnection::SessionParam3() const {
  std::lock_guard lock(mutex_);
  return sessionParam3_;
}
void ServerConnection::SetSessionParam3(std::any value) {
  std::lock_guard lock(mutex_);
  sessionParam3_ = std::move(value);
}
std::optional<std::string> ServerConnection::RequestText() const {
  std::lock_guard lock(mutex_);
  return requestText_;
}
void ServerConnection::SetRequestText(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  requestText_ = std::move(text);
}
std::exception_ptr ServerConnection::Failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}
std::shared_ptr<ProtocolSession> ServerConnection::Session() const {
  std::lock_guard lock(mutex_);
  return session_;
}
std::shared_ptr<ConnectionChannel> ServerConnection::Channel() const {
  std::lock_guard lock(mutex_);
  return channel_;
}
bool ServerConnection::IsRefusedName() const {
  std::lock_guard lock(mutex_);
  return ConnectionKinds::IsRefusedName(secondaryName_);
}

void ServerConnection::SetState(int32_t state) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == state) return;
    state_ = state;
  }
  log_.Trace(category::kConnection, "state {0}", state);
}

bool ServerConnection::IsCurrent(uint64_t number) const {
  std::lock_guard lock(mutex_);
  return number == openNumber_ && !openClosed_;
}

std::shared_ptr<ConnectionOwner> ServerConnection::CurrentOwner() const {
  std::lock_guard lock(mutex_);
  return owner_.lock();
}

std::shared_ptr<ConnectionNotifications> ServerConnection::Notifications() const {
  std::shared_ptr<ConnectionOwner> owner;
  {
    std::lock_guard lock(mutex_);
    if (!ownerWantsNotifications_) return nullptr;
    owner = owner_.lock();
  }
  if (!owner) return nullptr;
  auto notifications = std::dynamic_pointer_cast<ConnectionNotifications>(owner);
  // An owner that asks for notifications must take them; a mistake of the owner's is logged, not thrown
  // into the session that raised the event.
  if (!notifications) log_.Error(category::kConnection, "the owner wants notifications but takes none");
  return notifications;
}

// ---- operations

void ServerConnection::Attach(const std::shared_ptr<ConnectionOwner>& owner) {
  if (!owner) throw std::invalid_argument("An owner is required.");
  auto primary = owner->GetPrimaryHandler();
  auto secondary = owner->GetSecondaryHandler();
  if (!primary || !secondary) throw std::invalid_argument("The owner must give both channel handlers.");
  log_.Trace(category::kConnection, "attach: handlers on channels {0} and {1}", primary->ChannelId(),
             secondary->ChannelId());
  const bool wantsNotifications = owner->WantsNotifications();
  std::lock_guard lock(mutex_);
  owner_ = owner;
  primaryHandler_ = std::move(primary);
  primaryHandlerId_ = primaryHandler_->ChannelId();
  secondaryHandler_ = std::move(secondary);
  secondaryHandlerId_ = secondaryHandler_->ChannelId();
  ownerWantsNotifications_ = wantsNotifications;
}

void ServerConnection::RefreshHandlers() {
  auto owner = CurrentOwner();
  std::shared_ptr<PrimaryChannelHandler> primary = owner ? owner->GetPrimaryHandler() : nullptr;
  std::shared_ptr<SecondaryChannelHandler> secondary = owner ? owner->GetSecondaryHandler() : nullptr;
  std::shared_ptr<ProtocolSession> session;
  {
    std::lock_guard lock(mutex_);
    log_.Trace(category::kConnection, "refresh handlers: channels {0} and {1}", primaryHandlerId_,
               secondaryHandlerId_);
    primaryHandler_ = primary;
    primaryHandlerId_ = primary ? primary->ChannelId() : 0;
    secondaryHandler_ = secondary;
    secondaryHandlerId_ = secondary ? secondary->ChannelId() : 0;
    session = session_;
  }
  if (!session) throw std::logic_error("No protocol session is open.");
  if (primary) session->RegisterPrimaryHandler(primary);
  if (secondary) session->RegisterSecondaryHandler(secondary);
}

std::string ServerConnection::QueryA() const {
  auto session = Session();
  if (!session) throw std::logic_error("No protocol session is open.");
  return session->QueryA();
}
uint64_t ServerConnection::QueryB() const {
  auto session = Session();
  if (!session) throw std::logic_error("No protocol session is open.");
  return session->QueryB();
}
Guid ServerConnection::QueryC() const {
  auto session = Session();
  if (!session) throw std::logic_error("No protocol session is open.");
  return session->QueryC();
}

void ServerConnection::LogOptions(const transport::ConnectOptions& options) const {
  if (!options.Certificate) return;
  const auto& certificate = *options.Certificate;
  log_.Trace(category::kSession, "connect options: {0} {1} {2}",
             certificate.Pinned ? std::string_view(certificate.Pinned->Name) : std::string_view("(no pinned name)"),
             certificate.LoggedValue, certificate.ValidationMode);
}

foundation::SharedTask<void> ServerConnection::ConnectWithCredentials(
    std::string_view kindName, std::string address, int32_t port, std::string userName, std::string password,
    std::string primaryName, std::string secondaryName, transport::ConnectOptions options) {
  log_.Trace(category::kConnection, "connect {0} {1} port {2} as {3}, names {4} and {5}", kindName, address, port,
             userName, primaryName, secondaryName);
  LogOptions(options);
  {
    std::lock_guard lock(mutex_);
    readyReached_ = false;
    kindName_ = std::string(kindName);
    address_ = std::move(address);
    port_ = port;
    userName_ = std::move(userName);
    password_ = std::move(password);
    primaryName_ = std::move(primaryName);
    secondaryName_ = std::move(secondaryName);
    connectOptions_ = std::move(options);
    closeReported_ = false;
  }
  return RunConnect();
}

foundation::SharedTask<void> ServerConnection::ConnectWithId(std::string_view kindName, std::string address,
                                                             int32_t port, std::string primaryName,
                                                             std::string secondaryName, std::string postConnectText,
                                                             transport::ConnectOptions options,
                                                             std::optional<Guid> channelSessionId) {
  log_.Trace(category::kConnection, "connect {0} {1} port {2}, names {3} and {4}, post-connect text {5}, id {6}",
             kindName, address, port, primaryName, secondaryName, postConnectText, FormatOptional(channelSessionId));
  LogOptions(options);
  {
    std::lock_guard lock(mutex_);
    readyReached_ = false;
    kindName_ = std::string(kindName);
    address_ = std::move(address);
    port_ = port;
    primaryName_ = std::move(primaryName);
    secondaryName_ = std::move(secondaryName);
    connectOptions_ = std::move(options);
    channelSessionId_ = channelSessionId;
    usePostConnectText_ = true;
    postConnectText_ = std::move(postConnectText);
    closeReported_ = false;
  }
  return RunConnect();
}

foundation::SharedTask<void> ServerConnection::RunConnect() {
  std::string kindName;
  {
    std::lock_guard lock(mutex_);
    kindName = kindName_;
  }
  log_.Trace(category::kConnection, "connect sequence");
  const int32_t kind = ConnectionKinds::Parse(kindName);
  const bool useChannel = kind != transport::transport_kind::kDirect;
  {
    std::lock_guard lock(mutex_);
    useChannel_ = useChannel;
  }
  RaiseStatus(1000);
  {
    std::lock_guard lock(mutex_);
    failure_ = nullptr;
    // Each sequence reports its own failure once, and a close asked for in an earlier sequence does not turn
    // this one's failure into a plain close: a connection that reconnects reports a later failure too.
    failedRaised_ = false;
    closeRequested_ = false;
  }
  SetState(kConnecting);
  PrepareTransport(kind);

  std::string primaryName;
  {
    std::lock_guard lock(mutex_);
    primaryName = primaryName_;
  }
  const bool alternate =
      foundation::AsciiLowerText(foundation::TrimText(primaryName)) == kAlternateName;
  try {
    if (alternate) {
      OpenAlternate();
    } else {
      OpenOutbound(useChannel);
    }
  } catch (...) {
    DropTransport();
    throw;
  }
  RaiseStatus(200);

  std::shared_ptr<transport::Transport> transport;
  std::shared_ptr<ProtocolSession> session;
  std::string address;
  int32_t port;
  transport::ConnectOptions options;
  uint64_t number;
  {
    std::lock_guard lock(mutex_);
    transport = transport_;
    session = session_;
    address = address_;
    port = port_;
    options = connectOptions_;
    number = openNumber_;
  }
  bool notAddress = false;
  std::string rest;
  const std::string host = WireData::TryRead(address, notAddress, rest, kAddressSeparator);
  if (host.empty()) {
    // Nothing will ever close what this open made: close it before the caller hears of the error.
    AbandonOpen(number);
    throw NetClientException("The address has no host part.", true);
  }
  StartWatchdog(number);
  try {
    return session->Connect(transport, kind, host, port, std::move(options));
  } catch (...) {
    AbandonOpen(number);
    throw;
  }
}

void ServerConnection::PrepareTransport(int32_t kind) {
  log_.Trace(category::kConnection, "transport for kind {0}", kind);
  const KeyedActionTable* table;
  bool flag;
  {
    std::lock_guard lock(mutex_);
    table = table_;
    flag = transportFlag_;
  }
  auto transport = (table ? *table : KeyedActionTable::Instance()).InvokePrimary(kind);
  if (!transport) throw EndpointException();
  transport->ApplyFlag(flag);
  std::lock_guard lock(mutex_);
  transport_ = std::move(transport);
}

Guid ServerConnection::ConnectionIdForOpen() const {
  std::optional<Guid> id;
  {
    std::lock_guard lock(mutex_);
    id = channelSessionId_;
  }
  return id ? *id : foundation::DefaultIdentity::Instance().Id();
}

std::string ServerConnection::RequestTextForOpen(bool plain) const {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    text = requestText_;
  }
  if (text) return *text;
  const auto& defaults = foundation::ConnectionDefaults::Instance();
  return plain ? defaults.RequestText() : defaults.RequestTextFor(std::nullopt);
}

void ServerConnection::OpenOutbound(bool useChannel) {
  Open open = CreateProtocolSession(0, 0);
  std::string primaryName, secondaryName, userName, password;
  std::shared_ptr<ConnectionOptions> context;
  std::any param1, param2, param3;
  std::shared_ptr<PrimaryChannelHandler> primary;
  std::shared_ptr<SecondaryChannelHandler> secondary;
  {
    std::lock_guard lock(mutex_);
    primaryName = primaryName_;
    secondaryName = secondaryName_;
    userName = userName_;
    password = password_;
    context = channelContext_;
    param1 = sessionParam1_;
    param2 = sessionParam2_;
    param3 = sessionParam3_;
    primary = primaryHandler_;
    secondary = secondaryHandler_;
  }
  // A connect without an account keys its answer to the peer's key offer with the shared secret of its
  // options, the secret an accepting end of ours checks it against.
  if (password.empty() && context) password = context->KeyExchangeSecret(false);
  auto& session = *open.session;
  try {
    session.SetPrimaryName(primaryName);
    session.SetSecondaryName(secondaryName);
    session.SetConnectionId(ConnectionIdForOpen());
    session.SetRequestText(RequestTextForOpen(true));
    session.SetSessionParam2(param2);
    session.SetSessionParam1(param1);
    session.SetSessionParam3(param3);
  } catch (...) {
    AbandonOpen(open.number);
    throw;
  }
  log_.Trace(category::kConnection, "session {0}: {1}, {2}", FormatGuid(session.ConnectionId()), session.SettingA(),
             session.SettingB());
  if (useChannel && open.channel) {
    session.RegisterPrimaryHandler(AnsweringChannel(open.session, *open.channel));
    session.RegisterSecondaryHandler(open.channel->AsSecondaryHandler());
    open.channel->SetCredentials(userName, password);
  }
  if (primary) session.RegisterPrimaryHandler(primary);
  if (secondary) session.RegisterSecondaryHandler(secondary);
}

void ServerConnection::OpenAlternate() {
  Open open = CreateProtocolSession(1, 0);
  std::string primaryName, secondaryName;
  std::any param1;
  std::shared_ptr<PrimaryChannelHandler> primary;
  std::shared_ptr<SecondaryChannelHandler> secondary;
  std::shared_ptr<transport::Transport> transport;
  {
    std::lock_guard lock(mutex_);
    primaryName = primaryName_;
    secondaryName = secondaryName_;
    param1 = sessionParam1_;
    primary = primaryHandler_;
    secondary = secondaryHandler_;
    transport = transport_;
  }
  auto& session = *open.session;
  try {
    session.SetPrimaryName(primaryName);
    session.SetSecondaryName(secondaryName);
    session.SetConnectionId(ConnectionIdForOpen());
    session.SetRequestText(RequestTextForOpen(false));
    session.SetSessionParam1(param1);
  } catch (...) {
    AbandonOpen(open.number);
    throw;
  }
  log_.Trace(category::kConnection, "session {0}: {1}", FormatGuid(session.ConnectionId()), session.SettingB());
  if (open.channel) {
    session.RegisterPrimaryHandler(AnsweringChannel(open.session, *open.channel));
    session.RegisterSecondaryHandler(open.channel->AsSecondaryHandler());
  }
  if (primary) session.RegisterPrimaryHandler(primary);
  if (secondary) session.RegisterSecondaryHandler(secondary);
  if (open.channel) open.channel->SetTransport(transport);
}

void ServerConnection::OpenAccepted() {
  Open open = CreateProtocolSession(0, 1);
  auto& session = *open.session;
  session.SetPrimaryName("");
  session.SetConnectionId(ConnectionIdForOpen());
  session.SetRequestText(RequestTextForOpen(false));
  log_.Trace(category::kConnection, "accepted session {0}: {1}", FormatGuid(session.ConnectionId()),
             session.SettingB());
  if (open.channel) {
    session.RegisterPrimaryHandler(AnsweringChannel(open.session, *open.channel));
    session.RegisterSecondaryHandler(open.channel->AsSecondaryHandler());
  }
}

foundation::SharedTask<void> ServerConnection::Accept(std::shared_ptr<transport::Transport> transport) {
  if (!transport) throw std::invalid_argument("A transport is required.");
  log_.Trace(category::kConnection, "accept");
  {
    std::lock_guard lock(mutex_);
    transport_ = transport;
    // An accept starts a sequence of its own: what an earlier sequence of this object recorded must not
    // decide how this one is reported.
    readyReached_ = false;
    closeReported_ = false;
    failedRaised_ = false;
    closeRequested_ = false;
    failure_ = nullptr;
  }
  OpenAccepted();
  RaiseStatus(200);
  uint64_t number;
  std::shared_ptr<ProtocolSession> session;
  {
    std::lock_guard lock(mutex_);
    number = openNumber_;
    session = session_;
  }
  StartWatchdog(number);
  try {
    return session->Attach(std::move(transport));
  } catch (...) {
    AbandonOpen(number);
    throw;
  }
}

bool ServerConnection::Close(bool abortive, bool prepare) {
  log_.Trace(category::kConnection, "close, abortive {0}", abortive);
  std::shared_ptr<ProtocolSession> session;
  {
    std::lock_guard lock(mutex_);
    closeRequested_ = true;
    session = session_;
  }
  StopWatchdog();
  if (!session) return false;
  if (!abortive && prepare) session->PrepareClose();
  return session->Close(abortive ? 1 : 0);
}

// ---- opens

ServerConnection::Open ServerConnection::CreateProtocolSession(uint8_t alternate, uint8_t accepting) {
  log_.Trace(category::kConnection, "create protocol session: alternate {0}, accepting {1}", alternate, accepting);
  std::optional<Guid> sessionId;
  std::shared_ptr<ConnectionOptions> context;
  std::shared_ptr<ChannelHandler> authenticator;
  ConnectionChannelFactory factory;
  bool useChannel;
  {
    std::lock_guard lock(mutex_);
    sessionId = sessionId_;
    context = channelContext_;
    authenticator = authenticator_;
    factory = channelFactory_;
    useChannel = useChannel_ || alternate || accepting;
  }
  auto session = std::make_shared<ProtocolSession>(accepting, sessionId);
  {
    std::lock_guard lock(mutex_);
    if (table_) session->UseTransportTable(*table_);
  }
  ConnectionChannelParameters parameters;
  parameters.Accepting = accepting;
  parameters.Alternate = alternate;
  parameters.Context = std::move(context);
  parameters.Authenticator = std::move(authenticator);
  if (auto owner = CurrentOwner()) {
    parameters.Parameter = owner->GetChannelParameter();
    parameters.Object = owner->GetChannelObject();
  }
  std::shared_ptr<ConnectionChannel> channel;
  if (factory) {
    channel = factory(parameters);
  } else if (useChannel) {
    throw std::logic_error("No stream channel factory is set.");
  }

  Open open;
  std::unique_ptr<Subscriptions> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(subscriptions_);
    open.number = ++openNumber_;
    openClosed_ = false;
    session_ = session;
    channel_ = channel;
  }
  // The previous open's subscriptions go now: nothing of it may touch this open.
  if (previous) {
    for (auto& remove : previous->removers) remove();
  }
  open.session = std::move(session);
  open.channel = std::move(channel);
  SubscribeSession(open);
  SubscribeChannel(open);
  return open;
}

void ServerConnection::DropSubscriptions(uint64_t number) {
  std::unique_ptr<Subscriptions> subscriptions;
  {
    std::lock_guard lock(mutex_);
    if (!subscriptions_ || subscriptions_->number != number) return;
    subscriptions = std::move(subscriptions_);
  }
  for (auto& remove : subscriptions->removers) remove();
}

void ServerConnection::AbandonOpen(uint64_t number) {
  StopWatchdog();
  std::shared_ptr<transport::Transport> transport;
  {
    std::lock_guard lock(mutex_);
    if (number != openNumber_) return;
    openClosed_ = true;
    session_.reset();
    channel_.reset();
    transport = std::move(transport_);
  }
  DropSubscriptions(number);
  if (transport) {
    transport->Close(true);
    transport->Dispose();
  }
}

void ServerConnection::DropTransport() {
  std::shared_ptr<transport::Transport> transport;
  {
    std::lock_guard lock(mutex_);
    transport = std::move(transport_);
  }
  if (transport) {
    transport->Close(true);
    transport->Dispose();
  }
}

// ---- watchdog

void ServerConnection::StartWatchdog(uint64_t number) {
  foundation::TimerService* timers;
  std::chrono::milliseconds limit;
  {
    std::lock_guard lock(mutex_);
    timers = timers_;
    limit = readyTimeLimit_;
  }
  std::weak_ptr<ServerConnection> weak = weak_from_this();
  auto timer = (timers ? *timers : foundation::TimerService::Default()).Start(limit, [weak, number] {
    if (auto self = weak.lock()) self->OnWatchdog(number);
  });
  std::unique_ptr<foundation::OneShotTimer> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(watchdog_, std::move(timer));
  }
  if (previous) previous->Cancel();
}

void ServerConnection::StopWatchdog() {
  std::unique_ptr<foundation::OneShotTimer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(watchdog_);
  }
  if (timer) timer->Cancel();
}

void ServerConnection::OnWatchdog(uint64_t number) {
  std::shared_ptr<ProtocolSession> session;
  const int32_t cause = transport::SocketErrorToCause(kTimedOutSocketError);
  {
    std::lock_guard lock(mutex_);
    if (number != openNumber_ || openClosed_ || readyReached_ || !session_) return;
    session = session_;
    if (!failure_) failure_ = std::make_exception_ptr(ConnectionException(cause));
  }
  log_.Error(category::kConnection, "not ready within the time limit: the session ends");
  SetState(kFailed);
  session->Abort(cause);
}

// ---- raisers

void ServerConnection::RaiseStatus(int32_t status) {
  Event01.Raise(*this, ConnectionStatusArgs(status));
}

void ServerConnection::RaiseReady() {
  Event02.Raise(*this, ConnectionReadyArgs{});
}

void ServerConnection::RaiseFailed(std::exception_ptr error) {
  std::string detail;
  std::any detailObject;
  {
    std::lock_guard lock(mutex_);
    // Without a subscriber the report is not used up.
    if (failedRaised_ || !Event03.HasSubscribers()) return;
    failedRaised_ = true;
    detail = failureDetail_;
    detailObject = failureDetailObject_;
  }
  Event03.Raise(*this, ConnectionFailureArgs(std::move(error), std::move(detail), std::move(detailObject)));
}

void ServerConnection::RaiseError(std::exception_ptr error) {
  Event04.Raise(*this, ConnectionFailureArgs(std::move(error)));
}

void ServerConnection::RaiseClosed(int32_t code) {
  std::exception_ptr failure;
  bool closeRequested;
  int32_t state;
  bool refused;
  {
    std::lock_guard lock(mutex_);
    closeRequested = closeRequested_;
    state = state_;
    refused = ConnectionKinds::IsRefusedName(secondaryName_);
    if (!closeRequested && (state == kFailed || (state == kConnecting && refused))) {
      if (!failure_) failure_ = std::make_exception_ptr(ConnectionException(code));
      failure = failure_;
    }
  }
  if (failure) {
    RaiseFailed(failure);
    return;
  }
  Event05.Raise(*this, ConnectionClosedArgs(code));
}

}  // namespace tarvex::netclient

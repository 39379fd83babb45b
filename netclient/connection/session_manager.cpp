/*
 * Runs one end of a session on top of a ServerConnection. A connect or accept fills the descriptor
 * and starts the connection, whose events return through the handlers made in Subscribe.
 * Establishment needs StartSession on this side and OnPeerReady from the peer, in either order,
 * and CompleteEstablishment joins them. StartData then pumps compressed bytes from the outbound
 * ring to the remote channel, while the primary face feeds received bytes into the inbound ring.
 * mutex_ guards the state, descriptor, sender and outbound stream, inboundMutex_ the inbound
 * stream; events are raised and waiters woken outside both.
 */
#include "netclient/connection/session_manager.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_limits.h"
#include "foundation/common/task_pool.h"
#include "foundation/logging/log_level.h"
#include "netclient/common/zlib_decompressing_stream.h"
#include "netclient/connection/channel_parameter_taker.h"
#include "netclient/connection/connection_kinds.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/role_names.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/net_client_exception.h"
#include "netclient/errors/net_client_log.h"
#include "netclient/errors/net_client_strings.h"
#include "netclient/protocol/protocol_session.h"

namespace tarvex::netclient {
namespace {

namespace category = foundation::log_category;
constexpr auto kSession = category::kConnection;
constexpr std::string_view kNoHandlerText = "A session needs a channel handler or a channel handler factory.";
constexpr std::string_view kNoItemsFactoryText = "A session needs the connection items factory.";
constexpr std::string_view kAnnouncementText = "tarvex";
constexpr std::string_view kParameterMismatch = "The peer confirmed the channel parameter {0}, not the offered one.";
constexpr std::string_view kNoPeerName = "(none)";
// The pump's piece: one ring's worth, sent as one select and its chunks.
constexpr size_t kPumpPiece = 4096;

// Guards the three process-wide settings below. Callers copy a setting out under the lock and
// invoke the copy afterwards, so a callback may itself change the settings. Being function-local,
// the objects are built on first use and do not depend on the order of static initialisation.
std::mutex& StaticMutex() {
  static std::mutex mutex;
  return mutex;
}
SessionManager::ConnectionItemsFactoryFn& ItemsFactory() {
  static SessionManager::ConnectionItemsFactoryFn factory = &SessionManager::DefaultConnectionItems;
  return factory;
}
// Starts out empty, unlike the items factory: a session created without a channel handler fails
// until a factory has been set.
SessionManager::ChannelHandlerFactoryFn& HandlerFactory() {
  static SessionManager::ChannelHandlerFactoryFn factory;
  return factory;
}
// While empty, SetRoleName asks the ConnectorController instead.
SessionManager::RoleCheck& CurrentRoleCheck() {
  static SessionManager::RoleCheck check;
  return check;
}

// any_cast matches the stored type exactly, so each text form is tried by itself. A null const
// char* counts as empty text, whereas an empty any or another type gives nullopt; callers rely on
// that difference to tell "no text" from "empty text".
std::optional<std::string> AnyText(const std::any& value) {
  if (const auto* text = std::any_cast<std::string>(&value)) return *text;
  if (const auto* text = std::any_cast<const char*>(&value)) return std::string(*text ? *text : "");
  if (const auto* text = std::any_cast<std::string_view>(&value)) return std::string(*text);
  return std::nullopt;
}

// The catalogue text with its {0} replaced by the detail.
std::string FormatDetail(std::string_view format, std::string_view detail) {
  // Only the first {0} is replaced, and a text without one comes back unchanged. With the detail
  // 7, kParameterMismatch reads "The peer confirmed the channel parameter 7, not the offered one."
  std::string text(format);
  const auto at = text.find("{0}");
  if (at != std::string::npos) text.replace(at, 3, detail);
  return text;
}

// The descriptor both connect forms start an outbound session with.
SessionDescriptor OutboundDescriptor(const std::string& scheme, int32_t port, const std::string& address,
                                     const std::string& roleName, const std::string& secondaryName,
                                     uint8_t localChannel, uint8_t remoteChannel, int32_t channelParameter,
                                     const std::optional<transport::ConnectOptions>& options) {
  SessionDescriptor d;
  d.Scheme = scheme;
  d.Port = port;
  d.Address = address;
  d.RoleName = roleName;
  d.SecondaryName = secondaryName;
  d.LocalChannel = localChannel;
  d.RemoteChannel = remoteChannel;
  d.Parameter = channelParameter;
  // Starts out equal to the offer, so ConfirmedParameter() cannot tell whether the peer has
  // answered yet.
  d.ConfirmedParameter = channelParameter;
  if (options) d.Options = options->Certificate;
  return d;
}

}  // namespace

// ---- The two channel-handler faces: the protocol session keeps them under different channel numbers ----

class SessionManager::PrimaryFace final : public PrimaryChannelHandler {
 public:
  // The session owns its faces, so a face refers back weakly to avoid a cycle. Once the session is
  // gone, the face reports channel 0 and its other calls do nothing.
  explicit PrimaryFace(std::weak_ptr<SessionManager> owner) : owner_(std::move(owner)) {}
  uint8_t ChannelId() const override {
    auto o = owner_.lock();
    return o ? o->LocalChannel() : 0;
  }
  std::string_view TypeName() const override { return "SessionManager"; }
  void SetHost(RecordSender& sender) override {
    if (auto o = owner_.lock()) o->SetSender(sender);
  }
  // The peer selects the channel before its open record names the mode: the ring and its reader are made at
  // the first data (WriteInboundAsync), when the mode is known, so no reader ever sees the wrong form.
  void CreateIncoming() override {}
  // The strong reference lives in the coroutine frame, which keeps the session alive while the
  // ring write is suspended.
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) override {
    auto o = owner_.lock();
    if (!o) co_return;
    co_await o->WriteInboundAsync(data);
  }
  void OpenChannel(const Msg03Record& record) override {
    if (auto o = owner_.lock()) o->OnChannelOpen(record);
  }
  // Does more than its name says: OnParameterConfirmed compares the value with the offered
  // parameter and throws on a mismatch, and the exception passes through here to the caller.
  void LogRecordValue(const MsgValue16Record& record) override {
    if (auto o = owner_.lock()) o->OnParameterConfirmed(record);
  }
  void SelectChannel(const LeadRecord&) override {}
  void DataEnded(const LeadRecord&) override {
    if (auto o = owner_.lock()) o->EndInbound();
  }

 private:
  std::weak_ptr<SessionManager> owner_;
};

class SessionManager::SecondaryFace final : public SecondaryChannelHandler {
 public:
  // Weak for the same reason as in the primary face; here the channel number is the remote one.
  explicit SecondaryFace(std::weak_ptr<SessionManager> owner) : owner_(std::move(owner)) {}
  uint8_t ChannelId() const override {
    auto o = owner_.lock();
    return o ? o->RemoteChannel() : 0;
  }
  std::string_view TypeName() const override { return "SessionManager"; }
  void Start(RecordSender& sender, int32_t value) override {
    if (auto o = owner_.lock()) o->AttachSender(sender, value);
  }
  // Shares the dataStarted_ flag with StartData: whichever of the two comes first under the lock
  // gets the ring. Any later caller, or one whose session is gone, receives an empty stream
  // instead of a null pointer.
  std::shared_ptr<foundation::ByteStream> OpenOutgoing() override {
    auto o = owner_.lock();
    std::shared_ptr<BlockingByteRing> ring;
    if (o) {
      std::lock_guard lock(o->mutex_);
      // The session's own pump reads the ring once its data started: a second reader would split the stream.
      if (!o->dataStarted_) {
        o->dataStarted_ = true;
        ring = o->outboundRing_;
      }
    }
    if (ring) return ring;
    // Nothing is ever written to this ring; it is completed at once, so its reader meets the end
    // of the data straight away.
    auto empty = std::make_shared<BlockingByteRing>(16);
    empty->CompleteWriting();
    return empty;
  }
  void CloseOutgoing() override {
    if (auto o = owner_.lock()) o->EndOutbound();
  }
  void ReceiveSecurityRecord(const MsgRecord&) override {
    throw std::logic_error("A session carries no security records.");
  }

 private:
  std::weak_ptr<SessionManager> owner_;
};

// ---- Static factories ----

void SessionManager::SetConnectionItemsFactory(ConnectionItemsFactoryFn factory) {
  // Initialize reads this setting once per session, so a change reaches only sessions created
  // afterwards. Setting an empty function makes the creation of further sessions throw.
  std::lock_guard lock(StaticMutex());
  ItemsFactory() = std::move(factory);
}
SessionManager::ConnectionItemsFactoryFn SessionManager::ConnectionItemsFactory() {
  std::lock_guard lock(StaticMutex());
  return ItemsFactory();
}
void SessionManager::SetChannelHandlerFactory(ChannelHandlerFactoryFn factory) {
  std::lock_guard lock(StaticMutex());
  HandlerFactory() = std::move(factory);
}
SessionManager::ChannelHandlerFactoryFn SessionManager::ChannelHandlerFactory() {
  std::lock_guard lock(StaticMutex());
  return HandlerFactory();
}
std::any SessionManager::DefaultConnectionItems(ServerConnection&) {
  return std::string(ProtocolSession::kDefaultHelloItemC);
}
// Looked up afresh each time an accepting session learns its peer's role, so a change also affects
// sessions that already exist. An empty check restores the question to the ConnectorController.
void SessionManager::SetRoleCheck(RoleCheck check) {
  std::lock_guard lock(StaticMutex());
  CurrentRoleCheck() = std::move(check);
}

// ---- Construction ----

SessionManager::SessionManager(bool accepting, std::shared_ptr<ChannelHandler> channelHandler,
                               bool sendParameterOnEstablish, bool endReleasesStreams)
    : log_(foundation::LogSource::For(NetClientLog::Component(), this)),
      accepting_(accepting),
      sendParameterOnEstablish_(sendParameterOnEstablish),
      endReleasesStreams_(endReleasesStreams),
      channelHandler_(std::move(channelHandler)) {}

// Construction takes two steps because Initialize uses weak_from_this for the faces and
// subscriptions, and that works only once the shared_ptr owns the object. If Initialize throws,
// the half-built session is destroyed, which is why the destructor tests connection_ for null.
std::shared_ptr<SessionManager> SessionManager::Create(bool accepting, std::shared_ptr<ChannelHandler> channelHandler,
                                                       bool sendParameterOnEstablish, bool endReleasesStreams,
                                                       std::optional<Guid> sessionId) {
  std::shared_ptr<SessionManager> session(
      new SessionManager(accepting, std::move(channelHandler), sendParameterOnEstablish, endReleasesStreams));
  session->Initialize(sessionId);
  return session;
}

void SessionManager::Initialize(std::optional<Guid> sessionId) {
  log_.Trace(kSession, "session manager: accepting {0}, handler {1}, send parameter {2}, end releases {3}",
             accepting_, channelHandler_ ? "given" : "from the factory", sendParameterOnEstablish_,
             endReleasesStreams_);
  // A handler given by the caller takes precedence, and then the factory is not consulted at all.
  if (!channelHandler_) {
    auto factory = ChannelHandlerFactory();
    if (!factory) {
      log_.InfoCategory(kSession, "no channel handler and no factory");
      throw NetClientException(std::string(kNoHandlerText), true);
    }
    channelHandler_ = factory();
  }
  auto itemsFactory = ConnectionItemsFactory();
  if (!itemsFactory) {
    log_.InfoCategory(kSession, "no connection items factory");
    throw NetClientException(std::string(kNoItemsFactoryText), true);
  }
  connection_ = ServerConnection::Create(sessionId);
  primaryFace_ = std::make_shared<PrimaryFace>(weak_from_this());
  secondaryFace_ = std::make_shared<SecondaryFace>(weak_from_this());
  // Subscribed before the items factory receives the connection, so an event raised from inside
  // the factory already reaches this session.
  Subscribe();
  ApplyConnectionItems(itemsFactory);
}

// Ends everything that could still wait on this session. The weak references have expired by now,
// so events caused by Close(true) cannot call back into the dying object through the handlers of
// Subscribe.
SessionManager::~SessionManager() {
  std::shared_ptr<BlockingByteRing> inbound, outbound;
  {
    std::lock_guard lock(inboundMutex_);
    inbound = inboundRing_;
  }
  foundation::CompletionSource<void> channelDone;
  std::optional<foundation::CompletionSource<void>> parameterDone;
  {
    std::lock_guard lock(mutex_);
    outbound = outboundRing_;
    if (sender_) sender_->Release();
    channelDone = channelDone_;
    parameterDone = parameterDone_;
  }
  // A send still waiting for channel 16's end (the channel parameter's) holds only the wait's own task: left
  // unwoken it would never end, and its frame and sender would stay for the life of the process. Completed
  // outside the lock: a waiter may resume inside the call.
  channelDone.TrySetResult();
  if (parameterDone) parameterDone->TrySetResult();
  if (inbound) inbound->CompleteWriting();
  if (outbound) outbound->CompleteWriting();
  if (connection_) connection_->Close(true);
}

void SessionManager::ApplyConnectionItems(const ConnectionItemsFactoryFn& factory) {
  std::any items = factory(*connection_);
  // An item that holds no text, such as an int or an empty any, is refused here, which makes
  // Create fail. The original any is stored, not its text. Both connect forms overwrite it with
  // the role name later, so the factory's item lasts only for accepting sessions.
  if (!AnyText(items)) throw std::bad_any_cast();
  connection_->SetSessionParam1(std::move(items));
}

// Wires the connection's events to this session, every handler through a weak reference because
// the session owns the connection. The numbers on the two sides mostly differ: the connection's
// Event02 ends up as this session's Event03, its Event04 as Event06 and its Event05 as Event07.
// Check both sides before changing a pair.
void SessionManager::Subscribe() {
  std::weak_ptr<SessionManager> weak = weak_from_this();
  auto& c = *connection_;
  // A relay passes the connection's argument object on unchanged, with this session manager as sender.
  auto relay = [weak](auto member) {
    return [weak, member](ServerConnection&, const auto& args) {
      if (auto self = weak.lock()) {
        auto& event = (*self).*member;
        if (event.HasSubscribers()) event.Raise(*self, args);
      }
    };
  };
  // The state turns to closed and the session's leftovers are cleared before Event05 is raised, so
  // a subscriber sees a finished session. The lock's scope ends early because EndSessionState
  // takes mutex_ itself.
  c.Event03.Subscribe([weak](ServerConnection&, const ConnectionFailureArgs& args) {
    auto self = weak.lock();
    if (!self) return;
    self->log_.InfoCategory(kSession, "connection failed");
    {
      std::lock_guard lock(self->mutex_);
      self->state_ = kClosed;
    }
    self->EndSessionState();
    self->Event05.Raise(*self, args);
  });
  c.Event02.Subscribe([weak](ServerConnection&, const ConnectionReadyArgs&) {
    if (auto self = weak.lock()) self->OnConnectionUp();
  });
  c.Event05.Subscribe([weak](ServerConnection&, const ConnectionClosedArgs& args) {
    if (auto self = weak.lock()) self->OnConnectionClosed(args.Code);
  });
  // Each status is a chance to find the connection's channel and watch for its end; WatchChannel
  // ignores a channel it already knows.
  c.Event01.Subscribe([weak](ServerConnection&, const ConnectionStatusArgs& args) {
    auto self = weak.lock();
    if (!self) return;
    self->log_.Trace(kSession, "status {0}", args.Status);
    self->WatchChannel();
    if (self->Event01.HasSubscribers()) self->Event01.Raise(*self, ConnectionStatusArgs(args.Status));
  });
  c.Event04.Subscribe([weak](ServerConnection&, const ConnectionFailureArgs& args) {
    auto self = weak.lock();
    if (!self) return;
    self->log_.InfoCategory(kSession, "connection error");
    if (self->Event06.HasSubscribers()) self->Event06.Raise(*self, ConnectionFailureArgs(args.Error));
  });
  // Without a descriptor the identity is dropped, since there is nowhere to keep it. An outgoing
  // session gets its PeerInfo here, while Accept has already made one.
  c.Event06.Subscribe([weak](ServerConnection&, const PeerInfoArgs& args) {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    if (!self->descriptor_) return;
    auto& d = *self->descriptor_;
    if (!d.Peer) d.Peer = std::make_shared<PeerInfo>();
    d.Peer->FirstIdText = FormatGuid(args.FirstId);
    d.Peer->SecondIdText = FormatGuid(args.SecondId);
    d.Peer->ObjectA = args.ObjectA;
    d.Peer->ObjectB = args.ObjectB;
    d.Peer->Value = args.Value;
    // Replaces the host that Accept took from the transport address. An ObjectC that is not text
    // becomes "(none)".
    d.Peer->Host = AnyText(args.ObjectC).value_or(std::string(kNoPeerName));
    d.Peer->ObjectD = args.ObjectD;
    d.Peer->ObjectE = args.ObjectE;
    self->log_.Trace(kSession, "peer {0} {1} value {2}", d.Peer->SecondIdText, d.Peer->FirstIdText, d.Peer->Value);
  });
  c.Event08.Subscribe([weak](ServerConnection&, const Event22Record& args) {
    auto self = weak.lock();
    if (!self) return;
    // The flag is copied under the lock and the text sent after it, because SendChannelText takes
    // mutex_ again through SenderFor and RemoteChannel.
    bool announce;
    {
      std::lock_guard lock(self->mutex_);
      announce = self->announceOnRelay_;
    }
    if (announce) self->SendChannelText(0x40000001u, 0, kAnnouncementText);
    if (self->Event12.HasSubscribers()) self->Event12.Raise(*self, args);
  });
  c.Event09.Subscribe(relay(&SessionManager::Event13));
  c.Event10.Subscribe(relay(&SessionManager::Event14));
  c.Event11.Subscribe(relay(&SessionManager::Event19));
  c.Event12.Subscribe(relay(&SessionManager::Event20));
  c.Event13.Subscribe(relay(&SessionManager::Event21));
  c.Event15.Subscribe(relay(&SessionManager::Event15));
  c.Event16.Subscribe(relay(&SessionManager::Event16));
  c.Event17.Subscribe(relay(&SessionManager::Event17));
  c.Event18.Subscribe([weak](ServerConnection&, const Event27Record& args) {
    auto self = weak.lock();
    if (!self) return;
    {
      // Stored before the raise, so that a subscriber calling LastRelayedArgs already finds this
      // record. It has a mutex of its own and does not hold up the session state.
      std::lock_guard lock(self->relayMutex_);
      self->lastRelayedArgs_ = args;
    }
    if (self->Event18.HasSubscribers()) self->Event18.Raise(*self, args);
  });
}

// ---- Connection events with behaviour ----

void SessionManager::WatchChannel() {
  // Completes channelDone_ when the connection's channel ends, which is what releases the
  // parameter record and the pump.
  auto channel = connection_->Channel();
  if (!channel) return;
  // The address serves purely as an identity, to subscribe once per channel object.
  // EndSessionState sets it back to 0, because a later channel may be allocated at the same
  // address.
  const auto key = reinterpret_cast<uintptr_t>(channel.get());
  foundation::CompletionSource<void> done;
  {
    std::lock_guard lock(mutex_);
    if (channelWatched_ == key) return;
    channelWatched_ = key;
    done = channelDone_;
  }
  // Captures the completion source and not the session. A late end of an old channel therefore
  // completes only the old source, which EndSessionState has already replaced, and cannot release
  // the next session's pump too early.
  channel->Event02.Subscribe([done](ConnectionChannel&) { done.TrySetResult(); });
}

// Marks the session connected and, for an outgoing one that sends a greeting, begins it. Accepting
// sessions and those from ConnectWithIdentifier stay merely connected until BeginSession or
// StartSession is called.
void SessionManager::OnConnectionUp() {
  log_.Trace(kSession, "connection up");
  bool begin;
  std::optional<foundation::CompletionSource<void>> channelDone;
  {
    std::lock_guard lock(mutex_);
    if (state_ == kConnected) return;
    state_ = kConnected;
    begin = !accepting_ && !skipGreeting_;
    // A connection without channel 16 has no end record to wait for.
    if (channelWatched_ == 0) channelDone = channelDone_;
  }
  // Outside the lock: a waiter may resume inside the call.
  if (channelDone) channelDone->TrySetResult();
  // Comes before the raise, so that subscribers of Event03 find such a session already begun.
  if (begin) BeginSession();
  log_.Trace(kSession, "raising connection up");
  Event03.Raise(*this, SessionSignalArgs{});
}

// Leaves the state at kIdle, where a failure leaves kClosed. Cleanup comes first and Event07 last,
// so a subscriber that connects again from inside the event starts from cleared flags.
void SessionManager::OnConnectionClosed(int32_t code) {
  log_.Trace(kSession, "connection closed: {0:X8}", code);
  EndSessionState();
  {
    std::lock_guard lock(mutex_);
    state_ = kIdle;
  }
  if (Event07.HasSubscribers()) Event07.Raise(*this, ConnectionClosedArgs(code));
}

void SessionManager::EndSessionState() {
  // Ending both rings first wakes a reader of the received data and lets the pump run out.
  ReleaseInbound();
  CompleteOutbound();
  std::shared_ptr<RecordSenderHandle> sender;
  foundation::CompletionSource<void> channelDone;
  std::optional<foundation::CompletionSource<void>> parameterDone;
  {
    std::lock_guard lock(mutex_);
    // What a reconnect must do again; the next connect or start makes fresh rings and zlib streams.
    sessionBegun_ = false;
    sessionStarting_ = false;
    sessionStarted_ = false;
    peerReady_ = false;
    dataStarted_ = false;
    parameterSent_ = false;
    peerAnswer_.reset();
    // Whatever still waits for the ended session's channel 16 (the pump, the parameter's send) wakes and finds
    // the session gone, instead of waiting for ever.
    channelDone = std::exchange(channelDone_, foundation::CompletionSource<void>());
    parameterDone = std::exchange(parameterDone_, std::nullopt);
    channelWatched_ = 0;
    sender = std::exchange(sender_, nullptr);
  }
  // Outside the lock: a waiter may resume inside the call.
  channelDone.TrySetResult();
  if (parameterDone) parameterDone->TrySetResult();
  {
    // Forgets the peer's channel-open record, so data of the next session is again refused until
    // that session is established or its own open record arrives.
    std::lock_guard lock(inboundMutex_);
    inboundOpened_ = false;
    inboundMode_ = 0;
  }
  if (sender) sender->Release();
}

// ---- Started by the owner ----

foundation::SharedTask<void> SessionManager::Connect(std::string scheme, int32_t port, std::string roleName,
                                                     std::string address, std::string secondaryName,
                                                     uint16_t greetingCode, std::string greetingText,
                                                     std::string userName, std::string password,
                                                     uint8_t localChannel, uint8_t remoteChannel,
                                                     int32_t channelParameter,
                                                     std::optional<transport::ConnectOptions> options) {
  // The trace carries the user name but leaves out the password.
  log_.Trace(kSession, "connect {0}:{1} role {2} address {3} secondary {4} greeting {5} {6} user {7} channels {8} {9} "
             "parameter {10}", scheme, port, roleName, address, secondaryName, greetingCode, greetingText, userName,
             localChannel, remoteChannel, channelParameter);
  auto descriptor = OutboundDescriptor(scheme, port, address, roleName, secondaryName, localChannel, remoteChannel,
                                       channelParameter, options);
  descriptor.GreetingText = greetingText;
  descriptor.GreetingCode = greetingCode;
  // Must precede the call that starts the connection: events may arrive at once and need the
  // descriptor and the outbound ring. The credentials do not enter the descriptor.
  BeginOutbound(std::move(descriptor), false);
  connection_->SetSessionParam3(protocolOptionB_);
  // The role name travels as the hello's item C.
  connection_->SetSessionParam1(roleName);
  return connection_->ConnectWithCredentials(scheme, address, port, std::move(userName), std::move(password),
                                             roleName, secondaryName, options.value_or(transport::ConnectOptions{}));
}

foundation::SharedTask<void> SessionManager::ConnectWithIdentifier(
    std::string scheme, int32_t port, std::string roleName, std::string address, std::string secondaryName,
    std::string postConnectText, uint8_t localChannel, uint8_t remoteChannel, int32_t channelParameter,
    std::shared_ptr<ConnectionOptions> channelContext, std::optional<transport::ConnectOptions> options,
    std::optional<Guid> identifier) {
  log_.Trace(kSession, "connect {0}:{1} role {2} address {3} secondary {4} post-connect {5} channels {6} {7} "
             "parameter {8} id {9}", scheme, port, roleName, address, secondaryName, postConnectText, localChannel,
             remoteChannel, channelParameter, FormatGuid(identifier.value_or(Guid{})));
  // Passing true suppresses the greeting and also keeps OnConnectionUp from beginning the session
  // by itself. The post-connect text goes to the connection and is not stored as the greeting.
  BeginOutbound(OutboundDescriptor(scheme, port, address, roleName, secondaryName, localChannel, remoteChannel,
                                   channelParameter, options),
                true);
  connection_->SetChannelContext(std::move(channelContext));
  connection_->SetSessionParam1(roleName);
  // A missing identifier is passed on as an empty optional; only the trace above shows a default
  // Guid in its place.
  return connection_->ConnectWithId(scheme, address, port, roleName, secondaryName, postConnectText,
                                    options.value_or(transport::ConnectOptions{}), identifier);
}

// The preparation shared by both connect forms. Everything set on the connection here has to be in
// place before the connect call that follows.
void SessionManager::BeginOutbound(SessionDescriptor descriptor, bool skipGreeting) {
  {
    std::lock_guard lock(mutex_);
    if (skipGreeting) skipGreeting_ = true;
    descriptor_ = std::move(descriptor);
    state_ = kConnecting;
  }
  // Needs the descriptor stored above, because the compressing writer picks its flush mode from
  // the remote channel.
  EnsureOutbound();
  connection_->Attach(shared_from_this());
  connection_->SetAuthenticator(channelHandler_);
  connection_->SetTransportFlag(transportFlag_);
  connection_->SetSessionParam2(protocolOptionA_);
}

foundation::SharedTask<void> SessionManager::Accept(std::shared_ptr<transport::Transport> transport,
                                                    const transport::TransportEndpoint& acceptArgument) {
  log_.Trace(kSession, "accept {0}:{1}", acceptArgument.Address.Host, acceptArgument.Address.Port);
  {
    std::lock_guard lock(mutex_);
    SessionDescriptor d;
    // The number stands in when the kind has no name: if NameOf throws for a kind 9, the scheme
    // stays "9" and the accept goes on.
    d.Scheme = std::to_string(acceptArgument.Kind);
    try {
      d.Scheme = ConnectionKinds::NameOf(acceptArgument.Kind);
    } catch (const std::out_of_range&) {
    }
    d.Port = acceptArgument.Address.Port;
    d.Address = acceptArgument.Address.Host;
    d.Peer = std::make_shared<PeerInfo>();
    d.Peer->Host = acceptArgument.Address.Host;
    descriptor_ = std::move(d);
  }
  // No outbound ring is made here, unlike in BeginOutbound: an accepting end learns its channels
  // from the peer's role, so StartSession makes the ring later.
  connection_->Attach(shared_from_this());
  connection_->SetAuthenticator(channelHandler_);
  return connection_->Accept(std::move(transport));
}

// The state changes first, so StartData refuses from here on. The session's other flags are not
// reset here; EndSessionState does that when the connection reports its failure or close.
void SessionManager::Close(bool abortive) {
  log_.Trace(kSession, "close, abortive {0}", abortive);
  {
    std::lock_guard lock(mutex_);
    state_ = kClosed;
  }
  ReleaseInbound();
  CompleteOutbound();
  connection_->Close(abortive, true);
}

// Lets buffered data leave before closing, in two stages under one time limit: the pump drains the
// ring, then the protocol session sends what it still queues. The result tells whether both
// finished; if not, the close is abortive.
foundation::SharedTask<bool> SessionManager::CloseAfterSending(std::chrono::milliseconds limit) {
  log_.Trace(kSession, "close after sending, within {0} ms", static_cast<int64_t>(limit.count()));
  std::optional<foundation::SharedTask<void>> pump;
  {
    std::lock_guard lock(mutex_);
    pump = pump_;
  }
  // The pump takes what the ring still holds, then ends its channel.
  CompleteOutbound();
  return foundation::SpawnShared(
      foundation::TaskPool::Executor(),
      [self = shared_from_this(), pump, limit]() -> asio::awaitable<bool> {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool pumped = true;
        if (pump) {
          // Without a pump there is nothing to drain and pumped stays true. With one, its own
          // completion is asked after the wait, so a timeout skips the second stage and leads to
          // the abortive close.
          co_await foundation::CompletesWithin(*pump, limit).WaitAsync();
          pumped = pump->IsCompleted();
        }
        bool delivered = false;
        const auto session = self->connection_->Session();
        if (pumped && session) {
          // The second stage gets what the first left over: with a limit of 500 ms and a pump that
          // took 200, about 300 ms remain. At least 1 ms is passed, since the difference can reach
          // zero or fall below it.
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
          delivered = co_await session->CloseAfterSending(std::max(left, std::chrono::milliseconds(1))).ResultAsync();
        }
        if (!delivered)
          self->log_.Warning(kSession, "the session's outbound data did not leave within {0} ms",
                             static_cast<int64_t>(limit.count()));
        self->Close(!delivered);
        co_return delivered;
      });
}

// The status appears only in the trace; the connection is closed in the ordinary way and is not
// given the code.
void SessionManager::CloseWithStatus(uint32_t status) {
  log_.Trace(kSession, "close with status {0:X8}", status);
  Close(false);
}

void SessionManager::Release(int32_t value) {
  log_.Trace(kSession, "release {0}", value);
  // A session that is idle or already closed only has its rings ended, so a repeated release does
  // not close the connection again. The value is merely traced.
  bool open;
  {
    std::lock_guard lock(mutex_);
    open = state_ != kIdle && state_ != kClosed;
  }
  if (open) {
    Close(false);
  } else {
    ReleaseInbound();
    CompleteOutbound();
  }
}

// Rethrowing is the way to get the text out of an exception_ptr; a null error or a foreign type is
// logged as "(none)". Event06 is raised before the connection is closed, so subscribers learn the
// reason ahead of the close.
void SessionManager::Fail(std::exception_ptr error) {
  std::string message = "(none)";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  log_.InfoCategory(kSession, "session failed: {0}", message);
  if (Event06.HasSubscribers()) Event06.Raise(*this, ConnectionFailureArgs(error));
  connection_->Close(false, true);
}

void SessionManager::SetSendRate(int32_t rate) {
  // Acts on the current ring only and does nothing when there is none. A ring that EnsureOutbound
  // makes later does not take the rate over, so it has to be set again for a new session.
  auto ring = OutboundRing();
  if (ring) ring->ConfigureWriter(rate);
}

// ---- Establishment ----

void SessionManager::BeginSession() {
  log_.Trace(kSession, "begin session");
  {
    // The flag opens the sends guarded by Begun and makes a second call harmless. StartSession
    // sets it too, so a BeginSession after a direct start returns here.
    std::lock_guard lock(mutex_);
    if (sessionBegun_) return;
    sessionBegun_ = true;
  }
  log_.Trace(kSession, "session begun");
  StartSession();
}

// Runs once per session, guarded by sessionStarting_. An outgoing end has its channels from the
// connect and goes straight to sending its role; an accepting end first derives them from the two
// roles, which SetRoleName must have stored by then.
void SessionManager::StartSession() {
  std::string role;
  {
    std::lock_guard lock(mutex_);
    if (sessionStarting_) return;
    sessionStarting_ = true;
    // The accepting end's sends (its role name) are gated like an outgoing end's.
    sessionBegun_ = true;
    if (!descriptor_) throw std::logic_error("The session has no descriptor.");
    role = descriptor_->RoleName;
  }
  log_.Trace(kSession, "start session, role {0}", role);
  if (accepting_) {
    {
      std::lock_guard lock(mutex_);
      // With no peer role there is nothing to derive channels from, so the ring, the parameter
      // taker and the role name record are all skipped.
      if (descriptor_->PeerRoleName.empty()) {
        log_.Trace(kSession, "no peer role yet");
        sessionStarted_ = true;
        return;
      }
      // The roles cross over: we receive on the channel of the peer's role and send on the channel
      // of our own.
      descriptor_->LocalChannel = RoleNames::ChannelOf(descriptor_->PeerRoleName);
      descriptor_->RemoteChannel = RoleNames::ChannelOf(descriptor_->RoleName);
    }
    // These steps follow the channel assignment because each depends on it: the writer's flush
    // mode, the numbers the faces report, and the channel for which the taker is registered. The
    // locked scope has ended, as they take mutex_ themselves.
    EnsureOutbound();
    connection_->RefreshHandlers();
    RegisterParameterTaker();
  }
  {
    // Only now may the establishment complete: the peer's readiness, reported on another thread, must not
    // establish a session whose outbound ring and channel handlers are still being made.
    std::lock_guard lock(mutex_);
    sessionStarted_ = true;
  }
  // The role goes out before this side tries to complete, so it precedes the greeting and the
  // channel parameter.
  auto sender = SenderFor("role name");
  if (sender) sender->SendRoleName(role);
  CompleteEstablishment();
}

void SessionManager::RegisterParameterTaker() {
  // With separate channels the primary face answers for the local one only, so a value record that
  // names the remote channel needs a handler of its own.
  uint8_t local = 0, remote = 0;
  {
    std::lock_guard lock(mutex_);
    if (!descriptor_) return;
    local = descriptor_->LocalChannel;
    remote = descriptor_->RemoteChannel;
  }
  // One channel both ways: the primary face already takes the value record.
  if (remote == local) return;
  auto session = connection_->Session();
  if (!session) return;
  // Both captures are weak: the protocol session is given this handler, and a strong reference
  // back to it or to this manager could keep them alive through each other.
  std::weak_ptr<SessionManager> weakSelf = weak_from_this();
  std::weak_ptr<ProtocolSession> weakSession = session;
  session->RegisterPrimaryHandler(std::make_shared<ChannelParameterTaker>(
      remote,
      [weakSelf](uint16_t value) {
        if (auto self = weakSelf.lock()) self->log_.Trace(kSession, "the peer's channel parameter {0}", value);
      },
      [weakSession](uint8_t channel) {
        if (auto s = weakSession.lock()) s->ReleaseCurrentChannel(channel);
      }));
}

// Handles the peer's half of the establishment. An outgoing session first checks the answer
// against its own role; an accepting session, or an answer without text, skips that check and
// simply marks the peer ready.
void SessionManager::OnPeerReady(const std::any& value) {
  const auto text = AnyText(value);
  log_.Trace(kSession, "peer ready: {0}", text.value_or(""));
  if (!accepting_ && text) {
    // An outgoing session's peer answers with its role: it must be our role's counterpart.
    std::string own;
    {
      std::lock_guard lock(mutex_);
      own = descriptor_ ? descriptor_->RoleName : std::string();
    }
    bool matches = false;
    // An own role without a known counterpart makes CounterpartOf throw, which is treated like a
    // wrong answer. Either way Fail runs and peerReady_ stays false, so this answer cannot
    // establish the session.
    try {
      matches = RoleNames::CounterpartOf(own) == *text;
    } catch (const MessageFormatException&) {
      matches = false;
    }
    if (!matches) {
      Fail(std::make_exception_ptr(
          NetClientException(FormatDetail(NetClientStrings::Text03(), *text), true)));
      return;
    }
    std::lock_guard lock(mutex_);
    descriptor_->PeerRoleName = *text;
  }
  {
    std::lock_guard lock(mutex_);
    peerReady_ = true;
  }
  CompleteEstablishment();
}

// Called from both StartSession and OnPeerReady. The first call finds one of the two flags missing
// and returns, the second completes; the check for kEstablished stops a repeat. What to send is
// decided in the locked part and sent after it.
void SessionManager::CompleteEstablishment() {
  bool greeting = false, parameter = false;
  uint16_t code = 0;
  std::string text;
  uint8_t local = 0;
  int32_t value = 0;
  foundation::SharedTask<void> channelDone;
  foundation::CompletionSource<void> parameterDone;
  {
    std::lock_guard lock(mutex_);
    if (!sessionStarted_ || !peerReady_ || state_ == kEstablished) return;
    state_ = kEstablished;
    // An accepting session sends neither greeting nor parameter; for it only the state changes and
    // Event04 is raised.
    if (!accepting_ && descriptor_) {
      greeting = !skipGreeting_;
      parameter = sendParameterOnEstablish_;
      code = descriptor_->GreetingCode;
      text = descriptor_->GreetingText;
      local = descriptor_->LocalChannel;
      value = descriptor_->Parameter;
    }
    if (parameter) {
      // Decided with the state: a StartData that finds the session established also finds the parameter
      // its pump must let go first.
      parameterDone_ = parameterDone;
      // The task is taken together with the state change, so it belongs to this session even if
      // the session ends before the spawned coroutine runs.
      channelDone = channelDone_.Task();
      parameterSent_ = true;
    }
  }
  log_.Trace(kSession, "session established");
  if (greeting) {
    log_.Trace(kSession, "greeting {0} {1}", code, text);
    if (auto sender = SenderFor("greeting")) sender->SendGreeting(code, text);
  }
  if (parameter) {
    log_.Trace(kSession, "channel parameter on {0}", local);
    // The parameter's record names another channel than 16, so it may go out only after channel 16's end
    // record, as the pump's data does; the pump waits for it in turn, so it comes before the first data.
    auto sender = SenderFor("parameter");
    foundation::SpawnShared(foundation::TaskPool::Executor(),
                            [channelDone, sender, local, value, parameterDone]() mutable -> asio::awaitable<void> {
                              co_await channelDone.WaitAsync();
                              if (sender) sender->StopChannel(local, value);
                              // Completed even when there was no sender; otherwise the pump, which
                              // waits for it, would never start.
                              parameterDone.TrySetResult();
                            });
  }
  // The parameter may still be waiting for channel 16 at this point, so a subscriber must not
  // conclude that it has been sent. Calling StartData from here is fine, as the pump waits for it.
  Event04.Raise(*this, ConnectionReadyArgs{});
}

// Applies to accepting sessions. The name is the peer's role; this end takes the counterpart,
// which must be registered here. On success the descriptor holds the counterpart as our role and
// the name as the peer's, the pair StartSession derives the channels from.
void SessionManager::SetRoleName(const std::string& name) {
  log_.Trace(kSession, "role name {0}", name);
  if (!accepting_) {
    // An outgoing session learns its peer's role from the peer's answer (OnPeerReady).
    return;
  }
  std::string counterpart;
  try {
    counterpart = RoleNames::CounterpartOf(name);
  } catch (const MessageFormatException&) {
    // An unknown role is refused like an unregistered one: the session must not stay connected.
    Fail(std::current_exception());
    return;
  }
  RoleCheck check;
  {
    // Only the copy is made under the lock; the check itself is foreign code and runs without it.
    std::lock_guard lock(StaticMutex());
    check = CurrentRoleCheck();
  }
  const bool registered = check ? check(counterpart) : ConnectorController::Instance().IsRoleRegistered(counterpart);
  if (!registered) {
    Fail(std::make_exception_ptr(
        NetClientException(FormatDetail(NetClientStrings::Text03(), name), true)));
    return;
  }
  std::lock_guard lock(mutex_);
  if (!descriptor_) return;
  descriptor_->RoleName = counterpart;
  descriptor_->PeerRoleName = name;
}

// Starts the pump at most once per session. False means that the session is not established, that
// the ring is already taken by an earlier start or by OpenOutgoing, or that the sender, ring or
// descriptor is absent.
bool SessionManager::StartData() {
  std::shared_ptr<BlockingByteRing> ring;
  std::shared_ptr<RecordSenderHandle> sender;
  uint8_t channel;
  foundation::SharedTask<void> channelDone;
  std::optional<foundation::SharedTask<void>> parameterDone;
  {
    std::lock_guard lock(mutex_);
    if (state_ != kEstablished || dataStarted_ || !sender_ || !outboundRing_ || !descriptor_) return false;
    // Set in the same locked step as the test, so that two callers cannot both take the ring.
    dataStarted_ = true;
    ring = outboundRing_;
    sender = sender_;
    channel = descriptor_->RemoteChannel;
    // Taken here, with the state: should this session end before the pump runs, its end wakes the pump,
    // which must not wait instead for the next session's channel 16.
    channelDone = channelDone_.Task();
    if (parameterDone_) parameterDone = parameterDone_->Task();
  }
  // PumpAsync works on a plain this, so the captured self has to keep the session alive for it.
  // The pump goes on reading until the ring is completed, by a close, a release or the end of the
  // connection.
  pump_ = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                  [self = shared_from_this(), ring, sender, channel, channelDone, parameterDone] {
                                    return self->PumpAsync(ring, sender, channel, channelDone, parameterDone);
                                  });
  return true;
}

// Sends the ring's bytes to the peer in a fixed order: channel 16's end, the channel parameter if
// there is one, the announce and open records, the data, the end record. If the announce or open
// is refused, it stops without an end record.
asio::awaitable<void> SessionManager::PumpAsync(std::shared_ptr<BlockingByteRing> ring,
                                                std::shared_ptr<RecordSenderHandle> sender, uint8_t channel,
                                                foundation::SharedTask<void> channelDone,
                                                std::optional<foundation::SharedTask<void>> parameterDone) {
  // asio::post never resumes inline, so nothing below runs inside the call to StartData.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  // Channel 16's end record first: the peer takes our channel's records only once that channel has ended.
  co_await channelDone.WaitAsync();
  // Then the channel parameter, when one goes out: the peer's selection of our data channel must not enclose it.
  if (parameterDone) co_await parameterDone->WaitAsync();
  // The peer reads our channel's data decompressed: the open record with mode 2 comes before the first byte.
  if (!sender->AnnounceChannel(channel) || !sender->OpenChannel(channel, 2, 9)) co_return;
  std::vector<uint8_t> piece(kPumpPiece);
  try {
    for (;;) {
      // A read returns at most one piece, so 10000 buffered bytes take at least three rounds. Zero
      // means that writing was completed and the ring is drained; a refused send also ends the
      // loop.
      const size_t count = co_await ring->ReadAsync(std::span<uint8_t>(piece));
      if (count == 0) break;
      if (!co_await sender->SendDataAsync(channel, std::span<const uint8_t>(piece.data(), count))) break;
    }
  } catch (const std::exception& e) {
    log_.Trace(kSession, "pump ended: {0}", e.what());
  }
  log_.Trace(kSession, "pump of channel {0} ended", channel);
  // Reached after a normal end, a refused send and a caught exception alike, so the end record is
  // attempted in all three cases.
  sender->EndChannel(channel);
}

// ---- Streams ----

void SessionManager::EnsureOutbound() {
  {
    // Returns early when a usable ring exists, which also keeps its writer and thus the running
    // compression state.
    std::lock_guard lock(mutex_);
    log_.Trace(kSession, "outbound on {0}", descriptor_ ? descriptor_->RemoteChannel : 0);
    // A completed ring belongs to an ended session: a new session gets a fresh one.
    if (outboundRing_ && !outboundRing_->IsCompleted()) {
      log_.Trace(kSession, "outbound ring exists");
      return;
    }
    outboundRing_ = std::make_shared<BlockingByteRing>(kRingCapacity);
  }
  // The writer wraps the ring, so a new ring always needs a new writer. Called after the lock is
  // released because it locks mutex_ itself.
  CreateOutboundWriter();
}

void SessionManager::CreateOutboundWriter() {
  log_.Trace(kSession, "outbound writer");
  std::lock_guard lock(mutex_);
  // The flush mode is fixed for the writer's lifetime, so the remote channel must be known by now:
  // 30 and 1 get kSync, any other such as 5, and also a missing descriptor, kFull. In zlib terms a
  // full flush also resets the dictionary, which costs compression but lets decoding restart
  // there.
  const uint8_t remote = descriptor_ ? descriptor_->RemoteChannel : 0;
  const auto mode = (remote == 30 || remote == 1) ? ZlibCompressingStream::FlushMode::kSync
                                                  : ZlibCompressingStream::FlushMode::kFull;
  outboundWriter_ = std::make_shared<ZlibCompressingStream>(outboundRing_, mode, outboundLevel_);
}

void SessionManager::SetOutboundLevel(int level) {
  // Checked before anything is stored, so a level that makes this throw leaves the current one in
  // force.
  ZlibCompressingStream::RequireLevel(level);
  bool replace;
  {
    std::lock_guard lock(mutex_);
    outboundLevel_ = level;
    // Without a writer the level is merely remembered, and the next CreateOutboundWriter picks it
    // up.
    replace = outboundWriter_ != nullptr;
  }
  if (replace) RestartOutboundWriter();
}

// The ring stays and only the compressor is replaced, so bytes already queued keep their place
// ahead of the new stream. Code that kept the pointer from OutboundWriter must fetch it again.
void SessionManager::RestartOutboundWriter() {
  log_.Trace(kSession, "restart outbound writer");
  {
    std::lock_guard lock(mutex_);
    outboundWriter_.reset();
  }
  CreateOutboundWriter();
}

// Mode 2 puts a decompressor in front of the ring; otherwise the ring itself is the reader.
// inboundWrapped_ records which form was built, so OnChannelOpen can tell whether it still fits.
void SessionManager::OpenInbound() {
  std::lock_guard lock(inboundMutex_);
  log_.Trace(kSession, "open inbound, mode {0}", inboundMode_);
  inboundRing_ = std::make_shared<BlockingByteRing>(kRingCapacity);
  inboundWrapped_ = inboundMode_ == 2;
  inboundReader_ = inboundWrapped_ ? std::shared_ptr<foundation::ByteStream>(
                                         std::make_shared<ZlibDecompressingStream>(inboundRing_))
                                   : inboundRing_;
}

// Taking the ring out under the lock makes a second call harmless. Completing the writing then
// tells whoever still holds the reader that no more data will come.
void SessionManager::ReleaseInbound() {
  std::shared_ptr<BlockingByteRing> ring;
  {
    std::lock_guard lock(inboundMutex_);
    ring = std::exchange(inboundRing_, nullptr);
    inboundReader_.reset();
  }
  if (ring) {
    log_.Trace(kSession, "inbound ring released at {0}", ring->Position());
    ring->CompleteWriting();
  }
}

void SessionManager::CompleteOutbound() {
  // The completed ring stays in place and is not reset to null; EnsureOutbound recognises it by
  // IsCompleted and makes a new one.
  auto ring = OutboundRing();
  if (ring) ring->CompleteWriting();
}

// Makes the inbound ring on the first data and then feeds it. The state and the ring are under
// different mutexes, which are taken one after the other and not nested; keep it so, or a fixed
// lock order is needed.
asio::awaitable<void> SessionManager::WriteInboundAsync(std::span<const uint8_t> data) {
  std::shared_ptr<BlockingByteRing> ring;
  bool opened = false;
  {
    bool established;
    {
      std::lock_guard lock(mutex_);
      established = state_ == kEstablished;
    }
    std::unique_lock lock(inboundMutex_);
    ring = inboundRing_;
    // The peer's channel-open record says the data is meant for this session even when our own
    // establishment (raised on another task) has not run yet.
    if (!ring && (established || inboundOpened_)) {
      // Released for the call because OpenInbound locks the same mutex. The ring is read again
      // afterwards, since another thread may have released it in between.
      lock.unlock();
      OpenInbound();
      lock.lock();
      ring = inboundRing_;
      opened = true;
    }
  }
  // Raised before the write, so a subscriber can fetch InboundReader and start reading; a write
  // that has to wait for space needs such a reader.
  if (opened) SignalEvent11();
  // Data that arrives before both the establishment and the peer's open record is dropped here
  // without an error.
  if (!ring) co_return;
  co_await ring->WriteAsync(data, foundation::CancellationToken{});
}

// With endReleasesStreams_ the reader is already gone from InboundReader() when Event24 is raised,
// so a subscriber that wants the remaining bytes must have fetched it earlier. Without the flag
// the ring stays and only the event tells of the end.
void SessionManager::EndInbound() {
  log_.Trace(kSession, "end inbound");
  if (endReleasesStreams_) ReleaseInbound();
  Event24.Raise(*this);
}

void SessionManager::EndOutbound() {
  log_.Trace(kSession, "end outbound");
  // Raised in either case, and before the ring is completed, so a subscriber can still add last
  // bytes. Event25 follows only when the streams are released.
  Event10.Raise(*this, SessionSignalArgs{});
  if (endReleasesStreams_) {
    CompleteOutbound();
    SendEndChannel();
    Event25.Raise(*this);
  }
}

// Null until the first data has opened the stream, and null again once it is released. Event11 is
// the signal that it can be fetched.
std::shared_ptr<foundation::ByteStream> SessionManager::InboundReader() const {
  std::lock_guard lock(inboundMutex_);
  return inboundReader_;
}
std::shared_ptr<foundation::ByteStream> SessionManager::OutboundWriter() const {
  std::lock_guard lock(mutex_);
  return outboundWriter_;
}
std::shared_ptr<BlockingByteRing> SessionManager::OutboundRing() const {
  std::lock_guard lock(mutex_);
  return outboundRing_;
}

// ---- Records ----

void SessionManager::SetSender(RecordSender& sender) {
  log_.Trace(kSession, "sender set");
  // Others such as the pump hold the handle and not the sender itself, so releasing the old handle
  // cuts all of them off at once. The new handle is bound before it is published, so nobody finds
  // it unbound.
  auto handle = std::make_shared<RecordSenderHandle>();
  handle->Bind(sender);
  std::shared_ptr<RecordSenderHandle> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(sender_, handle);
  }
  if (previous) previous->Release();
}

void SessionManager::AttachSender(RecordSender& sender, int32_t value) {
  log_.Trace(kSession, "sender attached, value {0}", value);
  {
    std::lock_guard lock(mutex_);
    if (descriptor_) descriptor_->AttachValue = value;
    // An existing handle stays, so this does not displace a sender that SetSender has bound. The
    // attach value is stored and Event09 raised in either case.
    if (!sender_) {
      sender_ = std::make_shared<RecordSenderHandle>();
      sender_->Bind(sender);
    }
  }
  Event09.Raise(*this, SessionSignalArgs{});
}

void SessionManager::AnnounceOnRelay(bool flag) {
  std::lock_guard lock(mutex_);
  announceOnRelay_ = flag;
}

// Returns a shared copy, so the handle outlives a concurrent SetSender or EndSessionState. Null is
// logged and left to the callers, which then skip the record and, where they return a bool, report
// false.
std::shared_ptr<RecordSenderHandle> SessionManager::SenderFor(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  if (!sender_) log_.InfoCategory(kSession, "no sender for {0}", operation);
  return sender_;
}

// A weaker condition than being established: it holds from BeginSession or StartSession until
// EndSessionState.
bool SessionManager::Begun(std::string_view operation) const {
  std::lock_guard lock(mutex_);
  if (!sessionBegun_) log_.InfoCategory(kSession, "{0} before the session began", operation);
  return sessionBegun_;
}

bool SessionManager::AnnounceRemoteChannel() {
  const uint8_t remote = RemoteChannel();
  log_.Trace(kSession, "announce {0}", remote);
  auto sender = SenderFor("announce");
  if (!sender) return false;
  // The open record is sent even if the announcement failed, but true needs both. Mode 2 matches
  // the compressing outbound writer, and the values are the ones the pump uses.
  const bool announced = sender->AnnounceChannel(remote);
  return sender->OpenChannel(remote, 2, 9) && announced;
}
bool SessionManager::SendValue16(uint16_t value) {
  auto sender = SenderFor("value");
  return sender && sender->SendValue16(value);
}
bool SessionManager::SendParameter() {
  auto sender = SenderFor("parameter");
  if (!sender || !Begun("parameter")) return false;
  // Read in a scope of its own because LocalChannel() below locks mutex_ again. The record goes
  // out at once, without the wait for channel 16's end that CompleteEstablishment observes, so the
  // caller has to pick the moment.
  int32_t value;
  {
    std::lock_guard lock(mutex_);
    value = descriptor_ ? descriptor_->Parameter : 0;
  }
  return sender->StopChannel(LocalChannel(), value);
}
bool SessionManager::SendChannelFinished() {
  auto sender = SenderFor("channel finished");
  if (!sender || !Begun("channel finished")) return false;
  return sender->ChannelFinished(LocalChannel());
}
bool SessionManager::SendEndChannel() {
  auto sender = SenderFor("end");
  return sender && sender->EndChannel(RemoteChannel());
}
void SessionManager::SendFlag(int32_t value) {
  if (auto sender = SenderFor("flag")) sender->SendFlag(value);
}
void SessionManager::SendChannelText(uint32_t value, uint16_t value16, std::string_view text) {
  if (auto sender = SenderFor("channel text")) sender->SendChannelText(RemoteChannel(), value, value16, text);
}
void SessionManager::SendIdText(std::string_view text, const Guid& id) {
  if (auto sender = SenderFor("id text")) sender->SendIdText(text, id);
}
void SessionManager::SendValueList(uint16_t first, uint16_t second, std::span<const uint16_t> values) {
  // Checked before the sender is looked up, so a list that is too short throws even when nothing
  // could be sent.
  if (values.size() < 4) throw std::out_of_range("A value list needs at least four values.");
  if (auto sender = SenderFor("value list")) sender->SendValueList(first, second, values);
}
void SessionManager::SendValue16Quiet(uint16_t value) {
  // Fetches the sender directly and not through SenderFor, so a missing one leaves no log entry.
  // It also sends through SendValue16B, a different call from the one in SendValue16.
  std::shared_ptr<RecordSenderHandle> sender;
  {
    std::lock_guard lock(mutex_);
    sender = sender_;
  }
  if (sender) sender->SendValue16B(value);
}
void SessionManager::SendValue32(uint32_t value) {
  if (auto sender = SenderFor("value 32")) sender->SendValue32(value);
}
void SessionManager::SendFlagSet() {
  if (auto sender = SenderFor("flag set")) sender->SendFlagB(1);
}
void SessionManager::SendFigures(bool flag, const std::array<uint32_t, 6>& values) {
  if (auto sender = SenderFor("figures")) sender->SendFigures(1, flag, values);
}
void SessionManager::SendValue32B(uint32_t value) {
  if (auto sender = SenderFor("value 32 B")) sender->SendValue32B(value);
}
void SessionManager::SendChannelId(const Guid& id) {
  if (auto sender = SenderFor("channel id")) sender->SendChannelId(LocalChannel(), id);
}
void SessionManager::SendValueText(const SessionValue16& value) {
  if (auto sender = SenderFor("value text")) sender->SendValueText(FormatGuid(value));
}

void SessionManager::OnChannelOpen(const Msg03Record& record) {
  const uint16_t mode = record.A();
  log_.Trace(kSession, "channel open: {0} mode {1} value {2}", record.Subtype(), mode, record.B());
  // Lets exactly 0 and 2 through: both give 2 when combined with 2, whereas 1 gives 3 and 4 gives
  // 6.
  if ((mode | 2) != 2) throw MessageFormatException("channel mode " + std::to_string(mode));
  bool release = false;
  {
    std::lock_guard lock(inboundMutex_);
    inboundMode_ = mode;
    // The first open record may still correct the reader's form. A further one means that the
    // channel starts over: the old ring is released, and as inboundOpened_ stays true, the next
    // data opens a new ring in the new mode.
    if (!inboundOpened_) {
      inboundOpened_ = true;
      // The ring the select made before this record has carried nothing yet: its reader follows the mode.
      if (inboundRing_ && inboundRing_->Position() == 0 && inboundRing_->Length() == 0 &&
          inboundWrapped_ != (mode == 2)) {
        inboundWrapped_ = mode == 2;
        inboundReader_ = inboundWrapped_ ? std::shared_ptr<foundation::ByteStream>(
                                               std::make_shared<ZlibDecompressingStream>(inboundRing_))
                                         : inboundRing_;
      }
    } else {
      release = true;
    }
  }
  // Done outside the locked scope, as ReleaseInbound takes inboundMutex_ itself.
  if (release) ReleaseInbound();
}

void SessionManager::OnParameterConfirmed(const MsgValue16Record& record) {
  log_.Trace(kSession, "parameter confirmed: {0} {1}", record.Subtype(), record.Value());
  std::lock_guard lock(mutex_);
  // Without a descriptor there is no offer to compare with, so that case falls through to the
  // exception as well.
  if (descriptor_ && static_cast<int32_t>(record.Value()) == descriptor_->Parameter) {
    descriptor_->ConfirmedParameter = record.Value();
    return;
  }
  throw InvalidRecordException(
      FormatDetail(kParameterMismatch, std::to_string(record.Value())));
}

// ---- Signals ----

void SessionManager::SignalEvent02(int32_t value, uint16_t value16, std::any item, uint8_t channel) {
  // The argument object is built only when somebody listens; otherwise the item is simply
  // discarded.
  if (Event02.HasSubscribers()) Event02.Raise(*this, SessionNoticeArgs(value, value16, std::move(item), channel));
}
void SessionManager::SignalEvent08() { Event08.Raise(*this, SessionSignalArgs{}); }
void SessionManager::SignalEvent11() { Event11.Raise(*this, SessionSignalArgs{}); }
void SessionManager::SignalEvent22(const SessionPairValue& pair) {
  log_.Trace(kSession, "pair {0}", pair.First);
  Event22.Raise(*this, pair);
}
void SessionManager::SignalEvent23(const SessionValue16& value) {
  log_.Trace(kSession, "value {0}", FormatGuid(value));
  Event23.Raise(*this, value);
}
void SessionManager::TraceValue(int64_t value, int32_t code) { log_.Trace(kSession, "value {0} code {1}", value, code); }

// ---- ConnectionOwner ----

std::shared_ptr<PrimaryChannelHandler> SessionManager::GetPrimaryHandler() { return primaryFace_; }
std::shared_ptr<SecondaryChannelHandler> SessionManager::GetSecondaryHandler() { return secondaryFace_; }
// The greeting's code and text double as the channel parameter and channel object, so both must be
// in the descriptor before the connection asks for them. ConnectWithIdentifier leaves them at zero
// and empty.
uint16_t SessionManager::GetChannelParameter() { return GreetingCode(); }
std::string SessionManager::GetChannelObject() { return GreetingText(); }
void SessionManager::OnRecordA(const std::any& record) {
  // A record without text is ignored here, whereas OnRecordB passes it on and still marks the peer
  // ready.
  if (auto text = AnyText(record)) SetRoleName(*text);
}
void SessionManager::OnRecordB(const std::any& record) { OnPeerReady(record); }
void SessionManager::OnPairA(const Ctl80Record& record, const std::vector<TaggedBlock>& items) {
  // First carries the length of the encoded record in bytes, not a value read out of it.
  SignalEvent22(SessionPairValue{static_cast<int64_t>(record.ToBytes().size()), items});
}
void SessionManager::OnPairB(const Ctl81Record& record, const std::vector<TaggedBlock>&) {
  // Starts zeroed, and the copy is limited by the shorter of the two lengths: a record that is too
  // short leaves zeros at the end, and one that is too long is cut.
  SessionValue16 value{};
  const auto bytes = record.ToBytes();
  std::copy_n(bytes.begin(), std::min(bytes.size(), value.size()), value.begin());
  SignalEvent23(value);
}
// The selection has no effect on the session; it is only traced, with code 1 for the second kind
// and 0 for the first.
void SessionManager::OnSelect(int64_t value, bool second) { TraceValue(value, second ? 1 : 0); }
void SessionManager::OnTriple(int32_t value, uint16_t value16, const std::any& reference, uint8_t channel) {
  SignalEvent02(value, value16, reference, channel);
}

// ---- Properties ----

int32_t SessionManager::CurrentState() const {
  // A snapshot: the state may change on another thread right after the lock is released, so
  // decisions that depend on it belong inside a locked scope, as in StartData.
  std::lock_guard lock(mutex_);
  return state_;
}
std::optional<SessionDescriptor> SessionManager::Descriptor() const {
  // The copy is detached from later changes except for Peer, which points to the same PeerInfo the
  // session goes on filling.
  std::lock_guard lock(mutex_);
  return descriptor_;
}
std::string SessionManager::RoleName() const {
  std::lock_guard lock(mutex_);
  return descriptor_ ? descriptor_->RoleName : std::string();
}
std::string SessionManager::PeerRoleName() const {
  std::lock_guard lock(mutex_);
  return descriptor_ ? descriptor_->PeerRoleName : std::string();
}
uint8_t SessionManager::LocalChannel() const {
  // Like the other getters here, this takes mutex_, so code that already holds the lock reads
  // descriptor_ directly. Zero is returned as long as there is no descriptor.
  std::lock_guard lock(mutex_);
  return descriptor_ ? descriptor_->LocalChannel : 0;
}
uint8_t SessionManager::RemoteChannel() const {
  std::lock_guard lock(mutex_);
  return descriptor_ ? descriptor_->RemoteChannel : 0;
}
int32_t SessionManager::AttachValue() const {
  std::lock_guard lock(mutex_);
  return descriptor_ ? descriptor_->AttachValue : 0;
}
int32_t SessionManager::ConfirmedParameter() const {
  std::lock_guard lock(mutex_);
  return descriptor_ ? descriptor_->ConfirmedParameter : 0;
}
uint16_t SessionManager::GreetingCode() const {
  std::lock_guard lock(mutex_);
  return descriptor_ ? descriptor_->GreetingCode : 0;
}
std::string SessionManager::GreetingText() const {
  std::lock_guard lock(mutex_);
  return descriptor_ ? descriptor_->GreetingText : std::string();
}
// This and the three accessors after it keep nothing here but pass straight through to the
// connection, which exists from Initialize on.
std::optional<std::string> SessionManager::ConnectionContext() const { return connection_->RequestText(); }
void SessionManager::SetConnectionContext(std::optional<std::string> text) {
  connection_->SetRequestText(std::move(text));
}
std::optional<Guid> SessionManager::ConnectionIdentifier() const { return connection_->ChannelSessionId(); }
void SessionManager::SetConnectionIdentifier(std::optional<Guid> id) { connection_->SetChannelSessionId(id); }
std::any SessionManager::LastRelayedArgs() const {
  std::lock_guard lock(relayMutex_);
  return lastRelayedArgs_;
}

}  // namespace tarvex::netclient

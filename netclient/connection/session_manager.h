#pragma once

#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/byte_stream.h"
#include "foundation/common/completion_source.h"
#include "foundation/common/event.h"
#include "foundation/common/shared_task.h"
#include "foundation/logging/log_source.h"
#include "netclient/common/blocking_byte_ring.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/connection/connection_event_args.h"
#include "netclient/connection/connection_owner.h"
#include "netclient/connection/server_connection.h"
#include "netclient/connection/session_descriptor.h"
#include "netclient/protocol/channel_handler.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/record_sender_handle.h"
#include "netclient/protocol/secondary_channel_handler.h"
#include "transport/common/transport.h"
#include "transport/common/transport_endpoint.h"

namespace tarvex::netclient {

// The pair value of Event22 (from the peer's 0x80 record) and the 16-byte value of Event23 (0x81).
struct SessionPairValue {
  int64_t First = 0;
  std::any Second;
};
using SessionValue16 = std::array<uint8_t, 16>;

// One session of the record protocol over one ServerConnection, which it creates and owns: the descriptor
// (endpoint, the two role names, the channel numbers), the record sends of its channel, and the session's
// data through two 4096-byte rings: what the peer sends arrives in the inbound ring (read through
// InboundReader, decompressed when the peer opened its channel in mode 2); what the owner writes to
// OutboundWriter is compressed into the outbound ring and sent on the remote channel.
//
// Establishment: the connection comes up (Event03); the session starts (BeginSession for an outgoing
// session, the owner's StartSession for an accepting one), which sends this end's role name; the peer's role
// name arrives (OnPeerReady); then the session is established (state 3, Event04). The connecting end's role
// travels in its hello (item C); an accepting end refuses a role whose counterpart is not registered with the
// ConnectorController, and a connecting end refuses a peer that answers with a role other than its own
// role's counterpart: both raise Event06 and close the session.
//
// Data: once established, the owner calls StartData: it announces the remote channel (mode 2) and starts
// this end's pump, which sends what arrives in the outbound ring as data of the remote channel until the ring
// completes, then ends the channel. Data that arrives before the peer announced its channel and before the
// session is established is dropped.
//
// When the session ends (the connection closed, or Close), the inbound ring is released, the outbound ring
// completed and the per-session flags cleared; the next connect or start gets fresh rings and zlib streams.
//
// Threads: the operations run on the caller's thread; the connection's and the protocol session's callbacks
// arrive on the task pool. Events are raised outside the inbound lock. Create with Create.
class SessionManager final : public ConnectionOwner, public std::enable_shared_from_this<SessionManager> {
 public:
  enum State : int32_t { kIdle = 0, kConnecting = 1, kConnected = 2, kEstablished = 3, kClosed = 4 };
  static constexpr int32_t kRingCapacity = 4096;

  // What ConnectionItemsFactory returns: the value stored in the connection's SessionParam1, which the
  // protocol session sends as its hello item C. The connect operations replace it with the role name.
  using ConnectionItemsFactoryFn = std::function<std::any(ServerConnection&)>;
  using ChannelHandlerFactoryFn = std::function<std::shared_ptr<ChannelHandler>()>;
  // Must be set before the first construction (NetClientException otherwise).
  static void SetConnectionItemsFactory(ConnectionItemsFactoryFn factory);
  static ConnectionItemsFactoryFn ConnectionItemsFactory();
  static void SetChannelHandlerFactory(ChannelHandlerFactoryFn factory);
  static ChannelHandlerFactoryFn ChannelHandlerFactory();
  // The default items factory: the protocol session's default hello item C.
  static std::any DefaultConnectionItems(ServerConnection&);

  // The role check of accepting sessions; ConnectorController::Instance().IsRoleRegistered unless replaced.
  using RoleCheck = std::function<bool(std::string_view)>;
  static void SetRoleCheck(RoleCheck check);

  static std::shared_ptr<SessionManager> Create(bool accepting, std::shared_ptr<ChannelHandler> channelHandler,
                                                bool sendParameterOnEstablish, bool endReleasesStreams,
                                                std::optional<Guid> sessionId = std::nullopt);
  ~SessionManager() override;
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  void ApplyConnectionItems(const ConnectionItemsFactoryFn& factory);

  // ---- Started by the owner ----
  foundation::SharedTask<void> Connect(std::string scheme, int32_t port, std::string roleName, std::string address,
                                       std::string secondaryName, uint16_t greetingCode, std::string greetingText,
                                       std::string userName, std::string password, uint8_t localChannel,
                                       uint8_t remoteChannel, int32_t channelParameter,
                                       std::optional<transport::ConnectOptions> options = std::nullopt);
  foundation::SharedTask<void> ConnectWithIdentifier(std::string scheme, int32_t port, std::string roleName,
                                                     std::string address, std::string secondaryName,
                                                     std::string postConnectText, uint8_t localChannel,
                                                     uint8_t remoteChannel, int32_t channelParameter,
                                                     std::shared_ptr<ConnectionOptions> channelContext,
                                                     std::optional<transport::ConnectOptions> options,
                                                     std::optional<Guid> identifier);
  foundation::SharedTask<void> Accept(std::shared_ptr<transport::Transport> transport,
                                      const transport::TransportEndpoint& acceptArgument);
  // Ends the session (abortively when abortive is set).
  void Close(bool abortive);
  // Ends the session so that what was written to the outbound stream before it arrives: the data pump sends
  // what the ring still holds and its channel's end, the protocol session writes everything it accepted,
  // then the session closes gracefully. True once that happened within `limit`; false when it did not (the
  // session then closes abortively), so a caller never reports as sent what the peer may not have received.
  foundation::SharedTask<bool> CloseAfterSending(std::chrono::milliseconds limit);
  // Ends the session with a status (a cause code): the form the message server and the viewer session call.
  void CloseWithStatus(uint32_t status);
  // The owner lets go of the session (always called with 0): releases both streams and closes the session
  // when it is still open. Safe to call repeatedly.
  void Release(int32_t value);
  void Fail(std::exception_ptr error);
  void SetSendRate(int32_t rate);

  // ---- Establishment ----
  void BeginSession();
  void StartSession();
  void OnPeerReady(const std::any& value);
  void CompleteEstablishment();
  void SetRoleName(const std::string& name);
  // Starts this end's outgoing data: AnnounceRemoteChannel, then the pump of the outbound ring. Once per
  // session; false when there is no sender or the session is not established.
  bool StartData();

  // Records an outbound session's descriptor and readies the connection for either connect form.
  void BeginOutbound(SessionDescriptor descriptor, bool skipGreeting);

  // ---- Streams ----
  void EnsureOutbound();
  void CreateOutboundWriter();
  void RestartOutboundWriter();
  // The compression level of the outbound writers made from now on (zlib's -1..9; the fastest level until
  // set); a writer that already exists is replaced by one at the new level, so set it before anything is
  // written. Throws std::invalid_argument for a level outside -1..9.
  void SetOutboundLevel(int level);
  void OpenInbound();
  void ReleaseInbound();
  void CompleteOutbound();
  asio::awaitable<void> WriteInboundAsync(std::span<const uint8_t> data);
  void EndInbound();
  void EndOutbound();
  std::shared_ptr<foundation::ByteStream> InboundReader() const;
  std::shared_ptr<foundation::ByteStream> OutboundWriter() const;
  std::shared_ptr<BlockingByteRing> OutboundRing() const;

  // ---- Records ----
  void SetSender(RecordSender& sender);
  void AttachSender(RecordSender& sender, int32_t value);
  void AnnounceOnRelay(bool flag);
  bool AnnounceRemoteChannel();
  bool SendValue16(uint16_t value);
  bool SendParameter();
  bool SendChannelFinished();
  bool SendEndChannel();
  void SendFlag(int32_t value);
  void SendChannelText(uint32_t value, uint16_t value16, std::string_view text);
  void SendIdText(std::string_view text, const Guid& id);
  void SendValueList(uint16_t first, uint16_t second, std::span<const uint16_t> values);
  void SendValue16Quiet(uint16_t value);
  void SendValue32(uint32_t value);
  void SendFlagSet();
  void SendFigures(bool flag, const std::array<uint32_t, 6>& values);
  void SendValue32B(uint32_t value);
  void SendChannelId(const Guid& id);
  void SendValueText(const SessionValue16& value);
  void OnChannelOpen(const Msg03Record& record);
  void OnParameterConfirmed(const MsgValue16Record& record);

  // ---- Signals ----
  void SignalEvent02(int32_t value, uint16_t value16, std::any item, uint8_t channel = 0);
  void SignalEvent08();
  void SignalEvent11();
  void SignalEvent22(const SessionPairValue& pair);
  void SignalEvent23(const SessionValue16& value);
  void TraceValue(int64_t value, int32_t code);

  // ---- ConnectionOwner ----
  std::shared_ptr<PrimaryChannelHandler> GetPrimaryHandler() override;
  std::shared_ptr<SecondaryChannelHandler> GetSecondaryHandler() override;
  bool WantsNotifications() override { return false; }
  uint16_t GetChannelParameter() override;
  std::string GetChannelObject() override;
  void OnRecordA(const std::any& record) override;
  void OnRecordB(const std::any& record) override;
  void OnPairA(const Ctl80Record& record, const std::vector<TaggedBlock>& items) override;
  void OnPairB(const Ctl81Record& record, const std::vector<TaggedBlock>& items) override;
  void OnSelect(int64_t value, bool second) override;
  void OnTriple(int32_t value, uint16_t value16, const std::any& reference, uint8_t channel) override;

  // ---- Properties ----
  int32_t CurrentState() const;
  // A copy of the descriptor; none before the first connect or accept.
  std::optional<SessionDescriptor> Descriptor() const;
  std::string RoleName() const;
  std::string PeerRoleName() const;
  uint8_t LocalChannel() const;
  uint8_t RemoteChannel() const;
  int32_t AttachValue() const;
  int32_t ConfirmedParameter() const;
  uint16_t GreetingCode() const;
  std::string GreetingText() const;
  std::optional<std::string> ConnectionContext() const;
  void SetConnectionContext(std::optional<std::string> text);
  std::optional<Guid> ConnectionIdentifier() const;
  void SetConnectionIdentifier(std::optional<Guid> id);
  bool Accepting() const { return accepting_; }
  bool SkipGreeting() const { return skipGreeting_; }
  bool ParameterSent() const { return parameterSent_; }
  bool SendParameterOnEstablish() const { return sendParameterOnEstablish_; }
  bool EndReleasesStreams() const { return endReleasesStreams_; }
  void SetTransportFlag(bool value) { transportFlag_ = value; }
  void SetProtocolOptionA(std::any value) { protocolOptionA_ = std::move(value); }
  void SetProtocolOptionB(std::any value) { protocolOptionB_ = std::move(value); }
  std::any AttachedObject() const { return attachedObject_; }
  void SetAttachedObject(std::any value) { attachedObject_ = std::move(value); }
  std::shared_ptr<ChannelHandler> GetChannelHandler() const { return channelHandler_; }
  std::any LastRelayedArgs() const;
  ServerConnection& Connection() { return *connection_; }

  // ---- Events (sender: this session manager) ----
  foundation::Event<SessionManager&, const ConnectionStatusArgs&> Event01;
  foundation::Event<SessionManager&, const SessionNoticeArgs&> Event02;
  foundation::Event<SessionManager&, const SessionSignalArgs&> Event03;   // connection up
  foundation::Event<SessionManager&, const ConnectionReadyArgs&> Event04;  // established
  foundation::Event<SessionManager&, const ConnectionFailureArgs&> Event05;
  foundation::Event<SessionManager&, const ConnectionFailureArgs&> Event06;
  foundation::Event<SessionManager&, const ConnectionClosedArgs&> Event07;
  foundation::Event<SessionManager&, const SessionSignalArgs&> Event08;
  foundation::Event<SessionManager&, const SessionSignalArgs&> Event09;
  foundation::Event<SessionManager&, const SessionSignalArgs&> Event10;
  foundation::Event<SessionManager&, const SessionSignalArgs&> Event11;  // a new inbound reader
  foundation::Event<SessionManager&, const Event22Record&> Event12;
  foundation::Event<SessionManager&, const Event23Record&> Event13;
  foundation::Event<SessionManager&, const Event17Record&> Event14;
  foundation::Event<SessionManager&, const Event24Record&> Event15;
  foundation::Event<SessionManager&, const CountedItem&> Event16;
  foundation::Event<SessionManager&, const Int64Record&> Event17;
  foundation::Event<SessionManager&, const Event27Record&> Event18;
  foundation::Event<SessionManager&, const ChannelCountArgs&> Event19;
  foundation::Event<SessionManager&, const ChannelPairArgs&> Event20;
  foundation::Event<SessionManager&, const Event30Record&> Event21;
  foundation::Event<SessionManager&, const SessionPairValue&> Event22;
  foundation::Event<SessionManager&, const SessionValue16&> Event23;
  foundation::Event<SessionManager&> Event24;
  foundation::Event<SessionManager&> Event25;

 private:
  // An accepting session: takes the value record a connecting end sends for the channel this session sends on.
  void RegisterParameterTaker();
  class PrimaryFace;
  class SecondaryFace;

  SessionManager(bool accepting, std::shared_ptr<ChannelHandler> channelHandler, bool sendParameterOnEstablish,
                 bool endReleasesStreams);
  void Initialize(std::optional<Guid> sessionId);
  void Subscribe();
  // The attached sender, or null (logged) when none.
  std::shared_ptr<RecordSenderHandle> SenderFor(std::string_view operation) const;
  bool Begun(std::string_view operation) const;
  // The session ended: streams released, flags cleared for a reconnect.
  void EndSessionState();
  // channelDone and parameterDone are those of the session the pump was started in.
  asio::awaitable<void> PumpAsync(std::shared_ptr<BlockingByteRing> ring,
                                  std::shared_ptr<RecordSenderHandle> sender, uint8_t channel,
                                  foundation::SharedTask<void> channelDone,
                                  std::optional<foundation::SharedTask<void>> parameterDone);
  void CheckPeerRole(const std::string& name);
  void OnConnectionUp();
  // Follows the end of the current channel 16's outgoing side.
  void WatchChannel();
  void OnConnectionClosed(int32_t code);

  foundation::LogSource log_;
  const bool accepting_;
  const bool sendParameterOnEstablish_;
  const bool endReleasesStreams_;
  std::shared_ptr<ChannelHandler> channelHandler_;
  std::shared_ptr<ServerConnection> connection_;
  std::shared_ptr<PrimaryFace> primaryFace_;
  std::shared_ptr<SecondaryFace> secondaryFace_;

  std::any protocolOptionA_;
  std::any protocolOptionB_;
  std::any attachedObject_;
  bool transportFlag_ = false;

  // Guards the descriptor, the flags and the outbound side below.
  mutable std::mutex mutex_;
  std::optional<SessionDescriptor> descriptor_;
  std::shared_ptr<RecordSenderHandle> sender_;
  std::shared_ptr<BlockingByteRing> outboundRing_;
  std::shared_ptr<ZlibCompressingStream> outboundWriter_;
  int outboundLevel_ = ZlibCompressingStream::kFastestLevel;
  std::optional<foundation::SharedTask<void>> pump_;
  // Completed once the channel parameter's record is queued behind channel 16's end, or the session ended
  // first; none when this session sends no parameter. Set with the established state.
  std::optional<foundation::CompletionSource<void>> parameterDone_;
  int32_t state_ = kIdle;
  bool skipGreeting_ = false;
  bool parameterSent_ = false;
  bool sessionBegun_ = false;
  bool sessionStarting_ = false;  // StartSession ran (once per session)
  bool sessionStarted_ = false;   // its set-up is done: the establishment may complete
  bool peerReady_ = false;
  bool announceOnRelay_ = false;
  bool dataStarted_ = false;
  std::optional<std::string> peerAnswer_;
  // Completed once the connection's channel 16 has ended its outgoing side (its end record is queued), or
  // at once when the connection runs without that channel: this session's data must follow that end record.
  foundation::CompletionSource<void> channelDone_;
  uint64_t channelWatched_ = 0;

  // Guards the inbound ring and its reader.
  mutable std::mutex inboundMutex_;
  std::shared_ptr<BlockingByteRing> inboundRing_;
  std::shared_ptr<foundation::ByteStream> inboundReader_;
  bool inboundWrapped_ = false;
  bool inboundOpened_ = false;
  uint16_t inboundMode_ = 0;

  mutable std::mutex relayMutex_;
  std::any lastRelayedArgs_;
};

}  // namespace tarvex::netclient

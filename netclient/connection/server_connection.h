#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/common/one_shot_timer.h"
#include "foundation/common/shared_task.h"
#include "foundation/common/timer_service.h"
#include "foundation/logging/log_source.h"
#include "netclient/connection/connection_channel.h"
#include "netclient/connection/connection_event_args.h"
#include "netclient/connection/connection_owner.h"
#include "netclient/protocol/protocol_session.h"
#include "transport/common/transport.h"

namespace tarvex::netclient {

class KeyedActionTable;

// One connection of the host to a server, or one connection accepted from a peer. Each open (a connect or an
// accept) creates the transport (connects only), a new ProtocolSession and the channel that carries the
// authentication exchange, registers the channel and the owner's two channel handlers with the session,
// follows all 30 events of the session and all 5 of the channel, keeps the connection's state and the
// failure that ended it, and republishes what happens as its 18 events and as calls on its owner.
//
// Typical order on a successful outbound connection: Event01 (1000), Event01 (200), Event01 (400) when the
// session is established, then Event02 when the channel closes after a successful authentication. A failure
// before ready ends with one Event03 per connect or accept sequence; a session that closes otherwise ends with
// Event05; never both.
//
// Each open's subscriptions carry their open's number: events of a session or channel that is no longer
// current (a late close after a reconnect) are ignored, and the subscriptions are removed with Unsubscribe
// when the session closes, when the next open replaces them, and when the connection is destroyed.
//
// A watchdog bounds every open: when the connection is not ready within ReadyTimeLimit of the start of a
// connect or accept, it records a failure with the connect time-out cause (socket error 10060) and ends the
// session with ProtocolSession::Abort, so a peer that accepts and then stays silent costs the limit.
//
// Ownership and threads: create it with Create. Handlers hold it weakly, so a session event after the
// connection is gone does nothing. The operations run on the caller's thread; handlers run on whatever thread
// the session or the channel raises on. One mutex guards the state below; it is never held while an event is
// raised, the owner is called, or the session or the channel is called.
class ServerConnection final : public std::enable_shared_from_this<ServerConnection> {
 public:
  // Connection states.
  enum State : int32_t {
    kIdle = 0,
    kConnecting = 1,
    kConnected = 2,
    kAuthenticationDone = 3,
    kReady = 4,
    kFaulted = 5,
    kFailed = 6,
  };

  static constexpr std::chrono::milliseconds kDefaultReadyTimeLimit{60000};
  // The separator between host and port that the host is read up to.
  static constexpr std::string_view kAddressSeparator = ":";
  // A primary name that, folded to ASCII lower case and trimmed, equals this selects the alternate open.
  static constexpr std::string_view kAlternateName = "tarvex.alternate";
  // The session codes that are an access refusal rather than a plain connection failure.
  static constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);
  static constexpr int32_t kLoginRefused = static_cast<int32_t>(0xC004C01Cu);
  // The code of a channel that closed without a success or a failure code.
  static constexpr int32_t kChannelClosedUnauthenticated = static_cast<int32_t>(0xC004C00Au);
  // The code a session under a refused secondary name is ended with.
  static constexpr int32_t kRefusedNameCode = static_cast<int32_t>(0xC004C06Eu);

  static std::shared_ptr<ServerConnection> Create(std::optional<Guid> sessionId = std::nullopt);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // The four kind names of kinds 1 to 4, in kind order.
  static std::vector<std::string> SupportedKindNames();

  // Operations.
  // Asks the owner for both handlers (both must exist, else std::invalid_argument and nothing is stored),
  // stores the owner (held weakly), its handlers and their channel numbers, and whether it wants
  // notifications.
  void Attach(const std::shared_ptr<ConnectionOwner>& owner);
  // The connect sequence with a login account. Throws EndpointException for an unknown kind name or a kind
  // without a transport, NetClientException for an address without a host part (after closing the transport
  // it made); the session's own refusals (std::invalid_argument) also reach the caller. Everything after the
  // start arrives as events. The returned task is the protocol session's connect task.
  foundation::SharedTask<void> ConnectWithCredentials(std::string_view kindName, std::string address, int32_t port,
                                                      std::string userName, std::string password,
                                                      std::string primaryName, std::string secondaryName,
                                                      transport::ConnectOptions options = {});
  // The same with a post-connect text and a connection identifier in place of the account (the account of an
  // earlier ConnectWithCredentials stays).
  foundation::SharedTask<void> ConnectWithId(std::string_view kindName, std::string address, int32_t port,
                                             std::string primaryName, std::string secondaryName,
                                             std::string postConnectText, transport::ConnectOptions options = {},
                                             std::optional<Guid> channelSessionId = std::nullopt);
  // Runs an accepted transport: opens the accepting session and attaches it. The accept task.
  foundation::SharedTask<void> Accept(std::shared_ptr<transport::Transport> transport);
  // Closes the current session (abortively when abortive is set; with the pre-close step first when
  // prepare is set and abortive is not). A later close of the session is then always reported as Event05.
  // The session's close result; false when there is no session.
  bool Close(bool abortive, bool prepare = false);
  // Registers the owner's current handlers with the session; std::logic_error when there is no session.
  void RefreshHandlers();
  // The session's peer text A, peer number and peer GUID; std::logic_error when there is no session.
  std::string QueryA() const;
  uint64_t QueryB() const;
  Guid QueryC() const;

  // Dependencies and limits, for tests and start-up; set before a connect or accept. The channel factory
  // is StreamChannelLink::Create unless another is set.
  void SetChannelFactory(ConnectionChannelFactory factory);
  void UseTransportTable(const KeyedActionTable& table);
  void UseTimerService(foundation::TimerService& timers);
  void SetReadyTimeLimit(std::chrono::milliseconds limit);

  // Properties.
  int32_t CurrentState() const;
  std::optional<Guid> SessionId() const;
  void SetSessionId(std::optional<Guid> id);
  std::optional<Guid> ChannelSessionId() const;
  void SetChannelSessionId(std::optional<Guid> id);
  std::shared_ptr<ConnectionOptions> ChannelContext() const;
  void SetChannelContext(std::shared_ptr<ConnectionOptions> context);
  std::shared_ptr<ChannelHandler> Authenticator() const;
  void SetAuthenticator(std::shared_ptr<ChannelHandler> authenticator);
  bool UsePostConnectText() const;
  void SetUsePostConnectText(bool value);
  std::string PostConnectText() const;
  void SetPostConnectText(std::string text);
  bool TransportFlag() const;
  void SetTransportFlag(bool value);
  std::any SessionParam1() const;
  void SetSessionParam1(std::any value);
  std::any SessionParam2() const;
  void SetSessionParam2(std::any value);
  std::any SessionParam3() const;
  void SetSessionParam3(std::any value);
  // None: the process-wide default (ConnectionDefaults).
  std::optional<std::string> RequestText() const;
  void SetRequestText(std::optional<std::string> text);
  // The failure recorded for the current sequence; empty when none.
  std::exception_ptr Failure() const;
  // The current protocol session and channel; empty when none is open.
  std::shared_ptr<ProtocolSession> Session() const;
  std::shared_ptr<ConnectionChannel> Channel() const;
  bool IsRefusedName() const;

  // Events; each passes the connection as sender.
  foundation::Event<ServerConnection&, const ConnectionStatusArgs&> Event01;
  foundation::Event<ServerConnection&, const ConnectionReadyArgs&> Event02;
  foundation::Event<ServerConnection&, const ConnectionFailureArgs&> Event03;
  foundation::Event<ServerConnection&, const ConnectionFailureArgs&> Event04;
  foundation::Event<ServerConnection&, const ConnectionClosedArgs&> Event05;
  foundation::Event<ServerConnection&, const PeerInfoArgs&> Event06;
  foundation::Event<ServerConnection&, const PeerNoticeArgs&> Event07;
  foundation::Event<ServerConnection&, const Event22Record&> Event08;
  foundation::Event<ServerConnection&, const Event23Record&> Event09;
  foundation::Event<ServerConnection&, const Event17Record&> Event10;
  foundation::Event<ServerConnection&, const ChannelCountArgs&> Event11;
  foundation::Event<ServerConnection&, const ChannelPairArgs&> Event12;
  foundation::Event<ServerConnection&, const Event30Record&> Event13;
  foundation::Event<ServerConnection&, const ConnectionFailureArgs&> Event14;
  foundation::Event<ServerConnection&, const Event24Record&> Event15;
  foundation::Event<ServerConnection&, const CountedItem&> Event16;
  foundation::Event<ServerConnection&, const Int64Record&> Event17;
  foundation::Event<ServerConnection&, const Event27Record&> Event18;

 private:
  explicit ServerConnection(std::optional<Guid> sessionId);

  // The subscriptions of one open, removed together: each entry removes one of them.
  struct Subscriptions {
    uint64_t number = 0;
    std::vector<std::function<void()>> removers;
  };
  // What an open hands to the handlers: its number, and the session and channel it made.
  struct Open {
    uint64_t number = 0;
    std::shared_ptr<ProtocolSession> session;
    std::shared_ptr<ConnectionChannel> channel;
  };

  foundation::SharedTask<void> RunConnect();
  void PrepareTransport(int32_t kind);
  void OpenOutbound(bool useChannel);
  void OpenAlternate();
  void OpenAccepted();
  // Creates the session and the channel of a new open and subscribes to both; returns them.
  Open CreateProtocolSession(uint8_t alternate, uint8_t accepting);
  void SubscribeSession(const Open& open);
  // Subscribes body to the event of this open's session or channel; body runs only while the open is current
  // and the connection exists. The remover goes into the subscriptions.
  template <class Source, class... Args, class Body>
  void Relay(Subscriptions& subscriptions, const std::shared_ptr<Source>& source,
             foundation::Event<Source&, Args...>& event, uint64_t number, Body body);
  void SubscribeChannel(const Open& open);
  // Removes the subscriptions of the open, when they are still in place.
  void DropSubscriptions(uint64_t number);
  // Undoes an open that never started: drops its subscriptions, session, channel and transport.
  void AbandonOpen(uint64_t number);
  // Closes and releases a transport that no session took.
  void DropTransport();
  Guid ConnectionIdForOpen() const;
  std::string RequestTextForOpen(bool plain) const;
  void StartWatchdog(uint64_t number);
  void StopWatchdog();
  void OnWatchdog(uint64_t number);
  void LogOptions(const transport::ConnectOptions& options) const;

  // Whether events of this open are still handled (it is the current open and its session has not closed).
  bool IsCurrent(uint64_t number) const;
  void SetState(int32_t state);
  uint8_t PrimaryHandlerIdForLog() const;
  std::shared_ptr<ConnectionOwner> CurrentOwner() const;
  // The owner's notification interface, when it wants notifications and implements it.
  std::shared_ptr<ConnectionNotifications> Notifications() const;

  // Channel handlers.
  void OnChannelFailureReport(uint64_t number, const ChannelFailureReport& report);
  void OnChannelAuthenticated(uint64_t number);
  void OnChannelClosed(uint64_t number);
  void OnChannelOutgoingClosed(uint64_t number);
  void OnChannelException(uint64_t number, const std::exception_ptr& error);

  // Session handlers with behaviour of their own; the plain relays live in the subscriptions.
  void OnSessionEstablished(uint64_t number);
  void OnSessionException(uint64_t number, const std::exception_ptr& error);
  void OnSessionError(uint64_t number, int32_t code);
  void OnSessionClosed(uint64_t number, int32_t code);
  void OnSessionIdentity(uint64_t number, const Event17Record& record);
  void OnSessionSelect(uint64_t number, const Event14Record& record);
  void OnSessionPeerInfo(uint64_t number, const Event21Record& record);

  // Raisers.
  void RaiseStatus(int32_t status);
  void RaiseReady();
  void RaiseFailed(std::exception_ptr error);
  void RaiseError(std::exception_ptr error);
  void RaiseClosed(int32_t code);

  foundation::LogSource log_;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::optional<Guid> sessionId_;
  std::optional<Guid> channelSessionId_;
  std::shared_ptr<ConnectionOptions> channelContext_;
  std::shared_ptr<ChannelHandler> authenticator_;
  std::string postConnectText_;
  bool usePostConnectText_ = false;
  bool transportFlag_ = false;
  std::any sessionParam1_;
  std::any sessionParam2_;
  std::any sessionParam3_;
  std::optional<std::string> requestText_;
  std::string failureDetail_;
  std::any failureDetailObject_;
  std::shared_ptr<transport::Transport> transport_;
  std::shared_ptr<ProtocolSession> session_;
  std::shared_ptr<ConnectionChannel> channel_;
  std::shared_ptr<PrimaryChannelHandler> primaryHandler_;
  std::shared_ptr<SecondaryChannelHandler> secondaryHandler_;
  std::weak_ptr<ConnectionOwner> owner_;
  std::exception_ptr failure_;
  std::string address_;
  std::string userName_;
  std::string password_;  // never logged
  std::string primaryName_;
  std::string kindName_;
  std::string secondaryName_;
  transport::ConnectOptions connectOptions_;
  int32_t state_ = kIdle;
  bool authenticated_ = false;
  int32_t failureCode_ = 0;
  uint8_t primaryHandlerId_ = 0;
  uint8_t secondaryHandlerId_ = 0;
  bool ownerWantsNotifications_ = false;
  bool failedRaised_ = false;
  bool readyReached_ = false;
  int32_t port_ = 0;
  bool closeReported_ = false;
  bool closeRequested_ = false;
  bool useChannel_ = true;
  // The number of the current open, and whether its session has reported that it closed.
  uint64_t openNumber_ = 0;
  bool openClosed_ = true;
  std::unique_ptr<Subscriptions> subscriptions_;
  std::unique_ptr<foundation::OneShotTimer> watchdog_;

  ConnectionChannelFactory channelFactory_;
  const KeyedActionTable* table_ = nullptr;
  foundation::TimerService* timers_ = nullptr;
  std::chrono::milliseconds readyTimeLimit_ = kDefaultReadyTimeLimit;
};

}  // namespace tarvex::netclient

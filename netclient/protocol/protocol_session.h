#pragma once

#include <any>
#include <array>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/common/byte_stream.h"
#include "foundation/common/cancellation_source.h"
#include "foundation/common/completion_source.h"
#include "foundation/common/event.h"
#include "foundation/common/shared_task.h"
#include "foundation/common/task_pool_strand.h"
#include "foundation/logging/log_source.h"
#include "netclient/protocol/channel_handler.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/protocol_reader.h"
#include "netclient/protocol/protocol_reader_owner.h"
#include "netclient/protocol/protocol_writer.h"
#include "netclient/protocol/record_sender.h"
#include "netclient/protocol/secondary_channel_handler.h"
#include "netclient/wire/event_records.h"
#include "netclient/wire/value_records.h"
#include "transport/common/server_role_tls_transport.h"
#include "transport/common/transport.h"

namespace tarvex::netclient {

class KeyedActionTable;

// The per-connection state object of the record protocol. It binds a connected transport to a ProtocolReader
// and a ProtocolWriter, runs the handshake (versions, the two hellos, the TLS upgrade at version 10 and up),
// routes channel records and data to the registered channel handlers, starts and pumps authenticators, and
// raises 30 events that the connection layer relays upward.
//
// Roles: mode 0 is the connecting side (Connect): it sends its hello, receives the server's version record
// and upgrades the stream to TLS when that version is 10 or higher and the transport is not already secured
// (kinds 2, 4 and 5 are not upgraded). Any other mode is the answering side (Attach): it answers the peer's
// version record with its own hello, capping the version at 9. Versions below 8 are refused.
//
// The upgrade: the connecting side sends the upgrade request (control 0x14); the peer's answer (control 0x14
// or 0x4E) is a callback that the reader awaits, and the TLS handshake (SecureAsync) runs inside it, so the
// receive loop never reads the plain stream while it runs. The peer's certificate is checked against the
// endpoint's name (the TLS server-role transport's checks); a failed check fails the session with the
// certificate's cause code. Bytes that follow the answer in the same received buffer are a protocol error.
// After the handshake the loop reads, and the writer writes, only the TLS stream.
//
// Failures: the first failure of an asynchronous operation (a malformed record, a refused version, a failed
// upgrade, a socket error) is reported once through Event05; the session then ends: the receive loop stops,
// the transport is closed and Event08 carries the cause (the failure's result code). The end of the stream
// ends the loop quietly; Event08 is raised once per connect or attach in every case.
//
// Ownership and threads: create it with std::make_shared; its tasks keep it alive while they run. All of the
// session's state (handshake state, send queue, current channel, authenticators, close and failure state) is
// owned by one strand on the task pool: the receive loop and so every reader callback, the drain of the send
// queue and the authenticator start runner run on it. Public members may be called from any thread: senders
// post their record onto the strand (or run at once when already on it), Close closes the transport at once
// (which ends a pending read) and leaves the rest to the strand; getters read atomics or a small properties
// lock. A bulk send (SendDataAsync) that finds nothing queued writes on the caller's own task, under the
// writer's lock, instead of hopping to the strand; sends still queued when the session ends are dropped, and a
// sender awaiting one gets ConnectionException. Events are raised on a second strand, in the order the session published them and outside its own;
// nothing follows Event08, and the task of Connect or Attach completes only after Event08 was raised.
// Authenticators start on the task pool, in order, never on the receive loop, and one authenticator's stream
// is pumped at a time.
class ProtocolSession final : public ProtocolReaderOwner,
                              public RecordSender,
                              public std::enable_shared_from_this<ProtocolSession> {
 public:
  static constexpr uint16_t kMinimumVersion = 8;
  static constexpr uint16_t kAnsweringVersionCap = 9;
  static constexpr uint16_t kUpgradeVersion = 10;
  // One read takes a whole packed write of a bulk send (a 64 KiB block with its leads and select record), so
  // such a block costs one read and one hand-over to its channel, not five.
  static constexpr size_t kReceiveBufferSize = ProtocolWriter::kPackedWriteSize;
  // Until the session is ready (or a read fills it) the loop reads into a buffer this small: an accepted
  // connection whose peer says nothing holds 4 KiB, not a packed write's worth, until its ready limit.
  static constexpr size_t kIdleReceiveBufferSize = 4096;
  static constexpr std::chrono::milliseconds kAuthenticatorStreamTimeout{30000};
  // How long the in-band TLS upgrade's handshake may take: the limit a transport gives its own TLS connect.
  static constexpr std::chrono::milliseconds kUpgradeLimit{15000};
  // What the send queue may hold, in bytes, before a sender waits for room.
  static constexpr size_t kDefaultSendQueueLimit = size_t{4} << 20;
  static constexpr size_t kHardCapFactor = 4;
  static constexpr int32_t kDefaultPort = 2303;
  static constexpr int32_t kSecureDefaultPort = 443;
  // Hello item C until a parameter sets it.
  static constexpr const char* kDefaultHelloItemC = "Tarvex";

  ProtocolSession(uint8_t mode, std::optional<Guid> connectionInfo);
  ~ProtocolSession() override;
  ProtocolSession(const ProtocolSession&) = delete;
  ProtocolSession& operator=(const ProtocolSession&) = delete;

  // The default port of a transport kind: 443 for kinds 2 and 4, 2303 for every other kind.
  static int32_t DefaultPort(transport::TransportKind kind);

  // Connecting side: validates (a missing transport, an empty endpoint, the all-zero connection GUID, an
  // empty local name or hello item C throw std::invalid_argument and change nothing), replaces port 0 by the
  // kind's default, then connects the transport, sends the hello and runs the receive loop on the task pool.
  // The task ends with the loop (faulted with the failure that ended it, if any).
  foundation::SharedTask<void> Connect(std::shared_ptr<transport::Transport> transport,
                                       transport::TransportKind kind, std::string endpoint, int32_t port,
                                       transport::ConnectOptions state = {});
  // Answering side, over an already connected transport: creates the writer and runs the receive loop.
  foundation::SharedTask<void> Attach(std::shared_ptr<transport::Transport> transport);
  // A session is used once: a second Connect or Attach (either one after the other) throws std::logic_error
  // and changes nothing.
  // Ends the session once: closes the security context and the transport (abortively when reason != 0).
  // False when it was already closed.
  bool Close(uint8_t reason = 0);
  // Ends the session with a cause code, which Event08 then carries.
  void Abort(int32_t cause);
  // Pushes out what the writer holds before a graceful close.
  void PrepareClose();
  // The graceful close that delivers: every record and data send accepted before it (also one waiting for a
  // channel's end) is written and flushed, then the transport is closed gracefully. Completes with true once
  // that happened within `limit`; with false when the limit passed first, a write failed or the session had
  // already ended, and the session is then closed abortively. Callable from any thread; never blocks.
  foundation::SharedTask<bool> CloseAfterSending(std::chrono::milliseconds limit);

  void RegisterPrimaryHandler(std::shared_ptr<PrimaryChannelHandler> handler);
  void RegisterSecondaryHandler(std::shared_ptr<SecondaryChannelHandler> handler);
  // The authentication client, once the stream channel has reported success; ActivateAuthenticator marks it
  // in use after the channel's outgoing side has closed.
  void UseAuthenticator(std::shared_ptr<ChannelHandler> authenticator);
  void ActivateAuthenticator();
  bool AuthenticatorActive() const;
  // How long one read of an authenticator's outgoing stream may take while it exchanges its handshake (the
  // default 30 s); after the login a channel's outgoing stream may stay idle for as long as it likes.
  void SetAuthenticatorReadLimit(std::chrono::milliseconds limit);
  // The upgrade's limit (kUpgradeLimit unless set); past it the session fails with
  // foundation::TimeoutException.
  void SetUpgradeLimit(std::chrono::milliseconds limit);

  // The send queue's limit in bytes (the default above), counting each record's encoded size (a text at two
  // bytes a character). A sender on a thread of its own blocks while the queue holds more; a sender on the
  // task pool (reader callbacks) never blocks, so it cannot stall the drain, but a record that would take
  // the queue past kHardCapFactor times the limit is dropped and fails the session: a flood from the pool
  // costs the session, never unbounded memory.
  void SetSendQueueLimit(size_t bytes);
  size_t QueuedSendBytes() const;

  // The pass-through tap: stored and handed to the reader and the writer (not owned).
  void AttachStream(TapStream* stream);
  TapStream* Stream() const;

  // Sends the post-connect text (control 0x15).
  void SendPostConnectText(std::string_view text);
  // Sends one 32-bit value (control 0x44, the peer's reason), logged first.
  void SendNumber(int32_t value);
  // Hands the value to the event of the plain status values (Event04).
  void ForwardValue(int32_t value);
  void HandleValue(int32_t value);
  // Sends the end record of the current channel, when one is current.
  void EndCurrentChannel();
  // Ends the selection of the given channel on this side alone, when it is current and no end record will
  // come for it (a record that names a channel the peer does not send on). Run inline on the session's strand.
  void ReleaseCurrentChannel(uint8_t channel);

  // Properties. The setters of the texts take effect for the next hello.
  uint8_t Mode() const { return mode_; }
  std::optional<Guid> ConnectionInfo() const;
  Guid ConnectionId() const;
  void SetConnectionId(const Guid& id);
  std::string LocalName() const;
  void SetPrimaryName(std::string name);
  std::string SecondLocalText() const;
  void SetSecondaryName(std::string text);
  // The version record's text (required before the connecting hello).
  std::string VersionText() const;
  void SetRequestText(std::string text);
  std::optional<std::string> HelloItemA() const;
  std::optional<std::string> HelloItemB() const;
  std::string HelloItemC() const;
  // Hello item C, A and B, in that order; an empty value keeps what is set. A value that is neither a
  // std::string nor a const char* throws std::invalid_argument and changes nothing.
  void SetSessionParam1(std::any value);
  void SetSessionParam2(std::any value);
  void SetSessionParam3(std::any value);
  // For the connection layer's log lines: hello item C and the version text.
  std::string SettingA() const { return HelloItemC(); }
  std::string SettingB() const { return VersionText(); }
  // Peer text A, peer number, peer GUID.
  std::string QueryA() const;
  uint64_t QueryB() const;
  Guid QueryC() const;

  Guid SessionGuid() const;
  Guid PeerIdA() const;
  Guid PeerIdB() const;
  std::string PeerTextA() const;
  std::string PeerTextB() const;
  bool PeerFlag() const;
  uint64_t PeerNumber() const;
  Guid PeerGuid() const;
  bool PeerIdIsGuid() const;
  uint32_t PeerCodePage() const;
  uint16_t ProtocolVersion() const;
  bool Closed() const;
  bool Secured() const;
  bool IsReady() const;
  bool SupportsUpgrade() const;
  bool IsPeerNamed() const;
  bool SecuringRefused() const { return mode_ != 0; }
  // The handshake flags by number: 1 code page, 2 server version, 3 peer version, 4 peer text, 5 peer name,
  // 6 peer identity, 7 hello sent, 8 upgrade pending, 9 upgrade done, 10 ready, 11 ready raised.
  bool StateFlag(int number) const;
  const foundation::LogSource& Logger() const { return log_; }

  // The transport registry whose TLS server-role slot secures the stream (default: the process-wide one).
  void UseTransportTable(const KeyedActionTable& table);

  // The session's asynchronous steps.
  // The data operation: the bytes to the current channel; without one a protocol error (the detail form
  // once the peer is named, otherwise ConnectionException 0xC004C05C).
  asio::awaitable<void> SendRawAsync(std::span<const uint8_t> data);
  asio::awaitable<void> AwaitStep1Async();
  asio::awaitable<void> AwaitStep3Async();
  asio::awaitable<void> HandshakeStep1Async();
  asio::awaitable<void> HandshakeStep3Async();
  // The answers to the upgrade request: only while an upgrade is pending and not done (else
  // MessageFormatException); the second flushes the writer first. Both then secure the stream.
  asio::awaitable<void> ResumeHandshakeAsync();
  asio::awaitable<void> FlushAndResumeAsync();
  asio::awaitable<void> ContinueHandshakeAsync();
  // The TLS upgrade of the connecting side (see the class comment).
  asio::awaitable<void> SecureAsync();

  void CheckReady();
  void CompleteHandshake(uint8_t authenticatorId, int32_t value);
  void SendHello();
  void AnswerHello();

  // The start record (typed 0x04, the channel as its subtype) that starts the peer's authenticator of that
  // channel: the answer to the peer's request for its channel (its value record on that channel). No
  // RecordSender operation sends it, since only the answering side of a connection does. False once ended.
  bool StartPeerChannel(uint8_t channel, uint16_t value);

  // RecordSender.
  bool AnnounceChannel(uint8_t channel) override;
  bool OpenChannel(uint8_t channel, uint16_t mode, int32_t value) override;
  bool StopChannel(uint8_t channel, int32_t value) override;
  bool ChannelFinished(uint8_t channel) override;
  bool EndChannel(uint8_t channel) override;
  bool SendRoleName(std::string_view text) override;
  bool SendGreeting(uint16_t code, std::string_view text) override;
  bool SendValue16(uint16_t value) override;
  bool SendValue16B(uint16_t value) override;
  bool SendFlag(int32_t value) override;
  bool SendFlagB(int32_t value) override;
  bool SendValue32(uint32_t value) override;
  bool SendValue32B(uint32_t value) override;
  bool SendChannelText(uint8_t channel, uint32_t value, uint16_t value16, std::string_view text) override;
  bool SendIdText(std::string_view text, const Guid& id) override;
  bool SendValueList(uint16_t first, uint16_t second, std::span<const uint16_t> values) override;
  bool SendFigures(uint8_t first, bool flag, const std::array<uint32_t, 6>& values) override;
  bool SendChannelId(uint8_t channel, const Guid& id) override;
  bool SendValueText(std::string_view text) override;
  asio::awaitable<bool> SendDataAsync(uint8_t channel, std::span<const uint8_t> bytes) override;

  // ProtocolReaderOwner.
  void HandlePeerVersion(const Ctl01Record& record) override;
  void HandlePeerName(const Ctl02Record& record) override;
  void HandleEvent19Flag(const Ctl07Record& record) override;
  void HandleEvent20Flag(const Ctl07Record& record) override;
  void HandleEvent02Text(const ControlTextRecord& record) override;
  void HandleEvent03Text(const ControlTextRecord& record) override;
  void HandleEvent13() override;
  void HandleEvent25Record(const Ctl10Record& record) override;
  void HandleEvent26Record(const CtlValue64Record& record) override;
  void HandlePeerIdentity(const Ctl12Record& record) override;
  asio::awaitable<void> HandleCtl14Async() override;
  void HandleServerVersion(const Ctl40Record& record) override;
  void HandlePeerNumber(const CtlValue64Record& record) override;
  void HandleEvent04Value(const CtlValue32Record& record) override;
  void HandleUnexpected() override;
  void HandleEvent06Value(const CtlValue32Record& record) override;
  void HandleEvent12Values(const Ctl45Record& record) override;
  void HandlePeerCodePage(const CtlValue32Record& record) override;
  void HandleEvent14Data(const Ctl49Record& record) override;
  void HandleEvent11Value(const CtlValue32Record& record) override;
  void HandleEvent07Values(const Ctl4CRecord& record) override;
  void HandlePeerGuid(const Ctl4DRecord& record) override;
  asio::awaitable<void> HandleCtl4EAsync() override;
  void HandleEvent09Record(const Ctl80Record& record, const std::vector<TaggedBlock>& items) override;
  void HandleEvent10Record(const Ctl81Record& record, const std::vector<TaggedBlock>& items) override;
  void HandleWideRecordA1(const Ctl82Info& info) override;
  void HandleWideRecordA2(const Ctl82Info& info) override;
  void HandleWideRecordB1(const Ctl84Info& info) override;
  void HandleWideRecordB2(const Ctl84Info& info) override;
  void HandleChannelValue(const MsgValue16Record& record) override;
  void HandleSecurityRecord(const MsgRecord& record) override;
  void HandleChannelRecord(const Msg03Record& record) override;
  void HandleSecurityStart(const MsgValue16Record& record) override;
  void HandleMsg40(const Msg40Record& record) override;
  void HandleMsg42Short(const Msg42ShortRecord& record) override;
  void HandleMsg42Long(const Msg42Record& record) override;
  void HandleEvent24Record(const Msg80Record& record) override;
  void HandleEvent30Record(uint8_t subtype, const Msg81Record& record) override;
  void HandleEvent27Record(const Msg87Record& record) override;
  void LogMsg88(const Msg88Record& record) override;
  void LogMsg89(const Msg89Record& record) override;
  void LogMsg8A(const Msg8ARecord& record) override;
  void HandleEvent17Value(const MsgA0Record& record) override;
  void HandleEvent17Object(const MsgA1Record& record) override;
  void HandleEvent16Value(const LeadRecord& record) override;
  void LogLeadFC(const LeadRecord& record) override;
  void HandleChannelEnd(const LeadRecord& record) override;
  void HandleEvent15Value(const LeadFERecord& record) override;
  void HandleChannelSelect(const LeadRecord& record) override;
  asio::awaitable<void> HandleDataAsync(std::span<const std::span<const uint8_t>> parts) override;

  // Events; each passes the session as sender. Event05's reference holds the failure's std::exception_ptr;
  // the text events' references hold a std::string.
  foundation::Event<ProtocolSession&, const MarkerRecord1&> Event01;  // ready
  foundation::Event<ProtocolSession&, const ReferenceRecord2&> Event02;
  foundation::Event<ProtocolSession&, const ReferenceRecord3&> Event03;
  foundation::Event<ProtocolSession&, const Int32Record1&> Event04;
  foundation::Event<ProtocolSession&, const ReferenceRecord1&> Event05;  // the failure
  foundation::Event<ProtocolSession&, const Int32Record2&> Event06;
  foundation::Event<ProtocolSession&, const Int32Pair1&> Event07;
  foundation::Event<ProtocolSession&, const Int32Record3&> Event08;  // disconnected, with the reason
  foundation::Event<ProtocolSession&, const Ctl80Record&, const std::vector<TaggedBlock>&> Event09;
  foundation::Event<ProtocolSession&, const Ctl81Record&, const std::vector<TaggedBlock>&> Event10;
  foundation::Event<ProtocolSession&, const Int32Record4&> Event11;
  foundation::Event<ProtocolSession&, const Event12Record&> Event12;
  foundation::Event<ProtocolSession&, const MarkerRecord2&> Event13;
  foundation::Event<ProtocolSession&, const Event14Record&> Event14;
  foundation::Event<ProtocolSession&, const Int32Record5&> Event15;
  foundation::Event<ProtocolSession&, const Int32Record6&> Event16;
  foundation::Event<ProtocolSession&, const Event17Record&> Event17;
  foundation::Event<ProtocolSession&, const Event18Record&> Event18;
  foundation::Event<ProtocolSession&, const UInt16Record&> Event19;
  foundation::Event<ProtocolSession&, const UInt16Record&> Event20;
  foundation::Event<ProtocolSession&, const Event21Record&> Event21;  // peer information, before Event01
  foundation::Event<ProtocolSession&, const Event22Record&> Event22;
  foundation::Event<ProtocolSession&, const Event23Record&> Event23;
  foundation::Event<ProtocolSession&, const Event24Record&> Event24;
  foundation::Event<ProtocolSession&, const CountedItem&> Event25;
  foundation::Event<ProtocolSession&, const Int64Record&> Event26;
  foundation::Event<ProtocolSession&, const Event27Record&> Event27;
  foundation::Event<ProtocolSession&, const Int32Record7&> Event28;
  foundation::Event<ProtocolSession&, const Int32Pair2&> Event29;
  foundation::Event<ProtocolSession&, const Event30Record&> Event30;

 private:
  using Strand = foundation::TaskPoolStrand;
  using SendStep = std::function<asio::awaitable<void>(ProtocolWriter&)>;
  // What a step does to the channel selection of our outgoing side: a select record makes its channel the
  // selected one until that channel's end record; a record that names a channel (open, value, data chunks of
  // an authenticator) belongs to that channel; other records belong to none.
  enum class ChannelUse : uint8_t { kNone, kSelects, kNeeds, kEnds };
  struct ChannelStep {
    ChannelUse use = ChannelUse::kNone;
    uint8_t channel = 0;
  };
  struct QueuedSend {
    SendStep step;
    std::shared_ptr<foundation::CompletionSource<void>> done;
    // The upgrade request: nothing after it leaves until the writer writes to the secured stream.
    bool holdsAfter = false;
    // What the step counts against the queue's limit.
    size_t bytes = 0;
    ChannelStep channel;
  };
  static constexpr int kNoChannel = -1;
  // What one record step counts against the queue's limit: more than most records without a text, so that a
  // flood of them meets the limit well before memory does; a text adds its encoded size.
  static constexpr size_t kRecordEstimate = 64;
  static constexpr size_t TextCost(size_t characters) { return kRecordEstimate + 2 * characters; }

  // Claims the session's single use; throws std::logic_error when it was already started.
  void ClaimSingleUse();
  // Throws MessageFormatException when a version record (either kind) was already received.
  void RefuseSecondVersion();
  // True once the session has ended (closed, failed, or Event08 raised): nothing more is sent.
  bool Ended() const { return closed_.load() || disconnectRaised_.load(); }

  // ---- Events ----
  // Raises an event on the event strand: in the order published, outside the session's strand, and never
  // after Event08 (final marks Event08 itself).
  void Publish(std::function<void(ProtocolSession&)> raise, bool final = false);
  // Completes once every event published before it has been raised.
  asio::awaitable<void> EventsRaisedAsync();

  // ---- The send queue ----
  // Every record of the session leaves through it, in the order queued. False when the session has ended
  // (or has no writer yet): the record is dropped and logged.
  bool Enqueue(SendStep step);
  bool Enqueue(SendStep step, ChannelStep channel, size_t bytes = kRecordEstimate);
  // Counts bytes against the queue's limit; off the task pool it first waits while the queue is over its
  // limit. False when the session ended meanwhile.
  bool ReserveRoom(size_t bytes);
  // Takes a finished (or dropped) step's bytes off the count and wakes the waiting senders.
  void ReleaseRoom(size_t bytes);
  void WakeSenders();
  // A step has left the queue (written or dropped): its bytes and its count go.
  void FinishStep(const QueuedSend& item);
  // On the strand, at the end: drops what is queued; senders awaiting a step get ConnectionException.
  void DropQueued();
  // From any thread: the step joins the accepted steps, which the strand queues in the order they were
  // accepted, whichever thread accepted them.
  void AcceptStep(QueuedSend item);
  // On the strand: queues every accepted step, oldest first.
  void TakeAcceptedSteps();
  // On the strand: queues a step and starts the drain when it is idle. A step that names another channel than
  // the one selected on the wire, and every step after it, waits until the selected channel's end record is
  // queued: the peer takes a channel's records only once the channel before it has ended. Steps of the
  // selected channel itself (its chunks, its end) pass the waiting ones.
  void PushStep(QueuedSend item);
  bool MustWaitForChannelEnd(const QueuedSend& item) const;
  // On the strand: queues the steps that waited for a channel's end, in the order they came.
  void ReleaseWaitingSteps();
  // The same, from any thread, with a task that completes once the step has been written. A plain function,
  // so that no temporary of the call sits inside a co_await expression.
  foundation::SharedTask<void> EnqueueForResult(SendStep step, ChannelStep channel);
  // On the strand: starts the drain unless it runs or the queue holds for the upgrade.
  void StartDrain();
  asio::awaitable<void> DrainAsync();
  // On the strand, after a failed write: drops what is queued, reports the failure and ends the session.
  void FailSendQueue(std::exception_ptr failure, const std::shared_ptr<foundation::CompletionSource<void>>& done);
  // Claims the writer for a bulk send of the channel off the strand: true when nothing is queued or being
  // written and the channel is the one selected on the wire.
  bool ClaimDirectWrite(uint8_t channel);
  // The bulk send on the strand, queued behind what is there.
  asio::awaitable<bool> SendDataOnStrandAsync(uint8_t channel, std::span<const uint8_t> bytes);
  // Queues the upgrade request, behind which the queue holds until ReleaseUpgradeHold.
  void EnqueueUpgradeRequest();
  void ReleaseUpgradeHold();

  // ---- Tasks ----
  asio::awaitable<void> ConnectOperationAsync(transport::TransportKind kind, std::string endpoint,
                                              int32_t port, transport::ConnectOptions options);
  asio::awaitable<void> ReceiveLoopAsync();
  asio::awaitable<void> RunReceiveLoopAsync();
  asio::awaitable<void> PumpAsync(std::shared_ptr<SecondaryChannelHandler> handler,
                                  std::shared_ptr<foundation::ByteStream> stream,
                                  std::optional<foundation::SharedTask<void>> previous);
  // Runs the queued authenticator starts in order (on the strand), each opening and pumping a newly active
  // authenticator; the authenticator's own members run on the task pool.
  asio::awaitable<void> RunAuthenticatorStartsAsync();
  // True once the stream channel has reported a successful login (UseAuthenticator): from then on the pump
  // reads without a time limit.
  bool LoginComplete() const { return loginComplete_.load(); }
  asio::awaitable<size_t> ReadWithTimeoutAsync(foundation::ByteStream& stream, std::span<uint8_t> buffer);
  void CreateWriter(const std::shared_ptr<transport::Transport>& transport);
  std::shared_ptr<PrimaryChannelHandler> GetActiveChannel(uint8_t channelId);
  void ReportFailure(std::exception_ptr failure);
  // From any thread: reports the failure and ends the session, on the strand.
  void FailFromOutside(std::exception_ptr failure);
  // Data with no current channel: a protocol error once the peer is named, otherwise ConnectionException.
  [[noreturn]] void RefuseDataWithoutChannel(size_t size) const;
  void RaiseDisconnected(int32_t reason);
  // Marks the session closed and closes the transport: abortively after a failure, gracefully at a clean end.
  void EndTransport(bool abortive);
  // The cause code that a failure ends the session with.
  static int32_t CauseOf(std::exception_ptr failure);
  std::shared_ptr<transport::Transport> Transport() const;
  bool ExpectingUpgradeAnswer() const;
  void CheckUpgradeAnswerAllowed(const char* step);

  const uint8_t mode_;
  foundation::LogSource log_;
  foundation::CancellationSource cancellation_;
  // Owns the session's state: the receive loop, the reader callbacks, the send queue and its drain, and the
  // authenticator start runner run on it. Public members post onto it (or dispatch, when already on it).
  Strand strand_;
  // Raises the events in order, outside strand_.
  Strand events_;

  // ---- Values that public getters and setters reach from any thread ----
  // Guards the members below up to the next heading: settings, the peer's values once received, and the
  // transport and security context that Close reaches. Held only to copy a value in or out.
  mutable std::mutex propertiesMutex_;
  std::optional<Guid> connectionInfo_;
  Guid connectionId_{};
  Guid sessionGuid_{};
  std::string localName_;
  std::string secondLocalText_;
  std::string versionText_;
  std::optional<std::string> helloItemA_;
  std::optional<std::string> helloItemB_;
  std::string helloItemC_ = kDefaultHelloItemC;
  TapStream* tap_ = nullptr;
  const KeyedActionTable* table_ = nullptr;
  std::shared_ptr<transport::Transport> transport_;
  std::shared_ptr<transport::ServerRoleTlsTransport> securityContext_;
  std::shared_ptr<ChannelHandler> channelAuthenticator_;
  std::string peerTextA_;
  std::string peerTextB_;
  Guid peerIdA_{};
  Guid peerIdB_{};
  uint32_t peerCodePage_ = 0;
  uint64_t peerNumber_ = 0;
  Guid peerGuid_{};
  bool peerIdIsGuid_ = false;
  bool peerFlag_ = false;
  uint16_t version_ = 0;

  // ---- Flags the strand writes and any thread reads ----
  struct HandshakeFlags {
    std::atomic<bool> codePage{false};
    std::atomic<bool> serverVersion{false};
    std::atomic<bool> peerVersion{false};
    std::atomic<bool> peerText{false};
    std::atomic<bool> peerName{false};
    std::atomic<bool> peerIdentity{false};
    std::atomic<bool> helloSent{false};
    std::atomic<bool> upgradePending{false};
    std::atomic<bool> upgradeDone{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> readyRaised{false};
  };
  HandshakeFlags flags_;
  std::atomic<bool> secured_{false};
  std::atomic<bool> started_{false};
  // Set by Close, Abort and every end; the transport is closed once it is.
  std::atomic<bool> closed_{false};
  std::atomic<bool> disconnectRaised_{false};
  // Set once the writer exists (it is never replaced); records asked for before are refused.
  std::atomic<bool> writerReady_{false};
  std::atomic<int32_t> abortCause_{0};
  std::atomic<bool> loginComplete_{false};
  std::atomic<bool> authenticatorActive_{false};
  std::atomic<int64_t> authenticatorReadLimitMs_{kAuthenticatorStreamTimeout.count()};
  std::atomic<int64_t> upgradeLimitMs_{kUpgradeLimit.count()};

  // ---- The room condition: senders on threads of their own wait here while the queue is full ----
  // Guards nothing but the wait itself (the count and limit are atomics); taken before each notify so that
  // no wake-up is lost.
  std::mutex roomMutex_;
  std::condition_variable room_;
  std::atomic<size_t> queuedBytes_{0};
  std::atomic<size_t> sendQueueLimit_{kDefaultSendQueueLimit};
  // Steps accepted and not yet written or dropped, plus one while the upgrade holds the queue and one while a
  // bulk send writes directly. A bulk send writes directly only when it finds 0 (and claims it).
  std::atomic<uint32_t> queueBusy_{0};

  // ---- Steps accepted on any thread and not yet queued on the strand, oldest first ----
  // A hand-over dispatched on the strand runs inline there but is posted from elsewhere: queuing straight from
  // the hand-over would let a reader callback's record overtake one another thread sent before it.
  std::mutex acceptedMutex_;
  std::deque<QueuedSend> accepted_;  // guarded by acceptedMutex_

  // ---- Owned by strand_: touched only by what runs on it ----
  // Written before the receive loop starts and read only on the strand afterwards.
  transport::TransportKind kind_ = 0;
  std::string endpoint_;
  int32_t port_ = 0;
  std::optional<transport::CertificateOptions> certificateOptions_;
  std::optional<transport::TransportEndpoint> connectResultA_;
  std::optional<transport::PeerCertificateStatus> connectResultB_;
  std::shared_ptr<ProtocolWriter> writer_;
  std::unique_ptr<ProtocolReader> reader_;
  std::map<uint8_t, std::shared_ptr<PrimaryChannelHandler>> channels_;
  std::map<uint8_t, std::shared_ptr<SecondaryChannelHandler>> authenticators_;
  std::shared_ptr<PrimaryChannelHandler> currentChannel_;
  std::shared_ptr<SecondaryChannelHandler> activeAuthenticator_;
  struct AuthenticatorStart {
    std::shared_ptr<SecondaryChannelHandler> handler;
    int32_t value = 0;
    bool opens = false;
  };
  std::deque<AuthenticatorStart> authenticatorStarts_;
  bool startingAuthenticators_ = false;
  // The latest pump; the next one starts reading once it has ended.
  std::optional<foundation::SharedTask<void>> lastPump_;
  // A security start that came before the session was ready.
  bool startPending_ = false;
  uint8_t pendingId_ = 0;
  int32_t pendingValue_ = 0;
  // The upgrade has secured the stream; the loop switches to it after the current read.
  bool upgradeComplete_ = false;
  std::shared_ptr<foundation::ByteStream> upgradedStream_;
  int32_t peerReason_ = 0;
  bool failureReported_ = false;
  int32_t failureCause_ = 0;
  // Which receive read the upgrade request followed; its answer must come in a later one.
  uint64_t readCount_ = 0;
  uint64_t upgradeRequestRead_ = 0;
  // While the upgrade answer is due: how many received bytes follow the one being decoded.
  size_t plainBytesAfter_ = 0;
  std::deque<QueuedSend> queue_;
  // Steps waiting for the end of the selected channel (see PushStep), oldest first.
  std::deque<QueuedSend> waitingForChannelEnd_;
  // The channel whose select record was queued last and whose end record has not been: written on the
  // strand; a bulk send that writes directly (off the strand, with nothing queued) reads it.
  std::atomic<int> selectedChannel_{kNoChannel};
  bool draining_ = false;
  bool sendFailed_ = false;
  // From the upgrade request until the writer is rebound to the secured stream: queued records wait.
  bool heldForUpgrade_ = false;

  // ---- Owned by events_ ----
  bool endRaised_ = false;
};

}  // namespace tarvex::netclient

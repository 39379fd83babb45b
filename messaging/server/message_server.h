#pragma once

#include <any>
#include <array>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/common/async_lock.h"
#include "foundation/common/cancellation_source.h"
#include "foundation/common/completion_source.h"
#include "foundation/common/event.h"
#include "foundation/common/manual_reset_signal.h"
#include "foundation/config/guid.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/reentrant_lock.h"
#include "messaging/server/handler_gate.h"
#include "messaging/server/message.h"
#include "messaging/server/message_frame.h"
#include "messaging/server/message_interfaces.h"
#include "messaging/server/session_connection.h"

namespace tarvex::messaging {

// One message session over one connection of the session layer (a SessionConnection: two byte streams and
// the calls and events of the session manager). It
// - reads and writes MessageFrames in the form chosen when the session becomes ready (extended when the
//   connection's attach value is at least ExtendedThreshold, else short);
// - numbers outgoing calls through a table of 16 slots (slot 0 never used, so at most 15 in flight): a call's
//   sequence carries its slot in the low 4 bits, and a reply reaches the call only when its whole 16-bit
//   sequence matches the slot's current one (a late reply to an earlier user of the slot is dropped and
//   counted);
// - dispatches requests by service group (id >> 16) to registered handlers, replies (bit 15 set) to the call
//   waiting on their slot;
// - follows the connection's twelve events and raises five of its own.
//
// Ending: when the receive loop ends for good (the peer's stream ended outside a reconnect, a malformed
// frame, detach, close), every pending call is completed at once with a failure Completion carrying the cause;
// a repeated session-ready (a reconnect) hands every pending call one Abort instead. A malformed frame also
// closes the connection with 0xC004C01A. An error while handling one message is answered (a failure
// Completion when the request has a sequence) and the loop goes on.
//
// Threads: the receive loop is one coroutine on the given executor (the task pool by default). The table lock
// (a ReentrantLock, logged with the holding thread) is never held while a reply handler, request handler or
// provider runs, nor across an await; an awaitable send lock makes each frame write exclusive. The blocking
// members (Send, WriteMessage, RegisterPendingCall, Detach) must not run on a task-pool thread; code on the
// receive loop and on the pool uses the awaited forms.
//
// Lifetime: Detach (or Shutdown, Disconnect) before destroying; the destructor detaches if that was not done.
// Once Detach returns no connection handler runs any more: every Detach closes the handler gate and, called from
// outside the handlers, waits for those under way (a Detach that a handler runs on another thread included).
class MessageServer : public IMessageSink {
 public:
  static constexpr int32_t kSlotCount = 16;
  static constexpr int32_t kSequenceStep = 16;
  static constexpr int32_t kSlotMask = 15;
  static constexpr int32_t kDefaultExtendedThreshold = 0x7FFFFFFF;
  static constexpr std::chrono::milliseconds kDefaultSlotWait{30000};

  explicit MessageServer(std::optional<foundation::Guid> connectionId = std::nullopt);
  MessageServer(std::optional<foundation::Guid> connectionId, asio::any_io_executor executor);
  ~MessageServer() override;
  MessageServer(const MessageServer&) = delete;
  MessageServer& operator=(const MessageServer&) = delete;

  // Binding. Attach takes an accepted connection and follows all twelve events; Connect follows nine (not
  // DetachRequested, ForwardA, ForwardB), copies the server's settings into the new connection and starts it.
  void Attach(std::shared_ptr<SessionConnection> connection);
  int32_t Connect(std::shared_ptr<SessionConnection> connection, const SessionConnectRequest& request);
  void RegisterHandler(uint16_t group, std::shared_ptr<IMessageHandler> handler);
  void UnregisterHandler(uint16_t group);

  // Sending. 0, 0x8A0F020A without an outgoing stream, 0x80070057 when the payload does not fit the session's
  // frame form (65527 bytes in the short form) or the frame maximum, 0x80004005 when the write failed.
  int32_t Send(const Message& message) override;
  asio::awaitable<int32_t> SendAsync(const Message& message) override;
  asio::awaitable<int32_t> SendTracedAsync(const Message& message);
  virtual int32_t WriteMessage(const Message& message);
  // The same write without counting; a missing stream still answers 0x8A0F020A rather than failing.
  int32_t WriteUncounted(const Message& message);

  // Calls. Bind a call to a free slot and give the sequence for its request: 0, or 0x8A0F020A when the
  // session is not open. Without a free slot the caller waits for a release in rounds of slotWait until a
  // slot frees or the session is no longer open; with a limit, at most until the limit has passed, and then
  // 0x8A0F010C (no slot in time).
  int32_t RegisterPendingCall(std::shared_ptr<IReplyHandler> call, int32_t& sequence,
                              std::optional<std::chrono::milliseconds> limit = std::nullopt);
  asio::awaitable<std::pair<int32_t, int32_t>> RegisterPendingCallAsync(
      std::shared_ptr<IReplyHandler> call, std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Gives a slot back at once (a call that timed out or whose send failed); only when the slot still holds
  // this call under this sequence. True when it did: no reply reaches the call any more. False when a
  // Completion or the session's end took the slot first; that delivery has finished when this returns.
  bool CancelPendingCall(int32_t sequence, const IReplyHandler* call);
  // Waits until some slot is released (or the round passes); false on time-out.
  asio::awaitable<bool> WaitSlotReleasedAsync(std::chrono::milliseconds timeout);
  int32_t PendingCallCount() const;

  // Receiving: starts the receive loop once (the default start hook).
  virtual void StartReceiving();
  // The loop's task, to await its end; invalid before it started.
  foundation::SharedTask<void> ReceiveTask() const;

  // Closing.
  int32_t Close(int32_t code);
  int32_t Shutdown(int32_t code);
  void Disconnect();
  void ResetConnection();
  void Detach();
  // The explicit dispose: Dispose(true).
  void Dispose();

  // Events.
  foundation::Event<int32_t> StatusChanged;
  foundation::Event<> Completed;
  foundation::Event<std::exception_ptr> Faulted;
  foundation::Event<std::exception_ptr> ConnectionFaulted;
  foundation::Event<int32_t> Detached;

  // Settings and state.
  bool SendParameterOnEstablish() const { return sendParameterOnEstablish_; }
  void SetSendParameterOnEstablish(bool value) { sendParameterOnEstablish_ = value; }
  bool EndReleasesStreams() const { return endReleasesStreams_; }
  void SetEndReleasesStreams(bool value) { endReleasesStreams_ = value; }
  bool TransportFlag() const { return settings_.TransportFlag; }
  void SetTransportFlag(bool value) { settings_.TransportFlag = value; }
  const std::any& ProtocolOptionA() const { return settings_.ProtocolOptionA; }
  void SetProtocolOptionA(std::any value) { settings_.ProtocolOptionA = std::move(value); }
  const std::string& RequestText() const { return settings_.RequestText; }
  void SetRequestText(std::string value) { settings_.RequestText = std::move(value); }
  const std::any& ProtocolOptionB() const { return settings_.ProtocolOptionB; }
  void SetProtocolOptionB(std::any value) { settings_.ProtocolOptionB = std::move(value); }
  const std::any& ConnectionSetting() const { return settings_.ConnectionSetting; }
  void SetConnectionSetting(std::any value) { settings_.ConnectionSetting = std::move(value); }
  std::any AuxiliaryReference() const;
  void SetAuxiliaryReference(std::any value);
  int32_t ExtendedThreshold() const { return extendedThreshold_; }
  void SetExtendedThreshold(int32_t value) { extendedThreshold_ = value; }
  int32_t PermissionFlags() const { return permissionFlags_; }
  void SetPermissionFlags(int32_t value) { permissionFlags_ = value; }
  // The cap on a frame's total length, both directions (16 MiB by default); set before the session starts.
  size_t MaxFrameLength() const { return maxFrameLength_; }
  void SetMaxFrameLength(size_t value) { maxFrameLength_ = value; }
  // The round of a wait for a free slot (30 s by default).
  std::chrono::milliseconds SlotWaitRound() const { return slotWaitRound_; }
  void SetSlotWaitRound(std::chrono::milliseconds value) { slotWaitRound_ = value; }
  // The longest that Detach waits for the receive loop to end (30 s by default).
  void SetDetachWait(std::chrono::milliseconds value) { detachWait_ = value; }

  bool IsIncoming() const { return isIncoming_; }
  const std::shared_ptr<SessionConnection>& Connection() const { return connection_; }
  const std::optional<foundation::Guid>& ConnectionId() const { return connectionId_; }
  int32_t Status() const { return status_; }
  int32_t CloseCode() const { return closeCode_; }
  bool IsExtended() const { return extended_; }
  // Open, not stopping and no reset pending.
  bool IsOpen() const { return open_ && !stopping_ && !resetPending_; }
  // The three state flags on their own.
  bool OpenFlag() const { return open_; }
  bool IsStopping() const { return stopping_; }
  bool IsResetPending() const { return resetPending_; }
  bool IsDisposed() const { return disposed_; }
  // The clipboard channel asks before applying PermissionFlags: true once the peer reported a value.
  bool ChecksPermissions() const { return permissionsReported_; }
  // The one unsupported member of the session interface: sets the value to 0 and answers 0x80004001.
  int32_t QueryUnsupported(int32_t& value) const;

  // A number naming the session in log lines (a process-wide counter unless a derived session names itself).
  virtual int32_t SessionNumber() const { return number_; }

  // Set by the message listener when it binds a session that it accepted (false by default): the peer came
  // to the host uninvited, and the layers above refuse it what only the host's own connections may do.
  bool AcceptedByListener() const { return acceptedByListener_.load(); }
  void SetAcceptedByListener(bool value) { acceptedByListener_.store(value); }

  // The property bag: text keys to values, for the layers above.
  void SetProperty(const std::string& key, std::any value);
  bool TryGetProperty(std::string_view key, std::any& value) const;

  // Counters.
  int32_t SentCount() const { return sentCount_; }
  int32_t RowsSent() const { return rowsSent_; }
  int32_t RepliesHandled() const { return repliesHandled_; }
  int32_t RepliesDropped() const { return repliesDropped_; }
  int32_t RequestsHandled() const { return requestsHandled_; }
  int32_t RequestsWithoutHandler() const { return requestsWithoutHandler_; }
  int32_t RequestsFailed() const { return requestsFailed_; }

 protected:
  // Overridable hooks; nothing happens in MessageServer itself except the start hook, which starts receiving.
  virtual void OnClosing(int32_t code) {}
  virtual void OnDetaching() {}
  virtual void OnLost() {}
  virtual void OnClosed() {}
  virtual void OnClosedAfterStatus() {}
  // The connection closed for good (no reconnect follows) with the reason it gave.
  virtual void OnConnectionEnded(int32_t reason) {}
  virtual void OnForwardA(const std::any& argument) {}
  virtual void OnForwardB(const std::array<uint8_t, 16>& argument) {}
  virtual void OnStart() { StartReceiving(); }
  // Dispose, explicit (true) or at the end of a derived object's life (false). The first dispose marks the
  // server disposed; later ones do nothing. It neither detaches the server nor closes the connection.
  virtual void Dispose(bool explicitly) { (void)MarkDisposed(explicitly); }
  // Marks the server disposed and traces how; false when it already was.
  bool MarkDisposed(bool explicitly);
  // The connection will not come back: nothing is to be reset at a next ready.
  void ClearResetPending() { resetPending_ = false; }

 private:
  struct PendingSlot {
    std::shared_ptr<IReplyHandler> call;
    bool free = false;
    int32_t nextFree = -1;
    uint32_t sequence = 0;
  };
  struct ReadOutcome {
    int32_t result = 0;
    Message message;
  };

  void Subscribe(bool all);
  void UnsubscribeAll();
  void InitPendingTable();
  int32_t TakeFreeSlotLocked();
  void ReleaseSlotLocked(int32_t index);
  // Binds the call to a free slot; none when no slot is free; kNotConnected when not open.
  std::optional<int32_t> TryBindLocked(const std::shared_ptr<IReplyHandler>& call, int32_t& result);
  foundation::SharedTask<void> SlotReleasedTaskLocked();
  // One try at a slot under the table lock: the sequence bound, or a refusal in result, or else the task of
  // the next slot release to wait for.
  struct BindAttempt {
    int32_t result = 0;
    std::optional<int32_t> bound;
    foundation::SharedTask<void> released;
  };
  BindAttempt TryBindOrWatch(const std::shared_ptr<IReplyHandler>& call);
  void SignalSlotReleased();
  // Hands every pending call the message (Abort) or a failure Completion with the cause, and frees its slot.
  void FailPendingCalls(std::optional<int32_t> cause);

  asio::awaitable<void> ReceiveLoop();
  asio::awaitable<ReadOutcome> ReadMessageAsync();
  asio::awaitable<void> DispatchAsync(const Message& message);
  void HandleReply(const Message& message);
  // Ends the loop for good with the cause (the first cause wins) and wakes it.
  void EndForGood(int32_t cause);
  void SignalStreamChange();
  int32_t CheckSendable(const Message& message);
  // The outgoing stream for a message that may go out, counting the message when asked; else the refusal.
  int32_t TakeSendStream(const Message& message, bool counted, std::shared_ptr<foundation::ByteStream>& stream);
  int32_t WriteBlocking(const Message& message, bool counted);
  void TraceMessage(std::string_view direction, const Message& message) const;

  // Connection handlers.
  void OnDetachRequested(int32_t value);
  void OnConnectionClosed(int32_t reason);
  void OnFirstFault(std::exception_ptr error);
  void OnStatus(int32_t status);
  void OnSecondFault(std::exception_ptr error);
  void OnSessionReady();
  void OnValue(int32_t value);
  void OnNotice();
  void OnInboundOpened();
  void OnConnectionLost(int32_t cause);
  void ForwardA(std::any argument);
  void ForwardB(std::array<uint8_t, 16> argument);
  void RaiseCompletedOnce();

  const foundation::LogSource& Log() const;

  asio::any_io_executor executor_;
  std::optional<foundation::Guid> connectionId_;
  int32_t number_;
  std::shared_ptr<SessionConnection> connection_;
  std::vector<std::pair<int, foundation::EventToken>> tokens_;
  std::shared_ptr<HandlerGate> handlerGate_ = std::make_shared<HandlerGate>();

  SessionConnectionSettings settings_;
  bool sendParameterOnEstablish_ = true;
  bool endReleasesStreams_ = true;
  std::atomic<int32_t> extendedThreshold_{kDefaultExtendedThreshold};
  std::atomic<int32_t> permissionFlags_{-1};
  std::atomic<bool> permissionsReported_{false};
  size_t maxFrameLength_ = MessageFrame::kDefaultMaxFrameLength;
  std::chrono::milliseconds slotWaitRound_ = kDefaultSlotWait;
  std::chrono::milliseconds detachWait_{30000};

  std::atomic<int32_t> status_{1};
  std::atomic<int32_t> closeCode_{0};
  std::atomic<bool> completedRaised_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> isIncoming_{true};
  std::atomic<bool> open_{false};
  std::atomic<bool> extended_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> resetPending_{false};
  std::atomic<bool> reconnecting_{false};
  std::atomic<bool> awaitingReconnect_{false};
  std::atomic<bool> disposed_{false};
  std::atomic<bool> detached_{false};
  std::atomic<bool> acceptedByListener_{false};

  std::atomic<int32_t> sentCount_{0};
  std::atomic<int32_t> rowsSent_{0};
  std::atomic<int32_t> repliesHandled_{0};
  std::atomic<int32_t> repliesDropped_{0};
  std::atomic<int32_t> requestsHandled_{0};
  std::atomic<int32_t> requestsWithoutHandler_{0};
  std::atomic<int32_t> requestsFailed_{0};

  foundation::ManualResetSignal ready_;
  // Cancelled by Detach: ends a read of a stream that honours cancellation.
  foundation::CancellationSource readCancel_;
  foundation::AsyncLock sendLock_;

  // Replies reach a call one at a time: the receive loop's reply and a reconnect's abort (or a session end's
  // failure) from another thread never overlap, and once a call has been failed no reply reaches it any
  // more. Taken before the table lock; reentrant, so a call may use this server from its reply handler.
  mutable foundation::ReentrantLock deliveryLock_;
  // The table lock guards slots_, freeHead_, slotReleased_ and handlers_.
  mutable foundation::ReentrantLock tableLock_;
  std::array<PendingSlot, kSlotCount> slots_;
  int32_t freeHead_ = -1;
  foundation::CompletionSource<void> slotReleased_;
  std::map<uint16_t, std::shared_ptr<IMessageHandler>> handlers_;

  // streamMutex_ guards the stream fields, the loop task and the end cause.
  mutable std::mutex streamMutex_;
  std::shared_ptr<foundation::ByteStream> inbound_;
  std::shared_ptr<foundation::ByteStream> outbound_;
  uint64_t inboundGeneration_ = 0;
  foundation::CompletionSource<void> streamChange_;
  std::optional<foundation::SharedTask<void>> receiveTask_;
  std::optional<int32_t> endCause_;
  int32_t closeReason_ = 0;
  std::atomic<std::thread::id> loopThread_{};

  // Only the receive loop touches the frame reader and the stream it reads.
  MessageFrameReader reader_{false, MessageFrame::kDefaultMaxFrameLength};
  std::shared_ptr<foundation::ByteStream> reading_;
  uint64_t readingGeneration_ = 0;

  mutable std::mutex bagMutex_;  // guards properties_ and auxiliary_
  std::map<std::string, std::any, std::less<>> properties_;
  std::any auxiliary_;

  mutable std::once_flag logOnce_;
  mutable std::optional<foundation::LogSource> log_;
};

}  // namespace tarvex::messaging

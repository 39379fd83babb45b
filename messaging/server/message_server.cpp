/*
 * Runs one message session over a connection: it matches replies to pending calls, hands requests
 * to the handler of their group and keeps outgoing frames whole. Events of the connection drive
 * the state: ready picks the frame form and opens the session, and each new inbound stream raises
 * a generation number that the receive loop follows. The loop dispatches one message at a time and
 * ends with a single cause, which is then given to the pending calls. Where locks nest, the
 * delivery lock is taken before the table lock.
 */
#include "messaging/server/message_server.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "foundation/common/property_list.h"
#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_limits.h"
#include "foundation/common/task_pool.h"
#include "foundation/errors/result_code.h"
#include "foundation/logging/log.h"
#include "foundation/logging/log_level.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "messaging/server/message_format_error.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_status.h"
#include "messaging/server/messaging_log.h"

namespace tarvex::messaging {

namespace {
constexpr foundation::LogCategory kCategory = foundation::log_category::kMessages;
std::atomic<int32_t> nextNumber{1};

// Tags each token with the event it came from. A new value needs both a subscription and a case in
// UnsubscribeAll.
enum Subscription : int {
  kDetach, kClosed, kFailed, kStatus, kFaulted, kReady, kValue, kNotice, kOpened, kLost, kForwardA, kForwardB
};
}  // namespace

MessageServer::MessageServer(std::optional<foundation::Guid> connectionId)
    : MessageServer(std::move(connectionId), foundation::TaskPool::Executor()) {}

MessageServer::MessageServer(std::optional<foundation::Guid> connectionId, asio::any_io_executor executor)
    : executor_(std::move(executor)), connectionId_(std::move(connectionId)), number_(nextNumber++) {
  Log().Trace(kCategory, "created, session {0}", number_);
  InitPendingTable();
}

// Detach waits for the loop only for a limited time, so the destructor waits again without a
// limit. It must not run on the loop's own thread, which would then wait for itself.
MessageServer::~MessageServer() {
  if (connection_ && !detached_) Detach();
  // A handler that a raise on another thread is still running must end before the members go.
  handlerGate_->Close();
  // The loop refers to this object: it must have ended before the members go.
  std::optional<foundation::SharedTask<void>> task;
  {
    // The loop checks stopping_ under this mutex before it picks the task it waits on, so it
    // either sees the flag or is woken by the signal below. The task is copied out because the
    // loop needs the mutex to end.
    std::lock_guard lock(streamMutex_);
    stopping_ = true;
    task = receiveTask_;
  }
  SignalStreamChange();
  if (task) task->Wait();
}

const foundation::LogSource& MessageServer::Log() const {
  std::call_once(logOnce_, [this] { log_.emplace(foundation::LogSource::For(MessagingLog::Component(), this)); });
  return *log_;
}

// ---- binding ----

void MessageServer::Subscribe(bool all) {
  // With all set, twelve events are subscribed. Without it DetachRequested and the two forwards
  // are left out and nine remain.
  auto& c = *connection_;
  auto add = [this](int which, foundation::EventToken token) { tokens_.emplace_back(which, token); };
  // Each handler runs inside the gate: the connection may raise on another thread while this server ends.
  auto gated = [this, gate = handlerGate_](auto member) {
    // The gate is captured by itself, so a late raise can ask it without touching this object. The
    // member runs only when entry is granted.
    return [this, gate, member](auto... args) {
      HandlerGate::Entry entry(*gate);
      if (entry) (this->*member)(args...);
    };
  };
  if (all) add(kDetach, c.DetachRequested.Subscribe(gated(&MessageServer::OnDetachRequested)));
  add(kClosed, c.Closed.Subscribe(gated(&MessageServer::OnConnectionClosed)));
  add(kFailed, c.Failed.Subscribe(gated(&MessageServer::OnFirstFault)));
  add(kStatus, c.StatusChanged.Subscribe(gated(&MessageServer::OnStatus)));
  add(kFaulted, c.Faulted.Subscribe(gated(&MessageServer::OnSecondFault)));
  add(kReady, c.SessionReady.Subscribe(gated(&MessageServer::OnSessionReady)));
  add(kValue, c.ValueReceived.Subscribe(gated(&MessageServer::OnValue)));
  add(kNotice, c.Notice.Subscribe(gated(&MessageServer::OnNotice)));
  add(kOpened, c.InboundOpened.Subscribe(gated(&MessageServer::OnInboundOpened)));
  add(kLost, c.Lost.Subscribe(gated(&MessageServer::OnConnectionLost)));
  if (all) {
    add(kForwardA, c.ForwardA.Subscribe(gated(&MessageServer::ForwardA)));
    add(kForwardB, c.ForwardB.Subscribe(gated(&MessageServer::ForwardB)));
  }
}

void MessageServer::ForwardA(std::any argument) { OnForwardA(argument); }
void MessageServer::ForwardB(std::array<uint8_t, 16> argument) { OnForwardB(argument); }

void MessageServer::UnsubscribeAll() {
  if (!connection_) return;
  auto& c = *connection_;
  for (const auto& [which, token] : tokens_) {
    switch (which) {
      case kDetach: c.DetachRequested.Unsubscribe(token); break;
      case kClosed: c.Closed.Unsubscribe(token); break;
      case kFailed: c.Failed.Unsubscribe(token); break;
      case kStatus: c.StatusChanged.Unsubscribe(token); break;
      case kFaulted: c.Faulted.Unsubscribe(token); break;
      case kReady: c.SessionReady.Unsubscribe(token); break;
      case kValue: c.ValueReceived.Unsubscribe(token); break;
      case kNotice: c.Notice.Unsubscribe(token); break;
      case kOpened: c.InboundOpened.Unsubscribe(token); break;
      case kLost: c.Lost.Unsubscribe(token); break;
      case kForwardA: c.ForwardA.Unsubscribe(token); break;
      case kForwardB: c.ForwardB.Unsubscribe(token); break;
    }
  }
  tokens_.clear();
}

// Only binds; the connection must not be null. Attach before the connection is started, or its
// first events find no handler.
void MessageServer::Attach(std::shared_ptr<SessionConnection> connection) {
  connection_ = std::move(connection);
  Log().Trace(kCategory, "attached to {0}", connection_->DescriptorText());
  Subscribe(true);
}

// The order matters: ready_ is reset so that new calls wait for this connection, and the handlers
// and settings are in place before the attempt begins, so no event of it is missed. The cleared
// isIncoming_ lets OnConnectionClosed try again later.
int32_t MessageServer::Connect(std::shared_ptr<SessionConnection> connection, const SessionConnectRequest& request) {
  Log().Trace(kCategory, "connecting to {0} port {1}", request.Address, request.Port);
  ready_.Reset();
  isIncoming_ = false;
  connection_ = std::move(connection);
  Subscribe(false);
  connection_->ApplySettings(settings_);
  connection_->Connect(request);
  return 0;
}

void MessageServer::RegisterHandler(uint16_t group, std::shared_ptr<IMessageHandler> handler) {
  tableLock_.Run([&] { handlers_[group] = std::move(handler); });
}

// A request already dispatched holds its own reference to the handler, so it can finish after
// this.
void MessageServer::UnregisterHandler(uint16_t group) {
  tableLock_.Run([&] { handlers_.erase(group); });
}

// ---- pending table ----

void MessageServer::InitPendingTable() {
  // Slots are released from 1 upwards and each goes to the head of the list, so the highest index
  // is handed out first. Slot 0 is never listed, because index 0 in a sequence means that no call
  // is named.
  freeHead_ = -1;
  slots_[0] = PendingSlot{};
  foundation::ReentrantLockGuard guard(tableLock_, true);
  for (int32_t i = 1; i < kSlotCount; ++i) {
    // Made as not free, since ReleaseSlotLocked refuses a slot that is free already. The sequence
    // starts as the slot's own index.
    slots_[static_cast<size_t>(i)] = PendingSlot{nullptr, false, -1, static_cast<uint32_t>(i)};
    ReleaseSlotLocked(i);
  }
}

// Takes the head of the free list, or gives -1 when the list is empty. The caller holds the table
// lock.
int32_t MessageServer::TakeFreeSlotLocked() {
  const int32_t index = freeHead_;
  if (index > 0) {
    auto& slot = slots_[static_cast<size_t>(index)];
    slot.free = false;
    freeHead_ = slot.nextFree;
    slot.nextFree = -1;
  }
  Log().Trace(kCategory, "took slot {0}", index);
  return index;
}

void MessageServer::ReleaseSlotLocked(int32_t index) {
  auto& slot = slots_[static_cast<size_t>(index)];
  if (index == 0 || slot.free || slot.call) {
    Log().Trace(kCategory, "odd release of slot {0} (free {1}, call {2}) on thread {3}", index, slot.free,
                slot.call ? "present" : "none", tableLock_.OwnerThreadId());
    // Putting a free slot on the list again would hand it to two calls. A slot that still has a
    // call is logged but freed all the same.
    if (index == 0 || slot.free) return;
  }
  slot.free = true;
  slot.nextFree = freeHead_;
  freeHead_ = index;
}

foundation::SharedTask<void> MessageServer::SlotReleasedTaskLocked() { return slotReleased_.Task(); }

// The old source is completed after the lock is let go, so a woken waiter can take the table lock
// at once. All waiters wake and try again; those that find no slot wait on the new source.
void MessageServer::SignalSlotReleased() {
  foundation::CompletionSource<void> released;
  tableLock_.Run([&] { released = std::exchange(slotReleased_, foundation::CompletionSource<void>{}); });
  released.TrySetResult();
}

// There are three outcomes: a sequence; none with an error when the session is not open; none with
// result untouched when the table is full. The caller must therefore pass in 0 to tell the last
// two apart.
std::optional<int32_t> MessageServer::TryBindLocked(const std::shared_ptr<IReplyHandler>& call, int32_t& result) {
  if (!IsOpen()) {
    Log().Trace(kCategory, "call refused: the session is not open");
    result = message_status::kNotConnected;
    return std::nullopt;
  }
  const int32_t index = TakeFreeSlotLocked();
  if (index <= 0) return std::nullopt;
  auto& slot = slots_[static_cast<size_t>(index)];
  // Unsigned: the counter wraps instead of overflowing; its low 16 bits never become 0 for slots 1 to 15.
  do {
    // A reused slot gets a new sequence, so a late reply to its former call fails the comparison
    // in HandleReply. The step must leave the bits of kSlotMask alone, as replies find the slot
    // through them.
    slot.sequence += kSequenceStep;
  } while (slot.sequence == 0);
  slot.call = call;
  result = 0;
  // The top bit is cut off so the sequence is never negative. CancelPendingCall compares it with
  // the same mask, while replies are matched on the low 16 bits, all that a frame carries.
  return static_cast<int32_t>(slot.sequence & 0x7FFFFFFFu);
}

// The failed try and the choice of the task to wait on happen under one lock. A slot released
// between the two would otherwise go unnoticed for a whole round.
MessageServer::BindAttempt MessageServer::TryBindOrWatch(const std::shared_ptr<IReplyHandler>& call) {
  BindAttempt attempt;
  tableLock_.Run([&] {
    attempt.bound = TryBindLocked(call, attempt.result);
    if (!attempt.bound && attempt.result == 0) attempt.released = SlotReleasedTaskLocked();
  });
  return attempt;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// The time left of a limit that started at start; none without a limit.
std::optional<std::chrono::milliseconds> Remaining(std::optional<std::chrono::milliseconds> limit,
                                                   SteadyClock::time_point start) {
  if (!limit) return std::nullopt;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
  // Never negative, so it can serve as a wait time: a limit of 100 ms after 130 ms gives 0, not
  // -30.
  return std::max(*limit - spent, std::chrono::milliseconds(0));
}

}  // namespace

// Blocks until the call has a slot. Without a limit it keeps trying as long as the table is full;
// a session that is not open ends it at once with an error. On any failure the sequence stays 0.
int32_t MessageServer::RegisterPendingCall(std::shared_ptr<IReplyHandler> call, int32_t& sequence,
                                           std::optional<std::chrono::milliseconds> limit) {
  sequence = 0;
  const auto start = SteadyClock::now();
  const auto round = [&] { return std::min(slotWaitRound_, Remaining(limit, start).value_or(slotWaitRound_)); };
  // The outcome is not looked at, because the try below refuses a session that is still not open.
  ready_.Wait(round());
  for (;;) {
    BindAttempt attempt = TryBindOrWatch(call);
    if (attempt.bound) {
      sequence = *attempt.bound;
      return 0;
    }
    if (attempt.result != 0) return attempt.result;
    // Checked after the try, so even a limit of 0 gets one attempt.
    if (limit && round() <= std::chrono::milliseconds(0)) {
      Log().Trace(kCategory, "no slot within the call's limit");
      return message_status::kCallTimedOut;
    }
    // Waking up promises nothing, as another call may have taken the slot first. Either way the
    // loop tries again.
    if (!attempt.released.Wait(round())) Log().Trace(kCategory, "no slot released within the round");
  }
}

// The same rounds as RegisterPendingCall, but awaited, so no thread is blocked. Gives the result
// and the sequence, and the sequence is 0 unless the result is 0.
asio::awaitable<std::pair<int32_t, int32_t>> MessageServer::RegisterPendingCallAsync(
    std::shared_ptr<IReplyHandler> call, std::optional<std::chrono::milliseconds> limit) {
  const auto start = SteadyClock::now();
  const auto round = [&] { return std::min(slotWaitRound_, Remaining(limit, start).value_or(slotWaitRound_)); };
  co_await ready_.WaitAsync(round());
  for (;;) {
    BindAttempt attempt = TryBindOrWatch(call);
    if (attempt.bound) co_return std::pair<int32_t, int32_t>{0, *attempt.bound};
    if (attempt.result != 0) co_return std::pair<int32_t, int32_t>{attempt.result, 0};
    if (limit && round() <= std::chrono::milliseconds(0)) {
      Log().Trace(kCategory, "no slot within the call's limit");
      co_return std::pair<int32_t, int32_t>{message_status::kCallTimedOut, 0};
    }
    const bool inTime = co_await foundation::CompletesWithin(attempt.released, round()).ResultAsync();
    if (!inTime) Log().Trace(kCategory, "no slot released within the round");
  }
}

asio::awaitable<bool> MessageServer::WaitSlotReleasedAsync(std::chrono::milliseconds timeout) {
  foundation::SharedTask<void> released;
  // Only a release after this point is seen, so a caller should already have found the table full.
  tableLock_.Run([&] { released = SlotReleasedTaskLocked(); });
  co_return co_await foundation::CompletesWithin(released, timeout).ResultAsync();
}

bool MessageServer::CancelPendingCall(int32_t sequence, const IReplyHandler* call) {
  const int32_t index = sequence & kSlotMask;
  if (index == 0) return false;
  bool released = false;
  // Under the delivery lock: a reply being delivered to the call finishes first, and none follows.
  deliveryLock_.Run([&] {
    tableLock_.Run([&] {
      auto& slot = slots_[static_cast<size_t>(index)];
      // Both the call and its whole sequence must match. A cancel that comes after the call has
      // ended and its slot has been reused thus leaves the new call alone and gives false.
      if (!slot.free && slot.call.get() == call && static_cast<int32_t>(slot.sequence & 0x7FFFFFFFu) == sequence) {
        slot.call.reset();
        ReleaseSlotLocked(index);
        released = true;
      }
    });
  });
  if (released) {
    Log().Trace(kCategory, "slot {0} given back", index);
    SignalSlotReleased();
  }
  return released;
}

int32_t MessageServer::PendingCallCount() const {
  int32_t count = 0;
  tableLock_.Run([&] {
    for (const auto& slot : slots_) count += slot.call ? 1 : 0;
  });
  return count;
}

// With a cause, each call gets a Completion built here that carries the cause as its result, just
// as if the peer had sent it. Without one it gets the Abort. The delivery lock is taken anew for
// every slot, so replies to other calls can come in between.
void MessageServer::FailPendingCalls(std::optional<int32_t> cause) {
  const Message abort(0, message_id::kAbort);
  for (int32_t index = 1; index < kSlotCount; ++index) {
    bool failed = false;
    deliveryLock_.Run([&] {
      std::shared_ptr<IReplyHandler> call;
      uint32_t sequence = 0;
      tableLock_.Run([&] {
        auto& slot = slots_[static_cast<size_t>(index)];
        // Moving the call out empties the slot before its release. OnReply then runs without the
        // table lock.
        call = std::move(slot.call);
        sequence = slot.sequence;
        if (call) ReleaseSlotLocked(index);
      });
      if (!call) return;
      Log().Trace(kCategory, "failing the call in slot {0}", index);
      try {
        if (cause) {
          std::vector<uint8_t> payload(4);
          // Little-endian, as ReadFirstInt32 expects: a cause of -5 becomes fb ff ff ff.
          for (int i = 0; i < 4; ++i) payload[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(*cause) >> (8 * i));
          call->OnReply(Message(static_cast<int32_t>(sequence & 0xFFFFu), message_id::kCompletion, std::move(payload)));
        } else {
          call->OnReply(abort);
        }
      } catch (const std::exception& e) {
        // Caught here so that one throwing call does not keep the remaining ones from being told.
        Log().Trace(kCategory, "a pending call failed on its end: {0}", e.what());
      }
      failed = true;
    });
    if (failed) SignalSlotReleased();
  }
}

// ---- sending ----

int32_t MessageServer::CheckSendable(const Message& message) {
  // The limit depends on the session's frame form: 70000 bytes are refused in the short form,
  // which ends at 65527, but fit the extended one under a 16 MiB maximum.
  if (static_cast<size_t>(message.PayloadLength()) > MessageFrame::MaxPayload(extended_, maxFrameLength_)) {
    Log().Trace(kCategory, "refused: payload of {0} bytes does not fit the session's frames", message.PayloadLength());
    return message_status::kPayloadTooLarge;
  }
  return 0;
}

// Gives the caller its own reference to the outbound stream, since a reconnect may replace
// outbound_ during the write. Nothing is counted when the message is refused, but a message whose
// write later fails has been counted.
int32_t MessageServer::TakeSendStream(const Message& message, bool counted,
                                      std::shared_ptr<foundation::ByteStream>& stream) {
  {
    std::lock_guard lock(streamMutex_);
    stream = outbound_;
  }
  if (!stream) return message_status::kNotConnected;
  if (const int32_t refused = CheckSendable(message); refused != 0) return refused;
  if (counted) {
    ++sentCount_;
    if (message.Id() == message_id::kRowData) ++rowsSent_;
  }
  return 0;
}

int32_t MessageServer::Send(const Message& message) {
  TraceMessage("out", message);
  return WriteMessage(message);
}

int32_t MessageServer::WriteMessage(const Message& message) {
  return WriteBlocking(message, true);
}

// Differs from WriteMessage only in leaving sentCount_ and rowsSent_ as they are.
int32_t MessageServer::WriteUncounted(const Message& message) {
  return WriteBlocking(message, false);
}

int32_t MessageServer::WriteBlocking(const Message& message, bool counted) {
  std::shared_ptr<foundation::ByteStream> stream;
  if (const int32_t refused = TakeSendStream(message, counted, stream); refused != 0) return refused;
  // Held until the return, so the bytes of two messages never mix on the stream. WriteBlocking and
  // SendAsync share this lock.
  auto releaser = sendLock_.Lock();
  try {
    message.WriteTo(*stream, extended_);
  } catch (const std::exception& e) {
    Log().Trace(kCategory, "write failed: {0}", e.what());
    return foundation::ResultCode::kFailure;
  }
  return 0;
}

// The awaiting twin of WriteBlocking. The message is taken by reference, so the caller must keep
// it alive until the result is there.
asio::awaitable<int32_t> MessageServer::SendAsync(const Message& message) {
  std::shared_ptr<foundation::ByteStream> stream;
  if (const int32_t refused = TakeSendStream(message, true, stream); refused != 0) co_return refused;
  auto releaser = co_await sendLock_.LockAsync();
  try {
    co_await message.WriteAsync(*stream, extended_);
  } catch (const std::exception& e) {
    Log().Trace(kCategory, "write failed: {0}", e.what());
    co_return foundation::ResultCode::kFailure;
  }
  co_return 0;
}

asio::awaitable<int32_t> MessageServer::SendTracedAsync(const Message& message) {
  TraceMessage("out", message);
  co_return co_await SendAsync(message);
}

// ---- receiving ----

void MessageServer::StartReceiving() {
  std::lock_guard lock(streamMutex_);
  // One loop serves the session through all its streams. A second one would take bytes out of the
  // middle of the first one's frames.
  if (receiveTask_) return;
  receiveTask_ = foundation::SpawnShared(executor_, ReceiveLoop());
}

foundation::SharedTask<void> MessageServer::ReceiveTask() const {
  std::lock_guard lock(streamMutex_);
  // Before the start this is an empty task; callers ask IsValid before they wait on it.
  return receiveTask_ ? *receiveTask_ : foundation::SharedTask<void>();
}

// Call it after the state has been changed. The loop picks its task under the same mutex under
// which it checks the state, so it sees either the change or this signal.
void MessageServer::SignalStreamChange() {
  foundation::CompletionSource<void> changed;
  {
    std::lock_guard lock(streamMutex_);
    changed = std::exchange(streamChange_, foundation::CompletionSource<void>{});
  }
  changed.TrySetResult();
}

void MessageServer::EndForGood(int32_t cause) {
  {
    std::lock_guard lock(streamMutex_);
    // The first cause stays. After Shutdown has set its code, the default that Detach offers is
    // ignored and only wakes the loop.
    if (!endCause_) endCause_ = cause;
  }
  SignalStreamChange();
}

// Gives the next message, or a negative result that ends the session. Streams come and go inside:
// the caller does not notice a change from one to the next.
asio::awaitable<MessageServer::ReadOutcome> MessageServer::ReadMessageAsync() {
  for (;;) {
    Message message;
    // Buffered frames come first, so whole messages already received are still delivered after
    // their stream has ended or been replaced.
    switch (reader_.Next(message)) {
      case MessageFrameReader::Result::kMessage:
        co_return ReadOutcome{0, std::move(message)};
      case MessageFrameReader::Result::kMalformed:
        Log().Trace(kCategory, "malformed frame");
        co_return ReadOutcome{message_status::kMalformedFrame, {}};
      case MessageFrameReader::Result::kNeedMore:
        break;
    }
    // Take a newer stream when one is in place; otherwise wait for a change when there is nothing to read.
    foundation::SharedTask<void> change;
    bool mustWait = false;
    {
      std::lock_guard lock(streamMutex_);
      if (endCause_ || stopping_) co_return ReadOutcome{endCause_.value_or(message_status::kStreamEnded), {}};
      // If several streams were opened since the last look, only the newest is taken. Restart
      // drops the unfinished frame of the old stream, whose rest will not come, and takes over the
      // frame form of the new connection state.
      if (inboundGeneration_ != readingGeneration_) {
        reading_ = inbound_;
        readingGeneration_ = inboundGeneration_;
        reader_.Restart(extended_, maxFrameLength_);
      }
      if (!reading_) {
        mustWait = true;
        change = streamChange_.Task();
      }
    }
    if (mustWait) {
      co_await change.WaitAsync();
      continue;
    }
    size_t n = 0;
    try {
      // 65536 bytes of room hold even the largest short frame of 65535. The token lets Detach end
      // a read that is blocked.
      n = co_await reading_->ReadAsync(reader_.WritableTail(64 * 1024), readCancel_.Token());
    } catch (const std::exception& e) {
      Log().Trace(kCategory, "read failed: {0}", e.what());
      // A failed read counts as the end of the stream, so the same rules decide whether to wait
      // for another.
      n = 0;
    }
    if (n > 0) {
      reader_.Commit(n);
      continue;
    }
    // End of this stream. A reconnect, a lost connection awaiting one, or a channel reopened on a session
    // that is still established gives a new stream: wait for it. Anything else ends the session.
    Log().Trace(kCategory, "inbound stream ended");
    bool waitForNext = false;
    {
      std::lock_guard lock(streamMutex_);
      if (endCause_ || stopping_) co_return ReadOutcome{endCause_.value_or(message_status::kStreamEnded), {}};
      // A new stream arrived while the old one was being read, so there is nothing to wait for.
      if (inboundGeneration_ != readingGeneration_) continue;
      waitForNext = reconnecting_ || awaitingReconnect_ || (connection_ && connection_->IsEstablished());
      // Used up by this end: the next one must find its own reason to wait.
      reconnecting_ = false;
      if (waitForNext) {
        // Without a current stream the next round waits for a change instead of reading the ended
        // stream again.
        reading_.reset();
        readingGeneration_ = inboundGeneration_;
        change = streamChange_.Task();
      }
    }
    if (!waitForNext) {
      const int32_t reason = closeReason_;
      // The caller takes only a negative result as an end, so a reason of 0 or above is reported
      // as kStreamEnded.
      co_return ReadOutcome{reason < 0 ? reason : message_status::kStreamEnded, {}};
    }
    co_await change.WaitAsync();
  }
}

void MessageServer::HandleReply(const Message& message) {
  const int32_t wireSequence = message.Sequence() & 0xFFFF;
  const int32_t index = wireSequence & kSlotMask;
  if (index == 0) {
    Log().Trace(kCategory, "reply without a slot, sequence {0}", wireSequence);
    // Index 0 belongs to no call. Such a reply counts as handled, not as dropped.
    ++repliesHandled_;
    return;
  }
  const bool completes = message.Id() == message_id::kCompletion;
  // The slot is looked up under the delivery lock, so a call that a reconnect has failed meanwhile is not
  // found, and the reply never overlaps the call's abort.
  bool delivered = false;
  deliveryLock_.Run([&] {
    std::shared_ptr<IReplyHandler> call;
    bool free = false;
    tableLock_.Run([&] {
      auto& slot = slots_[static_cast<size_t>(index)];
      free = slot.free;
      if (slot.free || !slot.call || static_cast<int32_t>(slot.sequence & 0xFFFFu) != wireSequence) return;
      // Copied, not moved: replies other than a Completion leave the call in its slot for the next
      // one, as with the rows of a request.
      call = slot.call;
      // A Completion frees the slot before the call hears of it, so a caller woken by its reply finds the
      // slot already given back.
      if (completes) {
        slot.call.reset();
        ReleaseSlotLocked(index);
      }
    });
    if (!call) {
      // A free slot, or a late reply to an earlier call whose slot has been reused: never delivered.
      Log().Trace(kCategory, "reply dropped: slot {0}, free {1}, sequence {2}", index, free, wireSequence);
      ++repliesDropped_;
      return;
    }
    // Counted before the handler runs: a caller that sees the count and then fails the call (a reconnect)
    // still waits for this delivery, as every delivery to a call is made under the delivery lock.
    ++repliesHandled_;
    int32_t result = 0;
    try {
      // Runs under the delivery lock but without the table lock. A throw or a negative answer is
      // only logged; the session goes on.
      result = call->OnReply(message);
    } catch (const std::exception& e) {
      Log().Trace(kCategory, "reply handler failed: {0}", e.what());
      result = foundation::ResultCode::kFailure;
    }
    if (result < 0) Log().Trace(kCategory, "reply handler of slot {0} answered {1}", index, result);
    delivered = true;
  });
  if (delivered && completes) SignalSlotReleased();
}

// Awaited by the loop, so no further message is read until the handler has finished, and a slow
// handler also holds up replies.
asio::awaitable<void> MessageServer::DispatchAsync(const Message& message) {
  TraceMessage("in", message);
  if (message.IsReply()) {
    HandleReply(message);
    co_return;
  }
  std::shared_ptr<IMessageHandler> handler;
  tableLock_.Run([&] {
    auto it = handlers_.find(message.Group());
    if (it != handlers_.end()) handler = it->second;
  });
  if (!handler) {
    // Such a request is counted and logged, and no Completion goes back.
    ++requestsWithoutHandler_;
    Log().Trace(kCategory, "no handler for group {0}", message.Group());
    co_return;
  }
  ++requestsHandled_;
  // Only noted in the catch blocks and answered after them, because a coroutine cannot await
  // inside a catch block.
  int32_t failure = 0;
  try {
    const int32_t result = co_await handler->HandleAsync(message, *this);
    // A negative result that is returned, not thrown, is only logged. The handler has to send its
    // own answer in that case.
    if (result < 0) Log().Trace(kCategory, "handler of group {0} answered {1}", message.Group(), result);
  } catch (const MessageFormatError& e) {
    Log().Trace(kCategory, "malformed request: {0}", e.what());
    failure = foundation::ResultCode::kInvalidArgument;
  } catch (const std::exception& e) {
    Log().Trace(kCategory, "handler failed: {0}", e.what());
    failure = foundation::ResultCode::kFailure;
  }
  if (failure != 0) {
    ++requestsFailed_;
    // Sequence 0 names no call, so no Completion could reach anyone.
    if (message.Sequence() != 0) {
      std::vector<uint8_t> payload(4);
      for (int i = 0; i < 4; ++i) payload[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(failure) >> (8 * i));
      co_await SendAsync(Message(message.Sequence(), message_id::kCompletion, std::move(payload)));
    }
  }
}

asio::awaitable<void> MessageServer::ReceiveLoop() {
  // Started under the stream lock, and a start from a pool thread runs the loop inline up to its first
  // suspension: leave the starter first, so the loop never waits on a lock its own thread holds.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  Log().Trace(kCategory, "receive loop started");
  if (stopping_) co_return;
  {
    std::lock_guard lock(streamMutex_);
    outbound_ = connection_ ? connection_->OutboundWriter() : nullptr;
  }
  // Releases callers that wait in RegisterPendingCall for the session to come up.
  ready_.Set();
  int32_t cause = message_status::kStreamEnded;
  // A negative status set by a connection event ends the loop before the next message is read.
  while (!stopping_ && status_ >= 0) {
    auto outcome = co_await ReadMessageAsync();
    if (outcome.result < 0) {
      cause = outcome.result;
      break;
    }
    if (outcome.result == 1) continue;
    // Lets a Detach called inside a handler recognise the loop's own thread and skip its wait for
    // the loop, which could only time out.
    loopThread_ = std::this_thread::get_id();
    co_await DispatchAsync(outcome.message);
    loopThread_ = std::thread::id{};
  }
  // The status explains a plain end of the loop, but does not replace a more exact cause from the
  // read.
  if (status_ < 0 && cause == message_status::kStreamEnded) cause = status_;
  Log().Trace(kCategory, "receive loop ended with {0}", cause);
  // Cleared before the pending calls are failed, so that no new call settles in a slot that has
  // just been emptied.
  open_ = false;
  stopping_ = true;
  {
    std::lock_guard lock(streamMutex_);
    // A cause set by a close or Detach wins over what the loop saw. Otherwise the loop's own
    // becomes the final one.
    if (endCause_) cause = *endCause_;
    else endCause_ = cause;
  }
  FailPendingCalls(cause);
  ready_.Set();
  // After a malformed frame the start of the next one cannot be found, so the connection is of no
  // further use.
  if (cause == message_status::kMalformedFrame && connection_ && !detached_) connection_->Close(cause);
}

// ---- closing ----

int32_t MessageServer::Close(int32_t code) {
  // Code 0 means that the caller names no reason: a negative status is passed on, anything else
  // becomes the default code.
  if (code == 0) code = status_ >= 0 ? message_status::kDefaultCloseCode : status_.load();
  return Shutdown(code);
}

int32_t MessageServer::Shutdown(int32_t code) {
  Log().Trace(kCategory, "shutdown of session {0} with {1}", SessionNumber(), code);
  int32_t expected = 0;
  // Only the first non-zero code closes the connection. Later calls still run the hooks below, and
  // their Detach finds the work done.
  if (code != 0 && closeCode_.compare_exchange_strong(expected, code)) {
    // The cause is in place before the connection ends, so the loop that sees the end reports this code.
    EndForGood(code);
    if (connection_) connection_->Close(code);
  }
  OnClosing(code);
  OnDetaching();
  Detach();
  return 0;
}

// Unlike Shutdown it records no code and does not call Close on the connection, so pending calls
// end with the default code unless another cause was set before.
void MessageServer::Disconnect() {
  Log().Trace(kCategory, "disconnect of session {0}", SessionNumber());
  OnClosing(0);
  OnDetaching();
  Detach();
}

void MessageServer::ResetConnection() {
  if (connection_) connection_->Reset();
}

void MessageServer::Detach() {
  // The first caller does the work, whichever thread it is on.
  if (detached_.exchange(true)) {
    // A Detach under way in a connection handler on another thread: the caller (a destructor, perhaps)
    // must not go on before it ends.
    handlerGate_->CloseFromOutside();
    return;
  }
  Log().Trace(kCategory, "detaching from {0}", connection_ ? connection_->DescriptorText() : std::string("none"));
  stopping_ = true;
  const int32_t code = closeCode_;
  // Set before the read is cancelled, so the loop that wakes from it finds the cause and does not
  // wait for another stream.
  EndForGood(code < 0 ? code : message_status::kDefaultCloseCode);
  readCancel_.Cancel();
  if (connection_) connection_->Release(0);
  // Unsubscribing keeps new raises away, and closing the gate deals with those already under way.
  // Both are needed before the owner may let the object go.
  UnsubscribeAll();
  handlerGate_->CloseFromOutside();
  ready_.Set();
  // No call outlives its session, even while the loop is still blocked in a read.
  std::optional<int32_t> cause;
  {
    std::lock_guard lock(streamMutex_);
    cause = endCause_;
  }
  FailPendingCalls(cause);
  // Wakes callers that wait for a free slot, so they try again now instead of waiting out their
  // round.
  SignalSlotReleased();
  foundation::SharedTask<void> task = ReceiveTask();
  // Skipped on the loop's own thread, when a handler detaches its session. Elsewhere the wait is
  // bounded, and the destructor does the unlimited one.
  if (task.IsValid() && loopThread_.load() != std::this_thread::get_id()) {
    if (!task.Wait(detachWait_)) Log().Trace(kCategory, "the receive loop did not end in time");
  }
  SetAuxiliaryReference({});
}

void MessageServer::Dispose() { Dispose(true); }

bool MessageServer::MarkDisposed(bool explicitly) {
  // True for the first caller only, so that cleanup tied to it runs once.
  if (disposed_.exchange(true)) return false;
  Log().Trace(kCategory, "session {0} disposed (explicit: {1})", SessionNumber(), explicitly);
  return true;
}

// ---- connection handlers ----

void MessageServer::OnDetachRequested(int32_t value) {
  status_ = 1;
  OnDetaching();
  Detach();
  // Raised last, so subscribers find the session already detached.
  Detached.Raise(value);
}

void MessageServer::OnConnectionClosed(int32_t reason) {
  Log().Trace(kCategory, "connection closed with {0}", reason);
  OnClosed();
  status_ = 0;
  OnClosedAfterStatus();
  // Only a connection this server made is connected again; the close of an accepted one ends the session.
  if (!isIncoming_ && sendParameterOnEstablish_ && connection_ && !connection_->ParameterSent()) {
    // Set before the reset, so the loop that sees the old stream end waits for the next one
    // instead of ending the session.
    awaitingReconnect_ = true;
    connection_->Reset();
    return;
  }
  RaiseCompletedOnce();
  {
    std::lock_guard lock(streamMutex_);
    closeReason_ = reason;
  }
  OnConnectionEnded(reason);
  const int32_t cause = reason < 0 ? reason : message_status::kStreamEnded;
  // Closed to new calls first, then the cause is fixed, then the waiting calls get it. They need
  // not wait for the loop, which finds the slots empty when it ends later.
  open_ = false;
  EndForGood(cause);
  FailPendingCalls(cause);
}

void MessageServer::OnFirstFault(std::exception_ptr error) {
  status_ = foundation::ResultCode::kFailure;
  Faulted.Raise(error);
}

void MessageServer::OnStatus(int32_t status) {
  // A negative value also stops the receive loop at its next check and becomes the code of a Close
  // without one.
  status_ = status;
  StatusChanged.Raise(status);
}

void MessageServer::OnSecondFault(std::exception_ptr error) {
  status_ = foundation::ResultCode::kFailure;
  ConnectionFaulted.Raise(error);
}

void MessageServer::OnSessionReady() {
  Log().Trace(kCategory, "session ready");
  // A second ready means a reconnect. Replies to calls sent before it can no longer be expected,
  // so those calls get the Abort.
  if (started_ && !stopping_) {
    Log().Trace(kCategory, "session ready again: aborting pending calls");
    reconnecting_ = true;
    FailPendingCalls(std::nullopt);
  }
  // In place before open is set: a call may be sent as soon as it is.
  {
    std::lock_guard lock(streamMutex_);
    outbound_ = connection_ ? connection_->OutboundWriter() : nullptr;
  }
  started_ = true;
  // Decided anew at each ready and before the session opens, so the first frame has the right
  // form. With a threshold of 40, a value of 40 gives the extended form and 39 the short one.
  extended_ = connection_ && connection_->AttachValue() >= extendedThreshold_;
  awaitingReconnect_ = false;
  open_ = true;
  OnStart();
  // Left by OnConnectionLost; the exchange makes one loss lead to one reset here.
  if (resetPending_.exchange(false) && connection_) connection_->Reset();
  // Comes after the frame form and the outbound stream are in place.
  if (connection_) connection_->StartData();
  if (sendParameterOnEstablish_) RaiseCompletedOnce();
}

void MessageServer::OnValue(int32_t value) {
  Log().Trace(kCategory, "permission value {0}", value);
  // Stored before the flag that says it is there, so whoever checks the flag first finds the new
  // value.
  permissionFlags_ = value;
  permissionsReported_ = true;
}

void MessageServer::OnNotice() { Log().Trace(kCategory, "notice"); }

void MessageServer::OnInboundOpened() {
  Log().Trace(kCategory, "inbound stream opened");
  {
    std::lock_guard lock(streamMutex_);
    inbound_ = connection_ ? connection_->InboundReader() : nullptr;
    // The number, not the pointer, tells the loop that this stream is new.
    ++inboundGeneration_;
  }
  SignalStreamChange();
  ready_.Set();
}

// Unlike a close, a loss sets no end cause and leaves the pending calls in their slots; they are
// aborted when the session becomes ready again.
void MessageServer::OnConnectionLost(int32_t cause) {
  Log().Trace(kCategory, "connection lost with {0}", cause);
  open_ = false;
  OnLost();
  resetPending_ = true;
  // Must be set before the inbound stream is released below, or the loop could take its end for
  // the end of the session.
  awaitingReconnect_ = true;
  if (connection_) {
    connection_->ReleaseInbound();
    connection_->CompleteOutbound();
  }
}

void MessageServer::RaiseCompletedOnce() {
  // Both a close and a ready session come here; whichever is first raises the event.
  if (!completedRaised_.exchange(true)) Completed.Raise();
}

// ---- the rest ----

std::any MessageServer::AuxiliaryReference() const {
  std::lock_guard lock(bagMutex_);
  return auxiliary_;
}

void MessageServer::SetAuxiliaryReference(std::any value) {
  std::lock_guard lock(bagMutex_);
  auxiliary_ = std::move(value);
}

void MessageServer::SetProperty(const std::string& key, std::any value) {
  std::lock_guard lock(bagMutex_);
  properties_.insert_or_assign(key, std::move(value));
}

bool MessageServer::TryGetProperty(std::string_view key, std::any& value) const {
  std::lock_guard lock(bagMutex_);
  auto it = properties_.find(key);
  if (it == properties_.end()) {
    // Emptied, so a value left from an earlier lookup is not mistaken for this one.
    value.reset();
    return false;
  }
  value = it->second;
  return true;
}

int32_t MessageServer::QueryUnsupported(int32_t& value) const {
  value = 0;
  return foundation::ResultCode::kNotImplemented;
}

void MessageServer::TraceMessage(std::string_view direction, const Message& message) const {
  // Asked first, because the details below decode the payload, which is wasted work when no line
  // is written.
  if (!foundation::Log::IsWritten(foundation::LogLevel::kDebug, kCategory)) return;
  std::string detail;
  const auto& p = message.Payload();
  switch (message.Id()) {
    case message_id::kCompletion:
      if (auto r = message.ReadFirstInt32()) detail = "result " + std::to_string(*r);
      break;
    case message_id::kAbort:
      detail = "abort";
      break;
    case 0x10001:
      detail = "select " + foundation::SharedTextEncoding::Decode(p);
      break;
    case 0x10002:
      // Little-endian: bytes 05 01 give 5 + 256 = 261. A payload too short for its field leaves
      // the detail empty instead of being read past its end.
      if (p.size() >= 2) detail = "flags " + std::to_string(p[0] | (p[1] << 8));
      break;
    case 0x10003:
    case 0x10006:
    case 0x10009:
    case message_id::kRowData:
      detail = std::to_string(foundation::PropertyList(p).Count()) + " items";
      break;
    case message_id::kCallRequest:
      // The method sits in bytes 4 to 7, so at least 8 must be there.
      if (p.size() >= 8) {
        detail = "method " + std::to_string(static_cast<uint32_t>(p[4]) | (static_cast<uint32_t>(p[5]) << 8) |
                                            (static_cast<uint32_t>(p[6]) << 16) | (static_cast<uint32_t>(p[7]) << 24));
      }
      break;
    default:
      detail = "-";
  }
  Log().Trace(kCategory, "{0} slot {1} sequence {2} id {3:X} length {4} {5}", direction,
              message.Sequence() & kSlotMask, message.Sequence(), message.Id(), message.PayloadLength(), detail);
}

}  // namespace tarvex::messaging

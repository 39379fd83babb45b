/*
 * Runs one remote call from request to reply. Sending registers the shared State with the server
 * under a sequence number, then sends the encoded arguments under that number. The reply handler
 * works out a status, stores it with any outputs and sets the signal that Wait blocks on. Invoke
 * joins these steps under one time limit, while Post runs the sending part on the task pool. A
 * nonzero sequence in State marks a slot that may still have to be cancelled.
 */
#include "messaging/server/remote_call.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <mutex>

#include "foundation/common/manual_reset_signal.h"
#include "foundation/common/task_pool.h"
#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/message_format_error.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_server.h"
#include "messaging/server/message_status.h"
#include "messaging/server/messaging_log.h"

namespace tarvex::messaging {

namespace {
constexpr foundation::LogCategory kCategory = foundation::log_category::kRemoteCalls;
}

// What the server's pending table holds: it outlives the RemoteCall when a reply races its destruction.
struct RemoteCall::State : IReplyHandler {
  mutable std::mutex mutex;  // guards result, outputs, signature and sequence
  int32_t result = 0;
  std::optional<std::vector<CallValue>> outputs;
  std::vector<uint8_t> signature;
  int32_t sequence = 0;
  foundation::ManualResetSignal replied;

  // Turns the reply into a status: an abort or a foreign id gives a fixed code, and a completion
  // gives its leading integer, or the invalid-argument code if that integer is absent.
  int32_t OnReply(const Message& reply) override {
    int32_t outcome = 0;
    std::optional<std::vector<CallValue>> parsed;
    std::vector<uint8_t> sig;
    {
      std::lock_guard lock(mutex);
      // Copied so that the reply is parsed without holding the mutex.
      sig = signature;
    }
    if (reply.Id() == message_id::kAbort) {
      MessagingLog::Component().Trace(kCategory, "call aborted by a reconnect");
      outcome = message_status::kCallAborted;
    } else if (reply.Id() == message_id::kCompletion) {
      const auto first = reply.ReadFirstInt32();
      if (!first) {
        outcome = foundation::ResultCode::kInvalidArgument;
      } else {
        outcome = *first;
        // A negative result skips the parsing of outputs. If parsing a non-negative one throws,
        // the error code replaces the peer's result.
        if (outcome >= 0) {
          try {
            parsed = CallResultReader(reply, sig).Outputs();
          } catch (const MessageFormatError& e) {
            MessagingLog::Component().Trace(kCategory, "reply cannot be read: {0}", e.what());
            outcome = foundation::ResultCode::kInvalidArgument;
          }
        }
      }
    } else {
      MessagingLog::Component().Trace(kCategory, "unexpected reply id {0}", reply.Id());
      outcome = message_status::kUnexpectedReply;
    }
    {
      std::lock_guard lock(mutex);
      result = outcome;
      // Outputs are replaced only after a successful parse, so those of an earlier call survive a
      // failed one.
      if (parsed) outputs = std::move(parsed);
    }
    // Set after the result is stored, so a woken waiter reads this reply's values.
    replied.Set();
    // The call's outcome travels through result, so the handler returns 0 even for a failed call.
    return 0;
  }
};

RemoteCall::RemoteCall(MessageServer* server, uint32_t method)
    : server_(server), arguments_(method), state_(std::make_shared<State>()) {
  MessagingLog::Component().Trace(kCategory, "call of method {0}", method);
}

RemoteCall::~RemoteCall() { GiveSlotBack(); }

// The constructor accepts a null server or method 0; Invoke, InvokeAsync and Post turn that into
// kNotConnected here.
bool RemoteCall::IsReady() const { return server_ != nullptr && arguments_.Method() != 0; }

void RemoteCall::GiveSlotBack() {
  int32_t sequence = 0;
  {
    std::lock_guard lock(state_->mutex);
    // Taking the number and zeroing it in one locked step makes a repeated call do nothing, as
    // when the destructor follows a timeout.
    sequence = std::exchange(state_->sequence, 0);
  }
  if (sequence != 0 && server_ != nullptr) server_->CancelPendingCall(sequence, state_.get());
}

int32_t RemoteCall::Result() const {
  std::lock_guard lock(state_->mutex);
  return state_->result;
}

std::optional<std::vector<CallValue>> RemoteCall::Outputs() const {
  std::lock_guard lock(state_->mutex);
  return state_->outputs;
}

// Makes no readiness check, so a server must be set beforehand.
int32_t RemoteCall::Send() { return SendWithin(std::nullopt); }

int32_t RemoteCall::SendWithin(std::optional<std::chrono::milliseconds> slotLimit) {
  // The signal is cleared before the request goes out. A reply can arrive right after the send,
  // and a later reset would wipe its signal and leave Wait to time out.
  state_->replied.Reset();
  {
    std::lock_guard lock(state_->mutex);
    // Stored before sending, because OnReply decodes the outputs against it.
    state_->signature = arguments_.Signature();
  }
  int32_t sequence = 0;
  const int32_t registered = server_->RegisterPendingCall(state_, sequence, slotLimit);
  if (registered < 0) return registered;
  {
    std::lock_guard lock(state_->mutex);
    // Recorded before the send so that GiveSlotBack can cancel the slot if sending fails.
    state_->sequence = sequence;
  }
  const int32_t sent = server_->Send(Message(sequence, message_id::kCallRequest, arguments_.ToBytes()));
  if (sent < 0) GiveSlotBack();
  return sent;
}

asio::awaitable<int32_t> RemoteCall::SendAsync() { return SendWithinAsync(std::nullopt); }

// Keeps the same order of steps as SendWithin, but suspends the coroutine instead of blocking the
// thread.
asio::awaitable<int32_t> RemoteCall::SendWithinAsync(std::optional<std::chrono::milliseconds> slotLimit) {
  state_->replied.Reset();
  {
    std::lock_guard lock(state_->mutex);
    state_->signature = arguments_.Signature();
  }
  const auto [registered, sequence] = co_await server_->RegisterPendingCallAsync(state_, slotLimit);
  if (registered < 0) co_return registered;
  {
    std::lock_guard lock(state_->mutex);
    state_->sequence = sequence;
  }
  const int32_t sent = co_await server_->SendAsync(Message(sequence, message_id::kCallRequest, arguments_.ToBytes()));
  if (sent < 0) GiveSlotBack();
  co_return sent;
}

int32_t RemoteCall::Wait(std::chrono::milliseconds timeout) const {
  // Zero means only that a reply arrived; the call itself may have failed, which Result tells.
  return state_->replied.Wait(timeout) ? 0 : message_status::kCallTimedOut;
}

asio::awaitable<int32_t> RemoteCall::WaitAsync(std::chrono::milliseconds timeout) const {
  co_return (co_await state_->replied.WaitAsync(timeout)) ? 0 : message_status::kCallTimedOut;
}

namespace {

// What is left of the call's limit after its wait for a slot.
std::chrono::milliseconds LeftOf(std::chrono::milliseconds timeout, std::chrono::steady_clock::time_point start) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // With a limit of 30000 ms, 12000 ms spent on the slot and the send leaves 18000 ms for the
  // reply. If 31000 ms were spent, the difference of -1000 ms becomes 0.
  return std::max(timeout - spent, std::chrono::milliseconds(0));
}

}  // namespace

int32_t RemoteCall::Invoke(std::chrono::milliseconds timeout) {
  if (!IsReady()) return message_status::kNotConnected;
  const auto start = std::chrono::steady_clock::now();
  const int32_t sent = SendWithin(timeout);
  // No cleanup is needed here, as SendWithin has already given back a slot whose send failed.
  if (sent < 0) return sent;
  const int32_t waited = Wait(LeftOf(timeout, start));
  if (waited < 0) {
    // Cancelled at once, so a call that timed out does not hold its slot until the object is
    // destroyed.
    GiveSlotBack();
    return waited;
  }
  {
    std::lock_guard lock(state_->mutex);
    // The reply is in, so zeroing the number keeps the destructor from cancelling it.
    state_->sequence = 0;
  }
  return Result();
}

// The coroutine uses this object after each suspension, so the RemoteCall must live until it
// finishes.
asio::awaitable<int32_t> RemoteCall::InvokeAsync(std::chrono::milliseconds timeout) {
  if (!IsReady()) co_return message_status::kNotConnected;
  const auto start = std::chrono::steady_clock::now();
  const int32_t sent = co_await SendWithinAsync(timeout);
  if (sent < 0) co_return sent;
  const int32_t waited = co_await WaitAsync(LeftOf(timeout, start));
  if (waited < 0) {
    GiveSlotBack();
    co_return waited;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->sequence = 0;
  }
  co_return Result();
}

int32_t RemoteCall::Post() {
  if (!IsReady()) return message_status::kNotConnected;
  state_->replied.Reset();
  {
    std::lock_guard lock(state_->mutex);
    state_->signature = arguments_.Signature();
  }
  // The task keeps what it needs: the call object may be gone before it runs.
  auto state = state_;
  // A plain pointer without ownership: the server must still exist when the task runs.
  auto* server = server_;
  // Encoded now, so arguments added or a method set after Post returns do not alter this request.
  auto payload = arguments_.ToBytes();
  asio::co_spawn(
      foundation::TaskPool::Executor(),
      [state, server, payload = std::move(payload)]() mutable -> asio::awaitable<void> {
        const auto [registered, sequence] = co_await server->RegisterPendingCallAsync(state);
        if (registered < 0) co_return;
        {
          std::lock_guard lock(state->mutex);
          // Lets a RemoteCall that still exists cancel the posted call through the shared state.
          state->sequence = sequence;
        }
        if (co_await server->SendAsync(Message(sequence, message_id::kCallRequest, std::move(payload))) < 0) {
          // Cancels through the captured server and state, since GiveSlotBack would need the call
          // object.
          server->CancelPendingCall(sequence, state.get());
        }
      },
      asio::detached);
  // Zero says only that the task was queued; registering and sending happen later.
  return 0;
}

}  // namespace tarvex::messaging

/*
 * Answers the peer's clipboard calls on a channel and starts the clipboard work they ask for.
 * HandleAsync finds the channel behind the sink, reads the method and sequence, and checks the
 * permission bits if the channel is incoming. Quick answers go out directly. Capturing or taking a
 * clipboard runs on the task pool instead, and that background coroutine sends the answer under
 * the same sequence when it is done.
 */
#include "messaging/clipboard/clipboard_request_handler.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>

#include "foundation/common/task_pool.h"
#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "messaging/clipboard/clipboard_channel.h"
#include "messaging/clipboard/clipboard_log.h"
#include "messaging/clipboard/clipboard_platform.h"
#include "messaging/clipboard/clipboard_service.h"
#include "messaging/server/call_arguments.h"
#include "messaging/server/call_dispatcher.h"

namespace tarvex::messaging {

using foundation::ResultCode;
namespace log_category = foundation::log_category;

namespace {

constexpr foundation::LogCategory kCallCategory = 0x120000;

const foundation::LogSource& HandlerLog() {
  static const foundation::LogSource kLog(ClipboardLog::Component(), "ClipboardRequestHandler");
  return kLog;
}

// A: capture this side's clipboard into the channel, then answer the request.
asio::awaitable<void> CaptureAndAnswer(std::shared_ptr<ClipboardChannel> channel, int32_t sequence) {
  // The failure stands unless the capture completes, so a missing platform or an exception still
  // gets the peer an answer.
  int32_t result = ResultCode::kFailure;
  try {
    if (const auto platform = channel->Service().Platform()) {
      channel->SetDataObject(co_await platform->CaptureAsync());
      result = 0;
    }
  } catch (const std::exception& error) {
    HandlerLog().Exception(log_category::kClipboard, error);
  }
  // Reached after success and after a caught exception alike. The request stops being pending
  // before its answer is sent.
  channel->ClearPendingSequence(sequence);
  co_await CallDispatcher::SendResultAsync(result, sequence, *channel);
}

// B: pull the peer's clipboard after a change notice.
asio::awaitable<void> Pull(std::shared_ptr<ClipboardChannel> channel) {
  // The notice was answered before this started, so the outcome is only logged.
  try {
    const int32_t result = co_await ClipboardChannel::RequestAsync(channel);
    HandlerLog().Trace(kCallCategory, "pull ended with 0x{0:X}", result);
  } catch (const std::exception& error) {
    HandlerLog().Exception(log_category::kClipboard, error);
  }
}

// C: take the peer's clipboard, then answer the request with the outcome.
asio::awaitable<void> TakeAndAnswer(std::shared_ptr<ClipboardChannel> channel, int32_t sequence) {
  int32_t result = ResultCode::kFailure;
  try {
    if (const auto platform = channel->Service().Platform()) {
      result = co_await platform->ReceiveAsync(channel);
      // A positive result (nothing to take) is still a success for the peer.
      if (result > 0) result = 0;
    }
  } catch (const std::exception& error) {
    HandlerLog().Exception(log_category::kClipboard, error);
  }
  channel->ClearPendingSequence(sequence);
  co_await CallDispatcher::SendResultAsync(result, sequence, *channel);
}

// Nobody waits for the work, so its result is discarded and the coroutine has to log its own
// errors.
template <class Work>
void StartBackground(Work work) {
  asio::co_spawn(foundation::TaskPool::Executor(), std::move(work), asio::detached);
}

}  // namespace

bool ClipboardRequestHandler::ChecksPermissions(const ClipboardChannel& channel) { return channel.IsIncoming(); }

int32_t ClipboardRequestHandler::GrantedFlags(const ClipboardChannel& channel) {
  // Until the peer's permission value arrives nothing is granted.
  return channel.ChecksPermissions() ? channel.PermissionFlags() : 0;
}

asio::awaitable<int32_t> ClipboardRequestHandler::HandleAsync(const Message& request, IMessageSink& sink) {
  auto* found = dynamic_cast<ClipboardChannel*>(&sink);
  if (found == nullptr) {
    co_await CallDispatcher::SendResultAsync(ResultCode::kFailure, request.Sequence(), sink);
    co_return 0;
  }
  // The background coroutines outlive this call, so they need a shared pointer that keeps the
  // channel alive.
  const auto channel = std::static_pointer_cast<ClipboardChannel>(found->shared_from_this());
  const uint32_t method = CallMessageReader(request).Method();
  const int32_t sequence = request.Sequence();
  const bool checking = ChecksPermissions(*channel);
  // The -1 for an unchecked channel only shows up in the trace; the bits are tested just when
  // checking is true.
  const int32_t flags = checking ? GrantedFlags(*channel) : -1;
  HandlerLog().Trace(kCallCategory, "clipboard call {0}, sequence {1}, checking {2}, flags 0x{3:X}", method, sequence,
                     checking, flags);

  switch (method) {
    case clipboard_request::kRequest:
      if (checking) {
        if ((flags & kRequestPermission) == 0) {
          co_await CallDispatcher::SendResultAsync(ResultCode::kAccessDenied, sequence, *channel);
        } else {
          // Set before the work starts, because the work may finish on another thread at once and
          // must find the sequence there to clear.
          channel->SetPendingSequence(sequence);
          StartBackground(CaptureAndAnswer(channel, sequence));
        }
      } else {
        // On an outgoing channel the request is only a notice: it is answered with 0 first, and a
        // later failure of the pull does not change that.
        co_await CallDispatcher::SendResultAsync(0, sequence, *channel);
        if (channel->PullOnRequest()) StartBackground(Pull(channel));
      }
      break;
    case clipboard_request::kPing:
      co_await CallDispatcher::SendResultAsync(0, sequence, *channel);
      break;
    case clipboard_request::kPublish:
      if (checking && (flags & kPublishPermission) == 0) {
        co_await CallDispatcher::SendResultAsync(ResultCode::kAccessDenied, sequence, *channel);
      } else {
        channel->SetPendingSequence(sequence);
        StartBackground(TakeAndAnswer(channel, sequence));
      }
      break;
    default:
      co_await CallDispatcher::SendResultAsync(ResultCode::kNotImplemented, sequence, *channel);
      break;
  }
  co_return 0;
}

}  // namespace tarvex::messaging

/*
 * Routes a call to the handler registered for its group. HandleAsync checks the code in the id
 * first and the group second; either refusal goes back through SendResultAsync, and an accepted
 * call is left for the handler to answer through the same sink. The handlers live in a
 * CallHandlerTable that may be shared with other owners.
 */
#include "messaging/server/call_dispatcher.h"

#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/messaging_log.h"

namespace tarvex::messaging {

namespace {
constexpr foundation::LogCategory kCategory = foundation::log_category::kRemoteCalls;

// The reply takes over the sequence of the request, which ties it to the call it answers.
Message ResultMessage(int32_t result, int32_t sequence) {
  Message message;
  message.SetSequence(sequence);
  CallResultReader(result).WriteTo(message);
  return message;
}
}  // namespace

CallDispatcher::CallDispatcher() : table_(std::make_shared<CallHandlerTable>()) {}

CallDispatcher::CallDispatcher(std::shared_ptr<CallHandlerTable> table) : table_(std::move(table)) {}

void CallDispatcher::Register(uint32_t group, std::shared_ptr<IMessageHandler> handler) {
  table_->Set(group, std::move(handler));
}

asio::awaitable<int32_t> CallDispatcher::HandleAsync(const Message& request, IMessageSink& sink) {
  const auto& log = MessagingLog::Component();
  if (request.Code() != 0) {
    log.Trace(kCategory, "call refused: code {0} in the id", request.Code());
    co_await SendResultAsync(foundation::ResultCode::kNotImplemented, request.Sequence(), sink);
    co_return 0;
  }
  // This shared_ptr keeps the handler alive across the co_await below, even if Register replaces
  // it in the table meanwhile.
  auto handler = table_->TryGet(request.Group());
  if (!handler) {
    log.Trace(kCategory, "call refused: no handler for group {0}", request.Group());
    co_await SendResultAsync(foundation::ResultCode::kNotImplemented, request.Sequence(), sink);
    co_return 0;
  }
  log.Trace(kCategory, "call for group {0}", request.Group());
  co_await handler->HandleAsync(request, sink);
  co_return 0;
}

int32_t CallDispatcher::SendResult(int32_t result, int32_t sequence, IMessageSink& sink) {
  return sink.Send(ResultMessage(result, sequence));
}

asio::awaitable<int32_t> CallDispatcher::SendResultAsync(int32_t result, int32_t sequence, IMessageSink& sink) {
  co_return co_await sink.SendAsync(ResultMessage(result, sequence));
}

}  // namespace tarvex::messaging

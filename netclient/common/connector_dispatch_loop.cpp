/*
 * Feeds queued requests to a handler through a coroutine whose loop has no break: an exception
 * leads out of it, is reduced to a message, and is followed by the closing log line and the
 * source's completion.
 */
#include "netclient/common/connector_dispatch_loop.h"

#include <stdexcept>

#include "foundation/logging/log_level.h"
#include "netclient/errors/net_client_log.h"

namespace tarvex::netclient {

ConnectorDispatchLoop::ConnectorDispatchLoop(std::shared_ptr<ConnectorRequestSource> source,
                                             std::shared_ptr<ConnectorRequestHandler> controller)
    : source_(std::move(source)),
      controller_(std::move(controller)),
      logger_(foundation::LogSource::For(NetClientLog::Component(), this)) {}

// The coroutine uses the members through this, so the object must outlive the returned task.
asio::awaitable<void> ConnectorDispatchLoop::Run() {
  std::string failure;
  try {
    for (;;) {
      std::optional<ConnectorDispatchRequest> request = co_await source_->Queue().DequeueAsync();
      // Thrown so that an ended queue takes the same exit as an error.
      if (!request) throw std::runtime_error("the request queue was completed");
      // Must precede the call below, which moves the text away.
      logger_.Trace(foundation::log_category::kConnection, "Dispatching request {0}", request->text);
      co_await controller_->HandleRequestAsync(source_->Queue(), std::move(request->first),
                                               std::move(request->text));
    }
  } catch (const std::exception& e) {
    // Copied because the exception may not outlive this handler.
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  logger_.InfoCategory(foundation::log_category::kConnection, "Request dispatch ended: {0}", failure);
  source_->Complete();
}

}  // namespace tarvex::netclient

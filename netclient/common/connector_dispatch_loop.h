#pragma once

#include <any>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "foundation/common/async_queue.h"
#include "foundation/logging/log_source.h"

namespace tarvex::netclient {

// A request as the dispatch loop sees it: a value for the controller and a text that the loop logs.
struct ConnectorDispatchRequest {
  std::any first;
  std::string text;
};

using ConnectorRequestQueue = foundation::AsyncQueue<ConnectorDispatchRequest>;

// The object whose queue yields the requests, and which is completed when the loop ends.
class ConnectorRequestSource {
 public:
  virtual ~ConnectorRequestSource() = default;
  virtual ConnectorRequestQueue& Queue() = 0;
  virtual void Complete() = 0;
};

// The controller that handles each request (the connection layer's connector controller).
class ConnectorRequestHandler {
 public:
  virtual ~ConnectorRequestHandler() = default;
  virtual asio::awaitable<void> HandleRequestAsync(ConnectorRequestQueue& queue, std::any first,
                                                   std::string text) = 0;
};

// Takes one request after the other from the source's queue and hands each to the controller, awaiting it
// before the next take, so requests are handled one at a time in queue order. Any error (a failed take, a
// completed and drained queue, a failing controller) ends the loop: it logs the error's message, completes
// the source, and the loop's task completes normally; only a failure of that completion fails the task.
class ConnectorDispatchLoop {
 public:
  ConnectorDispatchLoop(std::shared_ptr<ConnectorRequestSource> source,
                        std::shared_ptr<ConnectorRequestHandler> controller);

  asio::awaitable<void> Run();

 private:
  std::shared_ptr<ConnectorRequestSource> source_;
  std::shared_ptr<ConnectorRequestHandler> controller_;
  foundation::LogSource logger_;
};

}  // namespace tarvex::netclient

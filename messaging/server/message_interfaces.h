#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>

#include "messaging/server/message.h"

namespace tarvex::messaging {

// A pending call: the message server hands it every reply whose sequence names its slot (Completion ends the
// call and frees the slot; other replies, RowData for one, keep it), or the Abort of a reconnect. Called on
// the receive loop with no lock of the server held; it must not block.
class IReplyHandler {
 public:
  virtual ~IReplyHandler() = default;
  virtual int32_t OnReply(const Message& reply) = 0;
};

// Where answers go: the receiving MessageServer. Send blocks the calling thread and must not run on a
// task-pool thread; SendAsync awaits, and is what handlers running on the receive loop use.
class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  virtual int32_t Send(const Message& message) = 0;
  virtual asio::awaitable<int32_t> SendAsync(const Message& message) = 0;
};

// The handler of one service group's requests. Runs on the receive loop, one request at a time per session,
// with no lock of the server held; it answers through the sink (the receiving MessageServer). An exception
// it throws is answered with a failure Completion (when the request has a sequence) and the loop goes on.
class IMessageHandler {
 public:
  virtual ~IMessageHandler() = default;
  virtual asio::awaitable<int32_t> HandleAsync(const Message& request, IMessageSink& sink) = 0;
};

}  // namespace tarvex::messaging

#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "messaging/server/call_handler_table.h"
#include "messaging/server/message_interfaces.h"

namespace tarvex::messaging {

// The answering side of remote calls: registered with a message server for group 2, it refuses an id whose
// low 16 bits are not 0 and a group without a handler (both answered with a Completion carrying the 8-byte
// reply 0x80004001, whatever the sequence), and hands every other call to the handler of its group, which
// answers through the sink. An error the handler throws reaches the server, which answers it.
class CallDispatcher : public IMessageHandler {
 public:
  // Created empty, with a table of its own.
  CallDispatcher();
  explicit CallDispatcher(std::shared_ptr<CallHandlerTable> table);

  void Register(uint32_t group, std::shared_ptr<IMessageHandler> handler);
  const std::shared_ptr<CallHandlerTable>& Table() const { return table_; }

  // Always 0.
  asio::awaitable<int32_t> HandleAsync(const Message& request, IMessageSink& sink) override;

  // Answers a request with a result only (a Completion with the 8-byte reply); the sink's result.
  static int32_t SendResult(int32_t result, int32_t sequence, IMessageSink& sink);
  static asio::awaitable<int32_t> SendResultAsync(int32_t result, int32_t sequence, IMessageSink& sink);

 private:
  std::shared_ptr<CallHandlerTable> table_;
};

}  // namespace tarvex::messaging

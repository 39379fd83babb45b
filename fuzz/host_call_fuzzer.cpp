// Hands the input as the payload of a remote call (group 2) to the host call handler, on a remote session
// that has no connection. Capability word 0 keeps the connection requests from waiting; every failure must
// be one of the errors the message server answers.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "messaging/server/message.h"
#include "messaging/server/message_interfaces.h"
#include "server/host_call_handler.h"
#include "server/remote_session.h"

namespace {

class NullSink : public tarvex::messaging::IMessageSink {
 public:
  int32_t Send(const tarvex::messaging::Message& message) override {
    if (message.Id() != 0x8000u || message.Sequence() != 0x10) std::abort();
    return 0;
  }
  asio::awaitable<int32_t> SendAsync(const tarvex::messaging::Message& message) override { co_return Send(message); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto session = tarvex::server::RemoteSession::Create();
  static tarvex::server::HostCallHandler handler;
  handler.SetConnectFunction([](const tarvex::server::ExtraConnectValues&) {});
  handler.SetConnectWait(std::chrono::milliseconds(1));
  // Call 12 would open a real connection to whatever the input names.
  tarvex::server::HostCallHandler::SetReportFunction(
      [](tarvex::foundation::HostPort, std::string, tarvex::messaging::MessageServer&) -> asio::awaitable<int32_t> {
        co_return 0;
      });
  tarvex::messaging::Message message(0x10, 0x20000, std::vector<uint8_t>(data, data + size));
  NullSink sink;
  asio::io_context context;
  auto future = asio::co_spawn(context, handler.Dispatch(message, sink, session.get()), asio::use_future);
  context.run();
  try {
    if (future.get() != 0) std::abort();
  } catch (const std::invalid_argument&) {   // the call reader's format errors and bad host texts
  } catch (const std::runtime_error&) {
  } catch (const std::bad_cast&) {
  }
  return 0;
}

// Hands the input as the payload of a remote call (group 2) to the host call handler, on a remote session
// that has no connection. Inputs of odd length run with every capability bit set, so that the connection
// requests (calls 13 and 18) pass the capability check and meet the entry lookup; even ones with the word 0.
// Every failure must be one of the errors the handler documents (a call it cannot read, a call that needs
// another kind of session, a host text it refuses); anything else escapes and is reported.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "fuzz/settings_row_fuzz_setup.h"
#include "messaging/server/message.h"
#include "messaging/server/message_format_error.h"
#include "messaging/server/message_interfaces.h"
#include "server/host_call_handler.h"
#include "server/remote_session.h"
#include "settings/host_info_holder.h"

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
  // Settings in memory only, with the host entries that the connection requests look up.
  static tarvex::fuzzing::SettingsRowFuzzSetup settings(1);
  auto& word = tarvex::settings::HostInfoHolder::Instance();
  word.ResetForTesting();
  if (size % 2 == 1) word.TrySetValue(tarvex::settings::HostInfoHolder::kValueCode, -1);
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
  } catch (const tarvex::messaging::MessageFormatError&) {  // a call it cannot read
  } catch (const std::bad_cast&) {                          // a call that needs a remote session
  } catch (const std::invalid_argument&) {                  // a host text it refuses
  }
  return 0;
}

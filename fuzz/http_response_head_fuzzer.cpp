// Feeds arbitrary bytes to the HTTP response head reader and the upgrade response check.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "transport/websocket/awaitable_runner.h"
#include "transport/websocket/http_head.h"
#include "foundation/testing/memory_byte_stream.h"
#include "transport/websocket/web_socket_stream.h"

using namespace tarvex::transport;
using tarvex::foundation::MemoryByteStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto inner = std::make_shared<MemoryByteStream>(std::span<const uint8_t>(data, size));
  try {
    HttpResponseHead head = AwaitableRunner::Run(HttpHead::ParseResponse(*inner));
    WebSocketStream stream("fuzz", 8080, 1, false, false, false, inner);
    (void)stream.CheckUpgradeResponse(head);
  } catch (const std::exception&) {
  }
  return 0;
}

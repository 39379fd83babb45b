// Feeds arbitrary bytes to the WebSocket frame reader. The first byte picks the role (bit 0: server)
// and the inner read size pattern; the rest is what the peer sent.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "transport/websocket/awaitable_runner.h"
#include "foundation/testing/memory_byte_stream.h"
#include "transport/websocket/web_socket_stream.h"

using namespace tarvex::transport;
using tarvex::foundation::MemoryByteStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  auto inner = std::make_shared<MemoryByteStream>(std::span<const uint8_t>(data + 1, size - 1));
  if (control & 0x02) inner->SetReadSizes({1, 2, 3, 1});
  if (control & 0x04) inner->SetReadSizes({50, 50, 5});
  WebSocketStream stream("fuzz", 80, 1, false, false, false, inner);
  stream.SetUpgraded(true);
  stream.SetIsServer(control & 0x01);
  std::vector<uint8_t> buffer(1 + (control >> 3) * 97);
  auto readAll = [&]() -> asio::awaitable<void> {
    while (co_await stream.ReadAsync(buffer) != 0) {
    }
  };
  try {
    AwaitableRunner::Run(readAll());
  } catch (const std::exception&) {
  }
  return 0;
}

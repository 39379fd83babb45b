// Feeds arbitrary bytes to the WebSocket frame reader. The first byte picks the role (bit 0: server)
// and the inner read size pattern; the rest is what the peer sent.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "transport/websocket/awaitable_runner.h"
#include "transport/websocket/memory_inner_stream.h"
#include "transport/websocket/web_socket_stream.h"

using namespace tarvex::transport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  MemoryInnerStream inner(std::vector<uint8_t>(data + 1, data + size));
  if (control & 0x02) inner.SetReadSizes({1, 2, 3, 1});
  if (control & 0x04) inner.SetReadSizes({50, 50, 5});
  WebSocketStream stream("fuzz", 80, 1, false, false, false, inner);
  stream.SetUpgraded(true);
  stream.SetIsServer(control & 0x01);
  std::vector<uint8_t> buffer(1 + (control >> 3) * 97);
  for (int i = 0; i < 10000; ++i) {
    try {
      if (AwaitableRunner::Run(stream.ReadAsync(buffer)) == 0) break;
    } catch (const std::exception&) {
      break;
    }
  }
  return 0;
}

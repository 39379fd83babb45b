// Feeds arbitrary bytes to the HTTP response head reader and the upgrade response check, holding the
// reader to its invariants (same outcome for every read split, limits never exceeded).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "fuzz/http_head_invariants.h"
#include "transport/websocket/web_socket_stream.h"

using namespace tarvex::transport;
using tarvex::foundation::MemoryByteStream;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  CheckHeadInvariants(bytes);
  auto inner = std::make_shared<MemoryByteStream>(bytes);
  try {
    HttpResponseHead head = AwaitableRunner::Run(HttpHead::ParseResponse(*inner));
    WebSocketStream stream("fuzz", 8080, 1, false, false, false, inner);
    (void)stream.CheckUpgradeResponse(head);
  } catch (const std::exception&) {
  }
  return 0;
}

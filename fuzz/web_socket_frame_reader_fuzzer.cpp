// Feeds arbitrary bytes to the WebSocket frame reader. The first byte picks the role (bit 0: server) and the
// caller's read size; the rest is what the peer sent. Invariants: every split of the input into inner reads
// gives the same payload bytes, the same ending (clean end, close status, or the failure's type) and the
// same pongs; no read returns more than was asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "transport/websocket/awaitable_runner.h"
#include "foundation/testing/memory_byte_stream.h"
#include "transport/websocket/web_socket_stream.h"

using namespace tarvex::transport;
using tarvex::foundation::MemoryByteStream;

namespace {

struct Outcome {
  std::vector<uint8_t> Payload;
  std::string Ending;
  std::optional<uint16_t> CloseStatus;
  std::string CloseReason;
  std::size_t Writes = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadAll(std::span<const uint8_t> input, std::vector<std::size_t> readSizes, bool server,
                std::size_t bufferSize) {
  auto inner = std::make_shared<MemoryByteStream>(input);
  inner->SetReadSizes(std::move(readSizes));
  WebSocketStream stream("fuzz", 80, 1, false, false, false, inner);
  stream.SetUpgraded(true);
  stream.SetIsServer(server);
  std::vector<uint8_t> buffer(bufferSize);
  Outcome outcome;
  auto readAll = [&]() -> asio::awaitable<void> {
    for (;;) {
      const std::size_t n = co_await stream.ReadAsync(buffer);
      if (n > buffer.size()) std::abort();
      if (n == 0) co_return;
      outcome.Payload.insert(outcome.Payload.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
  };
  try {
    AwaitableRunner::Run(readAll());
    outcome.Ending = "end";
  } catch (const std::exception& e) {
    outcome.Ending = typeid(e).name();
  }
  outcome.CloseStatus = stream.CloseStatus();
  outcome.CloseReason = stream.CloseReason();
  outcome.Writes = inner->Writes().size();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const std::span<const uint8_t> input(data + 1, size - 1);
  const bool server = control & 0x01;
  const std::size_t bufferSize = 1 + (control >> 3) * 97;
  const Outcome whole = ReadAll(input, {}, server, bufferSize);
  for (const auto& sizes : {std::vector<std::size_t>{1}, std::vector<std::size_t>{1, 2, 3, 1},
                            std::vector<std::size_t>{50, 50, 5}}) {
    if (!(ReadAll(input, sizes, server, bufferSize) == whole)) std::abort();
  }
  return 0;
}

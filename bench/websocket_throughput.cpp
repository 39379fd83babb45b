// Bytes through our client-role WebSocket stream over the product's TCP socket stream, in both directions,
// against plain TCP. The client sending: masked frames to our server-role stream at the far end; the client
// receiving: what the product's receive loop reads, unmasked frames from our server role. Both WebSocket
// ends stand on SocketStream, the stream the product's TCP connector hands out. The plain side moves the
// same bytes in the same pieces through the same SocketStream (the same socket calls: a non-blocking try
// first, then a wait), with no WebSocket layer: the session's packed 64 KiB data writes and its receive loop's
// 16 KiB reads. So the ratio compares framing and masking, not two socket strategies. Writer and reader run
// on threads of their own.
// Rounds alternate the sides (and their order); prints the Google Benchmark table, each direction's median
// of per-round ratios, then `ratio: X.XX`, the lower of the two (WebSocket throughput over plain).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "bench/median.h"
#include "foundation/common/byte_stream.h"
#include "transport/tcp/socket_stream.h"
#include "transport/websocket/http_head.h"
#include "transport/websocket/web_socket_stream.h"

namespace {

using tarvex::bench::Median;

using asio::ip::tcp;
using tarvex::transport::HttpHead;
using tarvex::transport::SocketStream;
using tarvex::transport::WebSocketStream;

constexpr std::size_t kWriteSize = 65536;  // the session's packed data writes
constexpr std::size_t kReadSize = 16384;   // the session's receive loop

// A connected loopback pair: `client` on its own io_context and thread, `server` on another.
struct Pair {
  asio::io_context clientContext;
  asio::io_context serverContext;
  tcp::socket client{clientContext};
  tcp::socket server{serverContext};

  Pair() {
    tcp::acceptor acceptor(serverContext, {asio::ip::make_address("127.0.0.1"), 0});
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    client.set_option(tcp::no_delay(true));
    server.set_option(tcp::no_delay(true));
  }
};

// Runs both sides to their end and answers the seconds taken.
double RunSides(Pair& pair, asio::awaitable<void> clientSide, asio::awaitable<void> serverSide) {
  const auto rethrow = [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  };
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(pair.clientContext, std::move(clientSide), rethrow);
  asio::co_spawn(pair.serverContext, std::move(serverSide), rethrow);
  std::thread clientThread([&] { pair.clientContext.run(); });
  pair.serverContext.run();
  clientThread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

enum class Direction { kClientSends, kClientReceives };

// Either side's writer: the WebSocket stream, or the plain side's SocketStream.
asio::awaitable<void> StreamWrite(tarvex::foundation::ByteStream& stream, std::size_t total) {
  std::vector<uint8_t> data(kWriteSize, 0x5A);
  for (std::size_t sent = 0; sent < total; sent += kWriteSize) co_await stream.WriteBytesAsync(data);
}

asio::awaitable<void> StreamRead(tarvex::foundation::ByteStream& stream, std::size_t total) {
  std::vector<uint8_t> buffer(kReadSize);
  for (std::size_t got = 0; got < total;) {
    const std::size_t n = co_await stream.ReadAsync(buffer);
    if (n == 0) throw std::runtime_error("the stream ended early");
    got += n;
  }
  benchmark::DoNotOptimize(buffer.data());
}

double TransferPlain(std::size_t total, Direction direction) {
  Pair pair;
  auto client = std::make_shared<SocketStream>(std::move(pair.client));
  auto server = std::make_shared<SocketStream>(std::move(pair.server));
  double seconds;
  if (direction == Direction::kClientSends) {
    seconds = RunSides(pair, StreamWrite(*client, total), StreamRead(*server, total));
  } else {
    seconds = RunSides(pair, StreamRead(*client, total), StreamWrite(*server, total));
  }
  client->Close();
  server->Close();
  return seconds;
}

double TransferWebSocket(std::size_t total, Direction direction) {
  Pair pair;
  auto clientInner = std::make_shared<SocketStream>(std::move(pair.client));
  auto serverInner = std::make_shared<SocketStream>(std::move(pair.server));
  WebSocketStream client("127.0.0.1", 8080, 1, false, false, false, clientInner);
  WebSocketStream server("127.0.0.1", 8080, 1, false, false, false, serverInner);
  // As the WebSocket transport sets it up.
  client.SetAutoFlush(true);
  server.SetIsServer(true);
  server.SetUpgraded(true);
  server.SetAutoFlush(true);
  const bool clientSends = direction == Direction::kClientSends;
  auto clientSide = [&]() -> asio::awaitable<void> {
    co_await client.Upgrade();
    if (clientSends) {
      co_await StreamWrite(client, total);
    } else {
      co_await StreamRead(client, total);
    }
  };
  auto serverSide = [&]() -> asio::awaitable<void> {
    // The server's half of the opening handshake; it goes through the plain socket stream, before any frame.
    auto request = co_await HttpHead::ParseRequest(*serverInner);
    const std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        WebSocketStream::AcceptValue(WebSocketStream::HeaderValue("Sec-WebSocket-Key", request.Headers)) +
        "\r\n\r\n";
    co_await serverInner->WriteBytesAsync(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(response.data()), response.size()));
    if (clientSends) {
      co_await StreamRead(server, total);
    } else {
      co_await StreamWrite(server, total);
    }
  };
  const double seconds = RunSides(pair, clientSide(), serverSide());
  clientInner->Close();
  serverInner->Close();
  return seconds;
}

constexpr std::size_t kTableBytes = 64u << 20;

void BM_Plain(benchmark::State& state) {
  const auto direction = static_cast<Direction>(state.range(0));
  for (auto _ : state) state.SetIterationTime(TransferPlain(kTableBytes, direction));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTableBytes));
}
BENCHMARK(BM_Plain)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WebSocket(benchmark::State& state) {
  const auto direction = static_cast<Direction>(state.range(0));
  for (auto _ : state) state.SetIterationTime(TransferWebSocket(kTableBytes, direction));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTableBytes));
}
// Argument 0: the client sends; 1: the client receives.
BENCHMARK(BM_WebSocket)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each round runs the plain transfer and the WebSocket one back to back, alternating which goes first, so
// both see the same machine load; the figure is the median of the per-round ratios.
double MedianRatio(Direction direction, const char* name, int rounds) {
  const std::size_t total = 256u << 20;
  std::vector<double> ratios;
  std::vector<double> plainSeconds;
  std::vector<double> webSocketSeconds;
  for (int round = 0; round < rounds; ++round) {
    double plain = 0;
    double websocket = 0;
    if (round % 2 == 0) {
      plain = TransferPlain(total, direction);
      websocket = TransferWebSocket(total, direction);
    } else {
      websocket = TransferWebSocket(total, direction);
      plain = TransferPlain(total, direction);
    }
    plainSeconds.push_back(plain);
    webSocketSeconds.push_back(websocket);
    ratios.push_back(plain / websocket);
  }
  std::vector<double> sorted = ratios;
  std::sort(sorted.begin(), sorted.end());
  const double ratio = Median(ratios);
  std::printf("%s: plain %.0f MB/s, websocket %.0f MB/s (medians), ratio %.2f (rounds %.2f to %.2f)\n", name,
              total / Median(plainSeconds) / 1e6, total / Median(webSocketSeconds) / 1e6, ratio,
              sorted.front(), sorted.back());
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // On a loaded machine single rounds scatter widely; the median of many steadies the figure.
  constexpr int kRounds = 15;
  const double sending = MedianRatio(Direction::kClientSends, "client sends", kRounds);
  const double receiving = MedianRatio(Direction::kClientReceives, "client receives", kRounds);
  std::printf("ratio: %.2f\n", std::min(sending, receiving));
  return 0;
}

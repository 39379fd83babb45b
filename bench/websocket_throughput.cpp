// Bytes through WebSocket streams over loopback TCP with our client role at one end, in both directions:
// the client sending (masked frames to our server role) and the client receiving (what the product's
// receive loop reads: unmasked frames from our server role). Against the same bytes written in the same
// pieces straight to the TCP socket beneath. The writer and the reader run on threads of their own. Rounds
// alternate the sides (and their order); prints the Google Benchmark table, each direction's median of
// per-round ratios, then `ratio: X.XX`, the lower of the two (WebSocket throughput over plain).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "transport/websocket/asio_byte_stream.h"
#include "transport/websocket/http_head.h"
#include "transport/websocket/web_socket_stream.h"
#include "bench/median.h"

namespace {

using tarvex::bench::Median;

using asio::ip::tcp;
using tarvex::transport::HttpHead;
using tarvex::transport::MakeAsioByteStream;
using tarvex::transport::WebSocketStream;

constexpr std::size_t kWriteSize = 16384;  // what the session writes per record batch at most
constexpr std::size_t kReadSize = 65536;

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
double RunSides(Pair& pair, asio::awaitable<void> writer, asio::awaitable<void> reader) {
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(pair.clientContext, std::move(writer), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  asio::co_spawn(pair.serverContext, std::move(reader), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  std::thread clientThread([&] { pair.clientContext.run(); });
  pair.serverContext.run();
  clientThread.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TransferPlain(std::size_t total) {
  Pair pair;
  std::vector<uint8_t> data(kWriteSize, 0x5A);
  auto writer = [&]() -> asio::awaitable<void> {
    for (std::size_t sent = 0; sent < total; sent += kWriteSize) {
      co_await asio::async_write(pair.client, asio::buffer(data), asio::use_awaitable);
    }
  };
  auto reader = [&]() -> asio::awaitable<void> {
    std::vector<uint8_t> buffer(kReadSize);
    for (std::size_t got = 0; got < total;) {
      got += co_await pair.server.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    }
    benchmark::DoNotOptimize(buffer.data());
  };
  return RunSides(pair, writer(), reader());
}

enum class Direction { kClientSends, kClientReceives };

double TransferWebSocket(std::size_t total, Direction direction = Direction::kClientSends) {
  Pair pair;
  auto clientInner = MakeAsioByteStream(pair.client);
  auto serverInner = MakeAsioByteStream(pair.server);
  WebSocketStream client("127.0.0.1", 8080, 1, false, false, false, clientInner);
  WebSocketStream server("127.0.0.1", 8080, 1, false, false, false, serverInner);
  client.SetAutoFlush(true);
  server.SetIsServer(true);
  server.SetUpgraded(true);
  server.SetAutoFlush(true);
  const bool clientSends = direction == Direction::kClientSends;
  std::vector<uint8_t> data(kWriteSize, 0x5A);
  auto writer = [&]() -> asio::awaitable<void> {
    co_await client.Upgrade();
    if (clientSends) {
      for (std::size_t sent = 0; sent < total; sent += kWriteSize) co_await client.WriteBytesAsync(data);
    } else {
      std::vector<uint8_t> buffer(kReadSize);
      for (std::size_t got = 0; got < total;) got += co_await client.ReadAsync(buffer);
      benchmark::DoNotOptimize(buffer.data());
    }
  };
  auto reader = [&]() -> asio::awaitable<void> {
    // The server's half of the opening handshake; it goes through the plain socket, before any frame.
    auto request = co_await HttpHead::ParseRequest(*serverInner);
    const std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        WebSocketStream::AcceptValue(WebSocketStream::HeaderValue("Sec-WebSocket-Key", request.Headers)) +
        "\r\n\r\n";
    co_await serverInner->WriteBytesAsync(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(response.data()), response.size()));
    if (clientSends) {
      std::vector<uint8_t> buffer(kReadSize);
      for (std::size_t got = 0; got < total;) got += co_await server.ReadAsync(buffer);
      benchmark::DoNotOptimize(buffer.data());
    } else {
      for (std::size_t sent = 0; sent < total; sent += kWriteSize) co_await server.WriteBytesAsync(data);
    }
  };
  return RunSides(pair, writer(), reader());
}

void BM_Plain(benchmark::State& state) {
  const std::size_t total = 64u << 20;
  for (auto _ : state) state.SetIterationTime(TransferPlain(total));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Plain)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WebSocket(benchmark::State& state) {
  const std::size_t total = 64u << 20;
  for (auto _ : state) state.SetIterationTime(TransferWebSocket(total));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_WebSocket)->UseManualTime()->Unit(benchmark::kMillisecond);

// Each round runs the plain transfer and the WebSocket one back to back, alternating which goes first, so
// both see the same machine load; the figure is the median of the per-round ratios.
double MedianRatio(Direction direction, const char* name) {
  const std::size_t total = 128u << 20;
  std::vector<double> ratios;
  std::vector<double> plainSeconds;
  std::vector<double> webSocketSeconds;
  for (int round = 0; round < 9; ++round) {
    double plain = 0;
    double websocket = 0;
    if (round % 2 == 0) {
      plain = TransferPlain(total);
      websocket = TransferWebSocket(total, direction);
    } else {
      websocket = TransferWebSocket(total, direction);
      plain = TransferPlain(total);
    }
    plainSeconds.push_back(plain);
    webSocketSeconds.push_back(websocket);
    ratios.push_back(plain / websocket);
  }
  const double ratio = Median(ratios);
  std::printf("%s: plain %.0f MB/s, websocket %.0f MB/s (medians), ratio %.2f\n", name,
              total / Median(plainSeconds) / 1e6, total / Median(webSocketSeconds) / 1e6, ratio);
  return ratio;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double sending = MedianRatio(Direction::kClientSends, "client sends");
  const double receiving = MedianRatio(Direction::kClientReceives, "client receives");
  std::printf("ratio: %.2f\n", std::min(sending, receiving));
  return 0;
}

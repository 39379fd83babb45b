// Handshake latency of two protocol sessions over loopback TCP: a connecting session and an answering one
// (the product's Connect and Attach over TCP transports), timed from Connect until both have raised their
// ready event. Prints "handshake_max_ms: N" and, last, "handshake_p99_ms: N" over 200 handshakes (goal: the
// 99th percentile at most 10 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/common/task_pool.h"
#include "netclient/protocol/protocol_session.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connection_transport.h"

namespace {

using tarvex::foundation::TaskPool;
using tarvex::netclient::Guid;
using tarvex::netclient::MarkerRecord1;
using tarvex::netclient::ProtocolSession;
using Clock = std::chrono::steady_clock;

constexpr int kHandshakes = 200;

Guid MakeGuid(uint8_t seed) {
  Guid guid{};
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(seed + i);
  return guid;
}

struct ReadyCount {
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  void Add() {
    {
      std::lock_guard lock(mutex);
      ++ready;
    }
    changed.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return ready >= count; });
  }
};

// One handshake, from Connect to both ready events; negative when it did not complete.
double HandshakeMs(asio::ip::tcp::acceptor& acceptor) {
  auto connecting = std::make_shared<ProtocolSession>(0, MakeGuid(0x10));
  connecting->SetPrimaryName("connecting end");
  connecting->SetConnectionId(MakeGuid(0x30));
  connecting->SetRequestText("version text");
  auto answering = std::make_shared<ProtocolSession>(1, MakeGuid(0x50));
  answering->SetPrimaryName("answering end");
  answering->SetConnectionId(MakeGuid(0x70));
  ReadyCount ready;
  connecting->Event01.Subscribe([&](ProtocolSession&, const MarkerRecord1&) { ready.Add(); });
  answering->Event01.Subscribe([&](ProtocolSession&, const MarkerRecord1&) { ready.Add(); });

  const auto start = Clock::now();
  auto connectTask = connecting->Connect(std::make_shared<tarvex::transport::TcpConnectionTransport>(),
                                         tarvex::transport::transport_kind::kTcp, "127.0.0.1",
                                         acceptor.local_endpoint().port());
  auto socket = acceptor.accept();
  auto attachTask = answering->Attach(std::make_shared<tarvex::transport::TcpConnectionTransport>(
      std::make_shared<tarvex::transport::SocketStream>(std::move(socket))));
  const bool done = ready.WaitFor(2);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  connecting->Close();
  answering->Close();
  connectTask.Wait(std::chrono::seconds(20));
  attachTask.Wait(std::chrono::seconds(20));
  return done ? ms : -1;
}

asio::ip::tcp::acceptor MakeAcceptor() {
  return asio::ip::tcp::acceptor(TaskPool::Executor(), {asio::ip::make_address("127.0.0.1"), 0});
}

void BM_SessionHandshake(benchmark::State& state) {
  auto acceptor = MakeAcceptor();
  for (auto _ : state) benchmark::DoNotOptimize(HandshakeMs(acceptor));
}
BENCHMARK(BM_SessionHandshake)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto acceptor = MakeAcceptor();
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < kHandshakes; ++i) {
    const double ms = HandshakeMs(acceptor);
    if (ms < 0) {
      ++failed;
      continue;
    }
    times.push_back(ms);
  }
  if (times.empty()) {
    std::printf("handshakes_failed: %d\n", failed);
    return 1;
  }
  std::sort(times.begin(), times.end());
  const size_t p99 = std::min(times.size() - 1, (times.size() * 99 + 99) / 100 - 1);
  std::printf("handshakes_failed: %d\nhandshake_median_ms: %.2f\n", failed, times[times.size() / 2]);
  std::printf("handshake_max_ms: %.2f\n", times.back());
  std::printf("handshake_p99_ms: %.2f\n", times[p99]);
  return failed == 0 ? 0 : 1;
}

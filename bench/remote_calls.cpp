// Round trips of a small remote call (one Int32 in, one Int32 out), 15 calls in flight (every slot of the
// pending table), as the product runs them: RemoteCall::InvokeAsync on the task pool, the receive loops, the
// call dispatcher and a handler. The measured path is the product's: two message servers over two session
// managers over loopback TCP (the host's server connects, the peer's is attached to the accepted session), the
// frames compressed through the sessions' rings and carried as data records. Two diagnostics run in the same
// rounds: the same message servers over test connections on a plain loopback socket pair (no sessions, no
// zlib), and the same frames over a plain loopback socket pair (one thread keeps 15 request frames in flight,
// another answers each, both framing with the same frame reader). Rounds rotate which of the three goes first.
// Prints the diagnostics (raw_calls_per_s, test_connection_calls_per_s, its p99 latency and its ratio to raw),
// then session_p99_latency_us and session_ratio, and last "calls_per_s: N": the median of the session-manager
// path's rounds. Goal: at least 50000 on 2 cores (35000 is the first bar).
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/median.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "messaging/server/call_arguments.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/message_frame.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_server.h"
#include "messaging/server/remote_call.h"
#include "messaging/testing/session_manager_pair.h"
#include "messaging/testing/test_session_connection.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/testing/tcp_test_stream.h"
#include "foundation/platform/ios_platform_info.h"
#include "transport/tcp/tcp_connection_transport.h"

namespace {

using namespace tarvex::messaging;
using tarvex::foundation::TaskPool;
using Clock = std::chrono::steady_clock;

constexpr int kInFlight = 15;
constexpr int kCallsPerRound = 20000;
constexpr int kRounds = 5;

// Method 1: the Int32 plus one.
class AddOne : public IMessageHandler {
 public:
  asio::awaitable<int32_t> HandleAsync(const Message& request, IMessageSink& sink) override {
    CallMessageReader call(request);
    CallResultReader reply(0);
    reply.AddInt32(std::get<int32_t>(call.Values().at(0)) + 1);
    Message answer;
    answer.SetSequence(request.Sequence());
    reply.WriteTo(answer);
    co_return co_await sink.SendAsync(answer);
  }
};

// Two message sessions joined by loopback TCP. The sockets run on the task pool, as the product's transports
// do, so a read completes on the thread that goes on with the message.
class SessionPair {
 public:
  SessionPair() {
    asio::ip::tcp::acceptor acceptor(TaskPool::Executor(), {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(TaskPool::Executor());
    client.connect(acceptor.local_endpoint());
    auto server = acceptor.accept();
    auto ta = std::make_shared<tarvex::netclient::test::TcpTestStream>(std::move(client));
    auto tb = std::make_shared<tarvex::netclient::test::TcpTestStream>(std::move(server));
    connA_ = std::make_shared<test::TestSessionConnection>(ta, ta);
    connB_ = std::make_shared<test::TestSessionConnection>(tb, tb);
    for (auto [conn, stream] : {std::pair{connA_, ta}, std::pair{connB_, tb}}) {
      conn->OnEnd = [s = stream] {
        asio::post(s->Socket().get_executor(), [s] {
          std::error_code ignored;
          s->Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        });
      };
    }
    caller = std::make_unique<MessageServer>();
    answerer = std::make_unique<MessageServer>();
    auto dispatcher = std::make_shared<CallDispatcher>();
    dispatcher->Register(service_group::kCalls, std::make_shared<AddOne>());
    answerer->RegisterHandler(service_group::kCalls, dispatcher);
    caller->Attach(connA_);
    answerer->Attach(connB_);
    connA_->Establish();
    connB_->Establish();
  }
  ~SessionPair() {
    caller.reset();
    answerer.reset();
  }
  std::unique_ptr<MessageServer> caller;
  std::unique_ptr<MessageServer> answerer;

 private:
  std::shared_ptr<test::TestSessionConnection> connA_, connB_;
};

// The session path: the caller is the host's server, the answerer the peer's.
class SessionManagerPath {
 public:
  SessionManagerPath() {
    auto dispatcher = std::make_shared<CallDispatcher>();
    dispatcher->Register(service_group::kCalls, std::make_shared<AddOne>());
    pair_.peer->RegisterHandler(service_group::kCalls, dispatcher);
    if (!pair_.Open()) {
      std::fprintf(stderr, "the session path did not open\n");
      std::abort();
    }
  }
  MessageServer* Caller() { return pair_.host.get(); }

  static void Prepare() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    tarvex::foundation::IosPlatformInfo::Install();
    tarvex::transport::TcpConnectionTransport::Register(tarvex::netclient::KeyedActionTable::Instance());
    tarvex::netclient::SessionManager::SetChannelHandlerFactory(
        [] { return std::make_shared<tarvex::netclient::SecurityChannelHandler>(); });
    tarvex::netclient::SessionManager::SetRoleCheck([](std::string_view) { return true; });
  }

 private:
  test::SessionManagerPair pair_;
};

// Seconds for `calls` round trips with 15 in flight; each call's latency in microseconds is appended.
double RunCalls(MessageServer* caller, int calls, std::vector<double>& latencies) {
  std::atomic<int> next{0};
  std::mutex mutex;
  const auto start = Clock::now();
  std::vector<tarvex::foundation::SharedTask<void>> workers;
  for (int w = 0; w < kInFlight; ++w) {
    workers.push_back(tarvex::foundation::SpawnShared(TaskPool::Executor(), [&]() -> asio::awaitable<void> {
      std::vector<double> mine;
      for (int i = next++; i < calls; i = next++) {
        RemoteCall call(caller, 1);
        call.AddInt32(i);
        call.AddOutput(call_type_code::kOutInt32);
        const auto begun = Clock::now();
        if (co_await call.InvokeAsync(std::chrono::seconds(10)) != 0) std::abort();
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
      }
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    }));
  }
  for (auto& w : workers) w.Wait();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds for `calls` round trips of the same frames over a plain socket pair, 15 in flight.
double RunRaw(int calls) {
  asio::io_context io;
  tarvex::netclient::test::TcpLoopback loopback(io);
  loopback.client.set_option(asio::ip::tcp::no_delay(true));
  loopback.server.set_option(asio::ip::tcp::no_delay(true));
  CallArguments arguments(1);
  arguments.AddInt32(7);
  arguments.AddCode(call_type_code::kOutInt32);
  const auto request = Message(31, message_id::kCallRequest, arguments.ToBytes()).ToBytes(false);
  CallResultReader result(0);
  result.AddInt32(8);
  const auto reply = Message(31, message_id::kCompletion, result.ToBytes()).ToBytes(false);
  const auto start = Clock::now();
  std::thread answerer([&] {
    MessageFrameReader reader(false, MessageFrame::kDefaultMaxFrameLength);
    for (int answered = 0; answered < calls;) {
      auto tail = reader.WritableTail(64 * 1024);
      const size_t n = loopback.server.read_some(asio::buffer(tail.data(), tail.size()));
      reader.Commit(n);
      Message m;
      while (reader.Next(m) == MessageFrameReader::Result::kMessage) {
        asio::write(loopback.server, asio::buffer(reply));
        ++answered;
      }
    }
  });
  MessageFrameReader reader(false, MessageFrame::kDefaultMaxFrameLength);
  int sent = 0;
  for (; sent < kInFlight && sent < calls; ++sent) asio::write(loopback.client, asio::buffer(request));
  for (int received = 0; received < calls;) {
    auto tail = reader.WritableTail(64 * 1024);
    const size_t n = loopback.client.read_some(asio::buffer(tail.data(), tail.size()));
    reader.Commit(n);
    Message m;
    while (reader.Next(m) == MessageFrameReader::Result::kMessage) {
      ++received;
      if (sent < calls) {
        asio::write(loopback.client, asio::buffer(request));
        ++sent;
      }
    }
  }
  answerer.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunSessions(SessionPair& pair, int calls, std::vector<double>& latencies) {
  return RunCalls(pair.caller.get(), calls, latencies);
}

void BM_RemoteCalls(benchmark::State& state) {
  SessionPair pair;
  std::vector<double> latencies;
  for (auto _ : state) benchmark::DoNotOptimize(RunSessions(pair, 5000, latencies));
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_RemoteCalls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RawFrames(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RunRaw(5000));
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_RawFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SessionManagerCalls(benchmark::State& state) {
  SessionManagerPath path;
  std::vector<double> latencies;
  for (auto _ : state) benchmark::DoNotOptimize(RunCalls(path.Caller(), 5000, latencies));
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_SessionManagerCalls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double P99(std::vector<double> latencies) {
  std::sort(latencies.begin(), latencies.end());
  return latencies[static_cast<size_t>(static_cast<double>(latencies.size()) * 0.99)];
}

}  // namespace

int main(int argc, char** argv) {
  SessionManagerPath::Prepare();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SessionPair pair;
  SessionManagerPath path;
  std::vector<double> ours, raw, session, ratios, sessionRatios, latencies, sessionLatencies;
  for (int round = 0; round < kRounds; ++round) {
    // Rotate which goes first, so that none always meets a warmer machine.
    double o = 0, r = 0, m = 0;
    for (int step = 0; step < 3; ++step) {
      switch ((round + step) % 3) {
        case 0: o = RunSessions(pair, kCallsPerRound, latencies); break;
        case 1: r = RunRaw(kCallsPerRound); break;
        default: m = RunCalls(path.Caller(), kCallsPerRound, sessionLatencies); break;
      }
    }
    ours.push_back(kCallsPerRound / o);
    raw.push_back(kCallsPerRound / r);
    session.push_back(kCallsPerRound / m);
    ratios.push_back(r / o);
    sessionRatios.push_back(r / m);
  }
  std::printf("raw_calls_per_s: %.0f\n", tarvex::bench::Median(raw));
  std::printf("test_connection_calls_per_s: %.0f\n", tarvex::bench::Median(ours));
  std::printf("test_connection_p99_latency_us: %.0f\n", P99(latencies));
  std::printf("test_connection_ratio: %.2f\n", tarvex::bench::Median(ratios));
  std::printf("session_p99_latency_us: %.0f\n", P99(sessionLatencies));
  std::printf("session_ratio: %.2f\n", tarvex::bench::Median(sessionRatios));
  std::printf("calls_per_s: %.0f\n", tarvex::bench::Median(session));
  return 0;
}

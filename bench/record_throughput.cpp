// Throughput of the record protocol's data path: a payload sent as data chunks through ProtocolWriter, over a
// loopback TCP connection, decoded by ProtocolReader; against the same bytes over a raw loopback TCP socket.
// Both run the same way: one sender coroutine writing 64 KiB blocks and one receiver coroutine reading 16 KiB
// at a time, on one io_context. Prints "ratio: X.XX" last: our throughput over the raw socket's (goal >=
// 0.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "netclient/protocol/protocol_reader.h"
#include "netclient/protocol/protocol_writer.h"
#include "netclient/testing/tcp_test_stream.h"

namespace {

using tarvex::netclient::ProtocolReader;
using tarvex::netclient::ProtocolReaderOwner;
using tarvex::netclient::ProtocolWriter;
using tarvex::netclient::test::TcpLoopback;
using tarvex::netclient::test::TcpTestStream;

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kReceiveBuffer = 16384;
constexpr size_t kPayload = 256 * 1024 * 1024;

// Counts the data it is handed and touches each block once, as a consumer would.
class CountingOwner : public ProtocolReaderOwner {
 public:
  size_t received = 0;
  uint64_t checksum = 0;

  asio::awaitable<void> HandleDataAsync(std::span<const uint8_t> data) override {
    received += data.size();
    checksum += data.front() + data.back();
    co_return;
  }
  void HandlePeerVersion(const tarvex::netclient::Ctl01Record&) override {}
  void HandlePeerName(const tarvex::netclient::Ctl02Record&) override {}
  void HandleEvent19Flag(const tarvex::netclient::Ctl07Record&) override {}
  void HandleEvent20Flag(const tarvex::netclient::Ctl07Record&) override {}
  void HandleEvent02Text(const tarvex::netclient::ControlTextRecord&) override {}
  void HandleEvent03Text(const tarvex::netclient::ControlTextRecord&) override {}
  void HandleEvent13() override {}
  void HandleEvent25Record(const tarvex::netclient::Ctl10Record&) override {}
  void HandleEvent26Record(const tarvex::netclient::CtlValue64Record&) override {}
  void HandlePeerIdentity(const tarvex::netclient::Ctl12Record&) override {}
  asio::awaitable<void> HandleCtl14Async() override { co_return; }
  void HandleServerVersion(const tarvex::netclient::Ctl40Record&) override {}
  void HandlePeerNumber(const tarvex::netclient::CtlValue64Record&) override {}
  void HandleEvent04Value(const tarvex::netclient::CtlValue32Record&) override {}
  void HandleUnexpected() override {}
  void HandleEvent06Value(const tarvex::netclient::CtlValue32Record&) override {}
  void HandleEvent12Values(const tarvex::netclient::Ctl45Record&) override {}
  void HandlePeerCodePage(const tarvex::netclient::CtlValue32Record&) override {}
  void HandleEvent14Data(const tarvex::netclient::Ctl49Record&) override {}
  void HandleEvent11Value(const tarvex::netclient::CtlValue32Record&) override {}
  void HandleEvent07Values(const tarvex::netclient::Ctl4CRecord&) override {}
  void HandlePeerGuid(const tarvex::netclient::Ctl4DRecord&) override {}
  asio::awaitable<void> HandleCtl4EAsync() override { co_return; }
  void HandleEvent09Record(const tarvex::netclient::Ctl80Record&,
                           const std::vector<tarvex::netclient::TaggedBlock>&) override {}
  void HandleEvent10Record(const tarvex::netclient::Ctl81Record&,
                           const std::vector<tarvex::netclient::TaggedBlock>&) override {}
  void HandleWideRecordA1(const tarvex::netclient::Ctl82Info&) override {}
  void HandleWideRecordA2(const tarvex::netclient::Ctl82Info&) override {}
  void HandleWideRecordB1(const tarvex::netclient::Ctl84Info&) override {}
  void HandleWideRecordB2(const tarvex::netclient::Ctl84Info&) override {}
  void HandleChannelValue(const tarvex::netclient::MsgValue16Record&) override {}
  void HandleSecurityRecord(const tarvex::netclient::MsgRecord&) override {}
  void HandleChannelRecord(const tarvex::netclient::Msg03Record&) override {}
  void HandleSecurityStart(const tarvex::netclient::MsgValue16Record&) override {}
  void HandleMsg40(const tarvex::netclient::Msg40Record&) override {}
  void HandleMsg42Short(const tarvex::netclient::Msg42ShortRecord&) override {}
  void HandleMsg42Long(const tarvex::netclient::Msg42Record&) override {}
  void HandleEvent24Record(const tarvex::netclient::Msg80Record&) override {}
  void HandleEvent30Record(uint8_t, const tarvex::netclient::Msg81Record&) override {}
  void HandleEvent27Record(const tarvex::netclient::Msg87Record&) override {}
  void LogMsg88(const tarvex::netclient::Msg88Record&) override {}
  void LogMsg89(const tarvex::netclient::Msg89Record&) override {}
  void LogMsg8A(const tarvex::netclient::Msg8ARecord&) override {}
  void HandleEvent17Value(const tarvex::netclient::MsgA0Record&) override {}
  void HandleEvent17Object(const tarvex::netclient::MsgA1Record&) override {}
  void HandleEvent16Value(const tarvex::netclient::LeadRecord&) override {}
  void LogLeadFC(const tarvex::netclient::LeadRecord&) override {}
  void HandleChannelEnd(const tarvex::netclient::LeadRecord&) override {}
  void HandleEvent15Value(const tarvex::netclient::LeadFERecord&) override {}
  void HandleChannelSelect(const tarvex::netclient::LeadRecord&) override {}
};

std::vector<uint8_t> MakeBlock() {
  std::vector<uint8_t> block(kBlock);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
  return block;
}

void Rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// Seconds to move `payload` bytes through writer, socket and reader.
double RunProtocol(size_t payload) {
  asio::io_context io;
  TcpLoopback loopback(io);
  auto sending = std::make_shared<TcpTestStream>(std::move(loopback.client));
  TcpTestStream receiving(std::move(loopback.server));
  ProtocolWriter writer(sending, 0, false);
  CountingOwner owner;
  ProtocolReader reader(owner);
  const auto block = MakeBlock();
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (size_t sent = 0; sent < payload; sent += block.size())
          co_await writer.SendDataChunksAsync(block);
        sending->Socket().shutdown(asio::ip::tcp::socket::shutdown_send);
      },
      Rethrow);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<uint8_t> buffer(kReceiveBuffer);
        for (;;) {
          const size_t n = co_await receiving.ReadAsync(buffer, {});
          if (n == 0) break;
          co_await reader.DecodeAsync(std::span(buffer).first(n));
        }
      },
      Rethrow);
  io.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (owner.received != payload) std::abort();
  return seconds;
}

// Seconds to move the same bytes over the raw socket.
double RunRaw(size_t payload) {
  asio::io_context io;
  TcpLoopback loopback(io);
  auto sending = std::make_shared<TcpTestStream>(std::move(loopback.client));
  TcpTestStream receiving(std::move(loopback.server));
  const auto block = MakeBlock();
  size_t received = 0;
  uint64_t checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (size_t sent = 0; sent < payload; sent += block.size()) co_await sending->WriteBytesAsync(block);
        sending->Socket().shutdown(asio::ip::tcp::socket::shutdown_send);
      },
      Rethrow);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<uint8_t> buffer(kReceiveBuffer);
        for (;;) {
          const size_t n = co_await receiving.ReadAsync(buffer, {});
          if (n == 0) break;
          received += n;
          checksum += buffer[0] + buffer[n - 1];
        }
      },
      Rethrow);
  io.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(checksum);
  if (received != payload) std::abort();
  return seconds;
}

void BM_ProtocolDataChunks(benchmark::State& state) {
  constexpr size_t kBytes = 32 * 1024 * 1024;
  for (auto _ : state) state.SetIterationTime(RunProtocol(kBytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_ProtocolDataChunks)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RawSocket(benchmark::State& state) {
  constexpr size_t kBytes = 32 * 1024 * 1024;
  for (auto _ : state) state.SetIterationTime(RunRaw(kBytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_RawSocket)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Best of five alternating runs each, so that both see the same machine state.
  double ours = 1e9, raw = 1e9;
  for (int i = 0; i < 5; ++i) {
    raw = std::min(raw, RunRaw(kPayload));
    ours = std::min(ours, RunProtocol(kPayload));
  }
  const double mib = static_cast<double>(kPayload) / (1024 * 1024);
  std::printf("protocol_mib_s: %.0f\nraw_mib_s: %.0f\n", mib / ours, mib / raw);
  std::printf("ratio: %.2f\n", raw / ours);
  return 0;
}

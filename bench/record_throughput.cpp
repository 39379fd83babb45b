// Throughput of the session's data path, as the product runs it: bytes handed to the record sender's bulk
// send (SendDataAsync) of a connecting ProtocolSession until the channel handler registered on the answering
// session receives them, over loopback TCP; against raw loopback TCP moving the same bytes with the same
// write size (64 KiB) and read size (the session's receive buffer). Rounds alternate between the two; prints
// "ratio: X.XX" last, the median of the per-round ratios of our throughput over raw TCP's (goal >= 0.8).
// Before it: the best throughput of each and the allocations per MiB of each path.
// Two steady benchmarks show the CPU of the path's own work, which the shared machine's load hardly moves:
// BM_PackChunks (the writer's packing of a 64 KiB block) and BM_DecodeChunks (the reader's decoding of packed
// blocks in reads of the receive-buffer size).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "bench/loopback_session_pair.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/protocol_reader.h"
#include "netclient/protocol/protocol_session.h"
#include "netclient/protocol/protocol_writer.h"
#include "netclient/testing/recording_reader_owner.h"
#include "bench/median.h"

// Every allocation of the process is counted, so that each path's allocations per MiB can be printed.
std::atomic<uint64_t> gAllocations{0};

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tarvex::foundation::TaskPool;
using tarvex::netclient::ProtocolSession;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 64 * 1024;
constexpr size_t kPayload = size_t{128} << 20;
constexpr uint8_t kChannel = 4;
constexpr int kRounds = 25;

// The consumer: counts what it is handed and touches each span once.
class CountingChannel : public tarvex::netclient::PrimaryChannelHandler {
 public:
  uint8_t ChannelId() const override { return kChannel; }
  std::string_view TypeName() const override { return "CountingChannel"; }
  void SetHost(tarvex::netclient::RecordSender&) override {}
  void CreateIncoming() override {}
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) override {
    checksum_ += data.front() + data.back();
    Count(data.size());
    co_return;
  }
  // The session's run of chunk bodies, taken in place as a channel that stores them would.
  asio::awaitable<void> WriteIncomingPartsAsync(std::span<const std::span<const uint8_t>> parts) override {
    size_t size = 0;
    for (const auto& part : parts) {
      if (!part.empty()) checksum_ += part.front() + part.back();
      size += part.size();
    }
    Count(size);
    co_return;
  }
  void OpenChannel(const tarvex::netclient::Msg03Record&) override {}
  void LogRecordValue(const tarvex::netclient::MsgValue16Record&) override {}
  void SelectChannel(const tarvex::netclient::LeadRecord&) override {}
  void DataEnded(const tarvex::netclient::LeadRecord&) override {}

  // Lock-free until the last run: the counting must not add a lock per run to the path it measures.
  void Count(size_t size) {
    const size_t total = received_.fetch_add(size, std::memory_order_acq_rel) + size;
    if (total < expected_.load(std::memory_order_acquire)) return;
    { std::lock_guard lock(mutex_); }  // a waiter between its check and its wait still hears the notify
    changed_.notify_all();
  }

  // Before the producer starts.
  void Expect(size_t bytes) {
    std::lock_guard lock(mutex_);
    received_ = 0;
    expected_ = bytes;
  }
  bool WaitAll() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return received_.load() >= expected_.load(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<size_t> received_{0};
  std::atomic<size_t> expected_{SIZE_MAX};
  uint64_t checksum_ = 0;
};

// Two ready sessions over loopback TCP, the answering one with the counting channel registered.
struct SessionPair {
  std::shared_ptr<CountingChannel> channel = std::make_shared<CountingChannel>();
  tarvex::bench::LoopbackSessionPair sessions{channel};
  std::shared_ptr<ProtocolSession>& connecting = sessions.connecting;
};

// Seconds to move `bytes` through the sessions.
double RunSessions(SessionPair& pair, size_t bytes) {
  static const std::vector<uint8_t> block(kBlock, 0x5A);
  pair.channel->Expect(bytes);
  const auto start = Clock::now();
  auto producer = tarvex::foundation::SpawnShared(TaskPool::Executor(), [&]() -> asio::awaitable<void> {
    for (size_t sent = 0; sent < bytes; sent += kBlock) {
      const size_t size = std::min(kBlock, bytes - sent);
      co_await pair.connecting->SendDataAsync(kChannel, std::span<const uint8_t>(block.data(), size));
    }
  });
  producer.Wait(std::chrono::seconds(60));
  if (!pair.channel->WaitAll()) std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to move `bytes` over raw loopback TCP: blocking 64 KiB writes on one thread, reads of the
// session's receive-buffer size on another.
double RunRaw(size_t bytes) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  auto server = acceptor.accept();
  client.set_option(asio::ip::tcp::no_delay(true));
  server.set_option(asio::ip::tcp::no_delay(true));
  static const std::vector<uint8_t> block(kBlock, 0x5A);
  const auto start = Clock::now();
  std::thread writer([&] {
    for (size_t sent = 0; sent < bytes; sent += kBlock)
      asio::write(client, asio::buffer(block.data(), std::min(kBlock, bytes - sent)));
  });
  std::vector<uint8_t> buffer(ProtocolSession::kReceiveBufferSize);
  uint64_t checksum = 0;
  for (size_t received = 0; received < bytes;) {
    const size_t n = server.read_some(asio::buffer(buffer));
    checksum += buffer[0] + buffer[n - 1];
    received += n;
  }
  writer.join();
  benchmark::DoNotOptimize(checksum);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SessionDataPath(benchmark::State& state) {
  SessionPair pair;
  for (auto _ : state) benchmark::DoNotOptimize(RunSessions(pair, size_t{16} << 20));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{16} << 20));
}
BENCHMARK(BM_SessionDataPath)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_RawTcp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RunRaw(size_t{16} << 20));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (int64_t{16} << 20));
}
BENCHMARK(BM_RawTcp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A producer's 64 KiB block with its select record, packed as the writer packs it for one system write.
void BM_PackChunks(benchmark::State& state) {
  using tarvex::netclient::ProtocolWriter;
  const std::vector<uint8_t> block(kBlock, 0x5A);
  const std::array<uint8_t, 2> select{0xFF, kChannel};
  std::vector<uint8_t> out(ProtocolWriter::kPackedWriteSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ProtocolWriter::PackChunks(out, std::span<const uint8_t>(select), block, 0));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}
BENCHMARK(BM_PackChunks);

// The reader's side: 64 packed blocks (4 MiB of data) decoded in reads of the receive-buffer size, every run
// of chunk bodies handed to an owner that touches each part once, as the counting channel does.
class CountingOwner : public tarvex::netclient::test::RecordingReaderOwner {
 public:
  void HandleChannelSelect(const tarvex::netclient::LeadRecord&) override {}
  asio::awaitable<void> HandleDataAsync(std::span<const std::span<const uint8_t>> parts) override {
    for (const auto& part : parts) {
      if (!part.empty()) checksum += part.front() + part.back();
      received += part.size();
    }
    co_return;
  }
  uint64_t checksum = 0;
  size_t received = 0;
};

void BM_DecodeChunks(benchmark::State& state) {
  using tarvex::netclient::ProtocolWriter;
  constexpr size_t kBlocks = 64;
  const std::vector<uint8_t> block(kBlock, 0x5A);
  const std::array<uint8_t, 2> select{0xFF, kChannel};
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < kBlocks; ++i) {
    std::vector<uint8_t> packed(ProtocolWriter::PackedSize(select, block));
    ProtocolWriter::PackChunks(packed, select, block, 0);
    stream.insert(stream.end(), packed.begin(), packed.end());
  }
  CountingOwner owner;
  tarvex::netclient::ProtocolReader reader(owner);
  asio::io_context io;
  for (auto _ : state) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const std::span<const uint8_t> all(stream);
          constexpr size_t kRead = ProtocolSession::kReceiveBufferSize;
          for (size_t at = 0; at < all.size(); at += kRead) {
            co_await reader.DecodeAsync(all.subspan(at, std::min(kRead, all.size() - at)));
          }
        },
        asio::detached);
    io.run();
    io.restart();
  }
  if (owner.received != state.iterations() * kBlocks * kBlock) std::abort();
  benchmark::DoNotOptimize(owner.checksum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlock));
}
BENCHMARK(BM_DecodeChunks);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SessionPair pair;
  std::vector<double> ratios;
  double bestOurs = 1e9, bestRaw = 1e9;
  uint64_t oursAllocations = 0, rawAllocations = 0;
  const auto counted = [](uint64_t& total, auto run) {
    const uint64_t before = gAllocations.load();
    const double seconds = run();
    total += gAllocations.load() - before;
    return seconds;
  };
  const auto ourRound = [&] { return counted(oursAllocations, [&] { return RunSessions(pair, kPayload); }); };
  const auto rawRound = [&] { return counted(rawAllocations, [&] { return RunRaw(kPayload); }); };
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which goes first, so that neither always meets a warmer machine.
    double ours, raw;
    if (round % 2 == 0) {
      ours = ourRound();
      raw = rawRound();
    } else {
      raw = rawRound();
      ours = ourRound();
    }
    ratios.push_back(raw / ours);
    bestOurs = std::min(bestOurs, ours);
    bestRaw = std::min(bestRaw, raw);
  }
  const double mib = static_cast<double>(kPayload) / (1024 * 1024);
  std::printf("session_mib_s: %.0f\nraw_mib_s: %.0f\n", mib / bestOurs, mib / bestRaw);
  std::printf("session_allocations_per_mib: %.1f\nraw_allocations_per_mib: %.1f\n",
              static_cast<double>(oursAllocations) / (mib * kRounds),
              static_cast<double>(rawAllocations) / (mib * kRounds));
  std::printf("ratio: %.2f\n", tarvex::bench::Median(ratios));
  return 0;
}

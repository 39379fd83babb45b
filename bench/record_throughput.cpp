// Throughput of the product's data streams between two session managers over loopback TCP, as the product
// runs them: a producer writes 16 KiB pieces to the connecting session manager's outbound stream (zlib into
// its 4096-byte ring), its pump hands what the ring holds to the protocol session as data records, and a
// consumer reads the accepting session manager's inbound stream (the records' bodies through its ring and
// zlib) in 16 KiB reads. Twice: at the stored level of the viewer's data stream and at the fastest level of the
// message sessions, both with the flush mode of the connecting role's remote channel.
// Baseline, the same work on plain zlib and raw loopback TCP: a thread deflates the same pieces at the same
// level with the same flush, writes the result in writes of at most 4096 bytes (what the pump sends at most),
// another reads in reads of the session's receive-buffer size and inflates into 16 KiB. Rounds alternate the
// two sides; prints each level's medians (MiB/s of the producer's bytes) and median of per-round ratios, then
// the ProtocolSession's own bulk send at 4 KiB pieces against raw TCP as a diagnostic, and last "ratio: X.XX":
// the lower of the two levels' median ratios, ours over the baseline (goal >= 0.8).
// Two steady benchmarks show the CPU of the record path's own work, which the shared machine's load hardly
// moves: BM_PackChunks (the writer's packing of a 64 KiB block) and BM_DecodeChunks (the reader's decoding of
// packed blocks in reads of the receive-buffer size).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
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
#include <openssl/crypto.h>
#include <zlib.h>

#include "bench/loopback_session_pair.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/platform/ios_platform_info.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/role_names.h"
#include "netclient/connection/session_manager.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/wire/channel_texts.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tcp/tcp_server_transport.h"
#include "netclient/protocol/protocol_reader.h"
#include "netclient/protocol/protocol_session.h"
#include "netclient/protocol/protocol_writer.h"
#include "netclient/testing/recording_reader_owner.h"
#include "bench/median.h"

namespace {

using tarvex::foundation::TaskPool;
using tarvex::netclient::ProtocolSession;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 64 * 1024;
// The ProtocolSession diagnostic: the pump's piece size.
constexpr size_t kPiece = 4096;
constexpr size_t kSessionPayload = size_t{32} << 20;
constexpr uint8_t kChannel = 4;
constexpr int kRounds = 9;
// The session managers' streams.
constexpr size_t kStreamPiece = 16 * 1024;
constexpr size_t kStreamPayload = size_t{48} << 20;
constexpr size_t kPumpSend = 4096;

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
double RunSessions(SessionPair& pair, size_t bytes, size_t piece = kBlock) {
  static const std::vector<uint8_t> block(kBlock, 0x5A);
  pair.channel->Expect(bytes);
  const auto start = Clock::now();
  auto producer = tarvex::foundation::SpawnShared(TaskPool::Executor(), [&]() -> asio::awaitable<void> {
    for (size_t sent = 0; sent < bytes; sent += piece) {
      const size_t size = std::min(piece, bytes - sent);
      co_await pair.connecting->SendDataAsync(kChannel, std::span<const uint8_t>(block.data(), size));
    }
  });
  producer.Wait(std::chrono::seconds(60));
  if (!pair.channel->WaitAll()) std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds to move `bytes` over raw loopback TCP: blocking writes of `piece` on one thread, reads of the
// session's receive-buffer size on another.
double RunRaw(size_t bytes, size_t piece = kBlock) {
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
    for (size_t sent = 0; sent < bytes; sent += piece)
      asio::write(client, asio::buffer(block.data(), std::min(piece, bytes - sent)));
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

// The producer's bytes: half incompressible, half repetitive, in runs of 4 KiB.
const std::vector<uint8_t>& StreamBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(size_t{4} << 20);
    uint32_t x = 0x9E3779B9u;
    for (size_t i = 0; i < b.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b[i] = (i / 4096) % 2 ? static_cast<uint8_t>(i / 7) : static_cast<uint8_t>(x);
    }
    return b;
  }();
  return bytes;
}

class SharedSecret final : public tarvex::netclient::ConnectionOptions {
 public:
  std::string KeyExchangeSecret(bool) const override { return "5f1c0e9a7b2d48c3a6e4f0b1c2d3e4f5"; }
};
class SecretProvider final : public tarvex::netclient::AuthenticatorProvider {
 public:
  std::shared_ptr<tarvex::netclient::ChannelHandler> Create() override { return nullptr; }
  std::shared_ptr<tarvex::netclient::ConnectionOptions> CreateAcceptOptions() override {
    return std::make_shared<SharedSecret>();
  }
};

// Two established session managers over loopback TCP, as two processes of the product join them: an
// accepting controller's listener, a connecting controller's session; both started, both pumps running.
class SessionManagerPair {
 public:
  using SessionManager = tarvex::netclient::SessionManager;
  using RoleNames = tarvex::netclient::RoleNames;

  static void Prepare() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    tarvex::foundation::IosPlatformInfo::Install();
    auto& actions = tarvex::netclient::KeyedActionTable::Instance();
    tarvex::transport::TcpConnectionTransport::Register(actions);
    tarvex::transport::TcpServerTransport::Register(actions);
    SessionManager::SetChannelHandlerFactory(
        [] { return std::make_shared<tarvex::netclient::SecurityChannelHandler>(); });
    SessionManager::SetRoleCheck([](std::string_view) { return true; });
  }

  explicit SessionManagerPair(int level) {
    accepting_->SetAuthenticatorProvider(std::make_shared<SecretProvider>());
    accepting_->RegisterRole(std::string(RoleNames::kRole3));
    accepting_->Event01.Subscribe([this](const std::string&, const std::shared_ptr<SessionManager>& s) {
      Follow(*s);
      {
        std::lock_guard lock(mutex_);
        theirs_ = s;
      }
      s->StartSession();
    });
    connecting_->Event01.Subscribe([this](const std::string&, const std::shared_ptr<SessionManager>& s) {
      Follow(*s);
      std::lock_guard lock(mutex_);
      ours_ = s;
      changed_.notify_all();
    });
    const int32_t port = accepting_->StartListener(3, 0);
    const std::string role(RoleNames::kRole1);
    const auto channels = RoleNames::ConnectChannels(role);
    connecting_->Connect("tcp", port, role, "127.0.0.1", "second", "after connect", channels.Local, channels.Remote,
                         7, std::make_shared<SharedSecret>(), std::nullopt, false, true, std::nullopt, "");
    std::shared_ptr<SessionManager> ours;
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ours_ != nullptr; })) Fail("connect");
      ours = ours_;
    }
    ours->SetOutboundLevel(level);
    ours->BeginSession();
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return established_ == 2; })) Fail("establish");
    }
    if (!ours_->StartData() || !theirs_->StartData()) Fail("start data");
    writer_ = ours_->OutboundWriter();
  }
  ~SessionManagerPair() {
    if (ours_) ours_->Close(false);
    accepting_->StopListener(3);
  }

  // Seconds to move `bytes` from the producer to the consumer, both on the task pool.
  double Run(size_t bytes) {
    const auto& source = StreamBytes();
    const auto start = Clock::now();
    auto producer = tarvex::foundation::SpawnShared(TaskPool::Executor(), [&]() -> asio::awaitable<void> {
      for (size_t sent = 0; sent < bytes; sent += kStreamPiece) {
        const size_t at = sent % source.size();
        const asio::const_buffer piece(source.data() + at, std::min(kStreamPiece, bytes - sent));
        co_await writer_->WriteAsync(std::span<const asio::const_buffer>(&piece, 1));
      }
    });
    if (!reader_) {
      // Made at the first data of the peer.
      const auto until = Clock::now() + std::chrono::seconds(20);
      while (!(reader_ = theirs_->InboundReader()) && Clock::now() < until) std::this_thread::yield();
      if (!reader_) Fail("inbound reader");
    }
    auto consumer = tarvex::foundation::SpawnShared(TaskPool::Executor(), [&]() -> asio::awaitable<void> {
      std::vector<uint8_t> buffer(kStreamPiece);
      uint64_t checksum = 0;
      for (size_t got = 0; got < bytes;) {
        const size_t n = co_await reader_->ReadAsync(std::span<uint8_t>(buffer));
        if (n == 0) throw std::runtime_error("the inbound stream ended early");
        checksum += buffer[0] + buffer[n - 1];
        got += n;
      }
      benchmark::DoNotOptimize(checksum);
    });
    if (!producer.Wait(std::chrono::seconds(120)) || !consumer.Wait(std::chrono::seconds(120)) ||
        producer.IsFaulted() || consumer.IsFaulted()) {
      Fail("transfer");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  // The flush mode of the connecting role's outbound stream.
  int FlushMode() const {
    return static_cast<int>(std::static_pointer_cast<tarvex::netclient::ZlibCompressingStream>(writer_)->Mode());
  }

 private:
  void Follow(SessionManager& s) {
    s.Event04.Subscribe([this](SessionManager&, const tarvex::netclient::ConnectionReadyArgs&) {
      std::lock_guard lock(mutex_);
      ++established_;
      changed_.notify_all();
    });
  }
  [[noreturn]] static void Fail(const char* step) {
    std::fprintf(stderr, "the session managers failed at: %s\n", step);
    std::abort();
  }

  std::shared_ptr<tarvex::netclient::ConnectorController> accepting_ =
      tarvex::netclient::ConnectorController::Create();
  std::shared_ptr<tarvex::netclient::ConnectorController> connecting_ =
      tarvex::netclient::ConnectorController::Create();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<SessionManager> ours_, theirs_;
  int established_ = 0;
  std::shared_ptr<tarvex::foundation::ByteStream> writer_, reader_;
};

// Seconds for the same work on plain zlib and raw loopback TCP: the same pieces deflated at the same level
// with the same flush, written in writes of at most the pump's send size, read in reads of the session's
// receive-buffer size and inflated into pieces of the consumer's read size.
double RunZlibRaw(size_t bytes, int level, int flush) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  auto server = acceptor.accept();
  client.set_option(asio::ip::tcp::no_delay(true));
  server.set_option(asio::ip::tcp::no_delay(true));
  const auto& source = StreamBytes();
  const int windowBits = tarvex::netclient::ChannelTexts::kZlibWindowBits;
  const auto start = Clock::now();
  std::thread writer([&] {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, kStreamPiece) + 64);
    for (size_t sent = 0; sent < bytes; sent += kStreamPiece) {
      const size_t at = sent % source.size();
      z.next_in = const_cast<Bytef*>(source.data() + at);
      z.avail_in = static_cast<uInt>(std::min(kStreamPiece, bytes - sent));
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        const size_t produced = out.size() - z.avail_out;
        for (size_t from = 0; from < produced; from += kPumpSend)
          asio::write(client, asio::buffer(out.data() + from, std::min(kPumpSend, produced - from)));
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
  });
  z_stream z{};
  inflateInit2(&z, windowBits);
  std::vector<uint8_t> in(ProtocolSession::kReceiveBufferSize);
  std::vector<uint8_t> out(kStreamPiece);
  uint64_t checksum = 0;
  for (size_t got = 0; got < bytes;) {
    const size_t n = server.read_some(asio::buffer(in));
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (inflate(&z, Z_NO_FLUSH) < Z_OK) std::abort();
      const size_t produced = out.size() - z.avail_out;
      if (produced > 0) checksum += out[0] + out[produced - 1];
      got += produced;
    }
  }
  inflateEnd(&z);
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
  SessionManagerPair::Prepare();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double streamMib = static_cast<double>(kStreamPayload) / (1024 * 1024);
  double lowest = 1e9;
  struct Level {
    const char* name;
    int level;
  };
  for (const Level level : {Level{"stored", tarvex::netclient::ZlibCompressingStream::kStoredLevel},
                            Level{"fastest", tarvex::netclient::ZlibCompressingStream::kFastestLevel}}) {
    SessionManagerPair pair(level.level);
    const int flush = pair.FlushMode();
    std::vector<double> ours, baseline, ratios;
    for (int round = 0; round < kRounds; ++round) {
      // Alternate which goes first, so that neither always meets a warmer machine.
      double o, b;
      if (round % 2 == 0) {
        o = pair.Run(kStreamPayload);
        b = RunZlibRaw(kStreamPayload, level.level, flush);
      } else {
        b = RunZlibRaw(kStreamPayload, level.level, flush);
        o = pair.Run(kStreamPayload);
      }
      ours.push_back(streamMib / o);
      baseline.push_back(streamMib / b);
      ratios.push_back(b / o);
    }
    const double ratio = tarvex::bench::Median(ratios);
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s_session_managers_mib_s: %.0f\n%s_zlib_raw_tcp_mib_s: %.0f\n", level.name,
                tarvex::bench::Median(ours), level.name, tarvex::bench::Median(baseline));
    std::printf("%s_ratio: %.2f (rounds %.2f to %.2f)\n", level.name, ratio, sorted.front(), sorted.back());
    lowest = std::min(lowest, ratio);
  }
  // Diagnostic: the ProtocolSession's own bulk send with the pump's 4 KiB pieces against raw TCP writes of 4 KiB.
  {
    SessionPair pair;
    std::vector<double> ours, raw, ratios;
    const double mib = static_cast<double>(kSessionPayload) / (1024 * 1024);
    for (int round = 0; round < kRounds; ++round) {
      double o, r;
      if (round % 2 == 0) {
        o = RunSessions(pair, kSessionPayload, kPiece);
        r = RunRaw(kSessionPayload, kPiece);
      } else {
        r = RunRaw(kSessionPayload, kPiece);
        o = RunSessions(pair, kSessionPayload, kPiece);
      }
      ours.push_back(mib / o);
      raw.push_back(mib / r);
      ratios.push_back(r / o);
    }
    std::printf("protocol_session_4k_mib_s: %.0f\nraw_tcp_4k_mib_s: %.0f\nprotocol_session_4k_ratio: %.2f\n",
                tarvex::bench::Median(ours), tarvex::bench::Median(raw), tarvex::bench::Median(ratios));
  }
  std::printf("ratio: %.2f\n", lowest);
  return 0;
}

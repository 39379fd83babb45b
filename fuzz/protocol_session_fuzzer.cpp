// A real protocol session, connecting or answering, fed a hostile peer's bytes in fuzzer-chosen pieces over
// an in-memory transport: version negotiation, the hellos, channel routing, authenticator starts and the
// upgrade request all meet the input. However the input goes, the session ends exactly once, reports at most
// one failure, raises nothing after its end, and refuses sends afterwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "foundation/common/byte_stream.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/protocol_session.h"
#include "netclient/protocol/secondary_channel_handler.h"
#include "netclient/testing/recording_tap.h"
#include "transport/common/transport.h"

namespace {

using tarvex::netclient::Guid;
using tarvex::netclient::ProtocolSession;

// The abort works in builds that define NDEBUG too, where assert would vanish, and the fuzzer
// records it as a crash together with the input.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Serves the peer's bytes in the given pieces, then the end of the stream; keeps nothing that is written.
class ScriptedStream : public tarvex::foundation::ByteStream {
 public:
  // Pieces must not be empty: ReadAsync would return 0 for one, which a reader takes for the end
  // of the stream.
  explicit ScriptedStream(std::vector<std::vector<uint8_t>> pieces) : pieces_(std::move(pieces)) {}
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer,
                                    tarvex::foundation::CancellationToken) override {
    std::lock_guard lock(mutex_);
    // Once the last piece is used up, next_ stays at the end, so each later read reports the end
    // again.
    if (next_ >= pieces_.size()) co_return 0;
    auto& piece = pieces_[next_];
    // A read never crosses into the next piece, so the chosen cuts reach the session as they are.
    // A piece longer than the buffer is spread over several reads: 10 bytes into a 4-byte buffer
    // give 4, 4 and 2, with offset_ going 4, 8 and back to 0.
    const size_t n = std::min(buffer.size(), piece.size() - offset_);
    std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(offset_), n, buffer.begin());
    offset_ += n;
    if (offset_ == piece.size()) {
      ++next_;
      offset_ = 0;
    }
    co_return n;
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer>) override { co_return; }
  void Write(std::span<const asio::const_buffer>) override {}

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pieces_;
  size_t next_ = 0;
  size_t offset_ = 0;
};

// Connecting succeeds at once and both roles read the same scripted stream. Close and Dispose
// leave that stream alone, and IsConnected stays true, so the session can't learn from this
// transport's state that the peer is gone; it sees that in a read of 0 bytes.
class ScriptedTransport : public tarvex::transport::Transport {
 public:
  explicit ScriptedTransport(std::shared_ptr<ScriptedStream> stream) : stream_(std::move(stream)) {}
  tarvex::transport::TransportKind Kind() const override { return tarvex::transport::transport_kind::kTcp; }
  asio::awaitable<tarvex::transport::ConnectionInfo> ConnectAsync(
      tarvex::transport::TransportKind, std::string, int32_t, tarvex::transport::ConnectOptions) override {
    co_return tarvex::transport::ConnectionInfo{};
  }
  // Each call hands out the same object, so the read position carries on and no peer byte is
  // served twice.
  std::shared_ptr<tarvex::foundation::ByteStream> Stream() override { return stream_; }
  bool IsConnected() override { return true; }
  void ApplyFlag(bool) override {}
  bool TransportFlag() const override { return false; }
  bool AutoFlush() const override { return false; }
  void SetAutoFlush(bool) override {}
  void Close(bool) override {}
  bool Query() const override { return false; }
  int32_t Mode() const override { return 0; }
  void SetPaused(bool) override {}
  std::any NegotiationInput() override { return {}; }
  void InstallValue(int32_t) override {}
  std::optional<std::string> Description() override { return std::nullopt; }
  void Dispose() noexcept override {}

 private:
  std::shared_ptr<ScriptedStream> stream_;
};

// Accepts whatever is routed to channel 4 and drops it, so outcomes depend on the session's own
// handling of the input.
class QuietChannel : public tarvex::netclient::PrimaryChannelHandler {
 public:
  uint8_t ChannelId() const override { return 4; }
  std::string_view TypeName() const override { return "QuietChannel"; }
  void SetHost(tarvex::netclient::RecordSender&) override {}
  void CreateIncoming() override {}
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t>) override { co_return; }
  void OpenChannel(const tarvex::netclient::Msg03Record&) override {}
  void LogRecordValue(const tarvex::netclient::MsgValue16Record&) override {}
  void SelectChannel(const tarvex::netclient::LeadRecord&) override {}
  void DataEnded(const tarvex::netclient::LeadRecord&) override {}
};

class QuietAuthenticator : public tarvex::netclient::SecondaryChannelHandler {
 public:
  uint8_t ChannelId() const override { return 16; }
  std::string_view TypeName() const override { return "QuietAuthenticator"; }
  // The announced number must match ChannelId().
  void Start(tarvex::netclient::RecordSender& sender, int32_t) override { sender.AnnounceChannel(16); }
  // A fresh stream per call, so each opening yields the three bytes and then the end.
  std::shared_ptr<tarvex::foundation::ByteStream> OpenOutgoing() override {
    return std::make_shared<ScriptedStream>(std::vector<std::vector<uint8_t>>{{1, 2, 3}});
  }
  void CloseOutgoing() override {}
  void ReceiveSecurityRecord(const tarvex::netclient::MsgRecord&) override {}
};

// Fills the value with consecutive bytes from the seed, 0x10, 0x11, 0x12 and so on, which keeps
// runs repeatable and the two values used below distinct.
Guid MakeGuid(uint8_t seed) {
  Guid guid{};
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(seed + i);
  return guid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two control bytes are required. An input of exactly two is still run: the peer then sends
  // nothing and the first read is already the end.
  if (size < 2) return 0;
  // Byte 0: the role (bit 0) and whether a tap is attached (bit 1); byte 1 seeds the cuts.
  const bool connecting = (data[0] & 1) == 0;
  const bool tapped = (data[0] & 2) != 0;
  // Unsigned arithmetic wraps here. The added 1 matters for a zero byte: the xor and shift steps
  // can never leave a state of zero.
  uint32_t state = data[1] * 2654435761u + 1;
  const std::span<const uint8_t> peer(data + 2, size - 2);
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < peer.size();) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The length is at least 1, so the loop advances and no piece is empty. With a seed byte of 0
    // the state goes from 1 to 270369, whose remainder by 64 is 33, so the first piece has 34
    // bytes, or fewer if the input is shorter.
    const size_t length = std::min<size_t>(1 + state % 64, peer.size() - at);
    pieces.emplace_back(peer.begin() + static_cast<std::ptrdiff_t>(at),
                        peer.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }

  auto session = std::make_shared<ProtocolSession>(connecting ? 0 : 1, MakeGuid(0x10));
  session->SetPrimaryName("fuzzed end");
  session->SetConnectionId(MakeGuid(0x30));
  session->SetRequestText("version text");
  session->RegisterPrimaryHandler(std::make_shared<QuietChannel>());
  session->RegisterSecondaryHandler(std::make_shared<QuietAuthenticator>());
  tarvex::netclient::test::RecordingTap tap;
  if (tapped) session->AttachStream(&tap);
  // Atomic, because the handlers may run on another thread while this one waits for the task.
  std::atomic<int> failures{0}, ends{0}, afterEnd{0};
  // Both subscriptions are made before the session starts, so an early failure or end is counted
  // too.
  session->Event05.Subscribe([&](ProtocolSession&, const tarvex::netclient::ReferenceRecord1&) {
    ++failures;
    // A failure raised before the end finds ends at 0 and is allowed; one raised after it counts
    // as late.
    if (ends > 0) ++afterEnd;
  });
  session->Event08.Subscribe([&](ProtocolSession&, const tarvex::netclient::Int32Record3&) { ++ends; });

  auto transport = std::make_shared<ScriptedTransport>(std::make_shared<ScriptedStream>(std::move(pieces)));
  // The host and port only fill the signature, as ScriptedTransport ignores them.
  auto task = connecting
                  ? session->Connect(transport, tarvex::transport::transport_kind::kTcp, "127.0.0.1", 1)
                  : session->Attach(transport);
  // The time limit turns a hang into an abort. The counters are checked only after this wait, when
  // the run has finished.
  Check(task.Wait(std::chrono::seconds(30)));
  Check(ends == 1);
  Check(failures <= 1);
  Check(afterEnd == 0);
  Check(session->Closed());
  Check(!session->SendValue16(1));
  // Without a tap attached, copied stays empty and this holds trivially.
  Check(tap.copied.size() <= peer.size());
  return 0;
}

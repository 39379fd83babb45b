// Plays the far side of channel 16's conversation against a real StreamChannel: the channel is started and
// opened as a protocol session would, its outgoing side is drained, and the input's messages arrive as the
// peer's data (zlib-compressed with full flushes when the channel is opened in mode 2, as a peer sends them).
// Byte 0: bit 0 the accepting end, bit 1 the alternate login, bit 2 mode 2 (else plain), bit 3 the options
// report a verified stream, bit 4 a key-exchange secret is set; the rest are the peer's bytes, handed over in
// runs of at most 240 bytes. The opening, hellos 601 and 701, the challenge, the key offer, proof and reply,
// a peer's error and the refusal of an announced acceptance all meet the input. Invariants: the conversation
// ends (the channel closes) once the peer's data ends; at most one outcome is reported; nothing crashes.
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/platform/ios_platform_info.h"
#include "foundation/testing/run_blocking.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/protocol/stream_channel.h"

namespace {

using namespace tarvex;
using namespace tarvex::netclient;
using namespace std::chrono_literals;

void Check(bool condition) {
  if (!condition) std::abort();
}

class NullSender final : public RecordSender {
 public:
  bool AnnounceChannel(uint8_t) override { return true; }
  bool OpenChannel(uint8_t, uint16_t, int32_t) override { return true; }
  bool StopChannel(uint8_t, int32_t) override { return true; }
  bool ChannelFinished(uint8_t) override { return true; }
  bool EndChannel(uint8_t) override { return true; }
  bool SendRoleName(std::string_view) override { return true; }
  bool SendGreeting(uint16_t, std::string_view) override { return true; }
  bool SendValue16(uint16_t) override { return true; }
  bool SendValue16B(uint16_t) override { return true; }
  bool SendFlag(int32_t) override { return true; }
  bool SendFlagB(int32_t) override { return true; }
  bool SendValue32(uint32_t) override { return true; }
  bool SendValue32B(uint32_t) override { return true; }
  bool SendChannelText(uint8_t, uint32_t, uint16_t, std::string_view) override { return true; }
  bool SendIdText(std::string_view, const Guid&) override { return true; }
  bool SendValueList(uint16_t, uint16_t, std::span<const uint16_t>) override { return true; }
  bool SendFigures(uint8_t, bool, const std::array<uint32_t, 6>&) override { return true; }
  bool SendChannelId(uint8_t, const Guid&) override { return true; }
  bool SendValueText(std::string_view) override { return true; }
  asio::awaitable<bool> SendDataAsync(uint8_t, std::span<const uint8_t>) override { co_return true; }
};

class FuzzOptions final : public ConnectionOptions {
 public:
  FuzzOptions(bool verified, bool secret) : verified_(verified), secret_(secret) {}
  bool OptionB() const override { return true; }
  bool OptionC() const override { return false; }
  void Confirm() override {}
  std::string KeyExchangeSecret(bool) const override { return secret_ ? "Gq9vYd1rT0pXk2wLm7ZbEa" : ""; }
  bool StreamVerified() const override { return verified_; }

 private:
  bool verified_;
  bool secret_;
};

// Writes go into the channel as the session's received data, in runs of chunk bodies of at most 240 bytes.
class IntoChannel final : public foundation::ByteStream {
 public:
  explicit IntoChannel(std::shared_ptr<StreamChannel> channel) : channel_(std::move(channel)) {}
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t>, foundation::CancellationToken) override { co_return 0; }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    for (const auto& b : buffers) {
      const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(b.data()), b.size());
      std::vector<std::span<const uint8_t>> parts;
      for (size_t at = 0; at < bytes.size(); at += 240) {
        parts.push_back(bytes.subspan(at, std::min<size_t>(240, bytes.size() - at)));
      }
      co_await channel_->WriteIncomingPartsAsync(parts);
    }
  }
  void Write(std::span<const asio::const_buffer>) override { throw std::logic_error("not used"); }

 private:
  std::shared_ptr<StreamChannel> channel_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    // OpenSSL set up on this thread: state it first makes on a task-pool thread would outlive the leak check.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    foundation::IosPlatformInfo::Install();
    return true;
  }();
  (void)installed;
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const bool compressed = (flags & 4) != 0;
  const std::vector<uint8_t> peer(data + 1, data + size);

  auto options = std::make_shared<FuzzOptions>((flags & 8) != 0, (flags & 16) != 0);
  auto channel = std::make_shared<StreamChannel>(flags & 1, (flags >> 1) & 1, options,
                                                 std::make_shared<SecurityChannelHandler>(), 7, "local");
  channel->SetUserName("Domain\\User");
  channel->SetPassword("Password");
  std::atomic<int> closed{0}, outcomes{0};
  channel->Event01.Subscribe([&](StreamChannel&) { ++closed; });
  channel->Event03.Subscribe([&](StreamChannel&) { ++outcomes; });
  channel->Event04.Subscribe([&](StreamChannel&, const ChannelFailureEventArgs&) { ++outcomes; });

  NullSender sender;
  channel->SetHost(sender);
  channel->CreateIncoming();
  channel->Start(sender, 11);
  auto outgoing = channel->OpenOutgoing();
  // The host's messages go nowhere, but they must be taken for its sends to go on.
  auto drain = foundation::SpawnShared(foundation::TaskPool::Executor(), [outgoing]() -> asio::awaitable<void> {
    std::array<uint8_t, 4096> buffer;
    while (co_await outgoing->ReadAsync(buffer, {}) > 0) {
    }
  });
  channel->OpenChannel(Msg03Record(16, compressed ? 2 : 0, 9));
  foundation::RunBlocking(foundation::TaskPool::Executor(), [&]() -> asio::awaitable<int> {
    auto into = std::make_shared<IntoChannel>(channel);
    if (compressed) {
      ZlibCompressingStream zipped(into, ZlibCompressingStream::FlushMode::kFull);
      co_await zipped.WriteBytesAsync(peer);
    } else {
      co_await into->WriteBytesAsync(peer);
    }
    co_return 0;
  }());
  // A reader that failed closes the channel by itself; give it a moment before the peer's end record, whose
  // close would otherwise wait out the drain limit for a ring that nobody reads any more.
  for (int i = 0; i < 100 && closed == 0; ++i) std::this_thread::sleep_for(1ms);
  channel->DataEnded(LeadRecord(0xFD, 16));
  Check(channel->Close().Wait(60s));
  channel->CloseOutgoing();
  Check(drain.Wait(60s));
  Check(closed >= 1);
  Check(outcomes <= 1);
  return 0;
}

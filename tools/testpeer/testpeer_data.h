#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/common/shared_task.h"
#include "netclient/common/blocking_byte_ring.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/protocol_session.h"

namespace tarvex::tools {

// The permission value the peer sends the host (a typed 0x40 record, the value in its 32-bit field) right
// after it answered the host's role: both clipboard directions, capture on request (0x40) and publish (0x80).
inline constexpr uint32_t kPermissionValue = 0xC0;

// FNV-1a, 64 bits: the digest the peer prints for what it received, so a caller can compare without the data.
class Fnv1a64 {
 public:
  void Add(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) value_ = (value_ ^ b) * 0x100000001B3ull;
  }
  uint64_t Value() const { return value_; }

 private:
  uint64_t value_ = 0xCBF29CE484222325ull;
};

// The peer's end of one session data channel: once the host opens the channel for compressed data (mode 2),
// it reads and decompresses what the host sends, reports the bytes so far and their digest (after the first
// read, at each whole MiB and at the end), and answers the opening once with the greeting on the channel the host receives on.
class PeerDataChannel final : public netclient::PrimaryChannelHandler,
                              public std::enable_shared_from_this<PeerDataChannel> {
 public:
  struct Received {
    uint64_t bytes = 0;
    uint64_t digest = 0;
    // The reading is over: the stream ended, failed or the session ended.
    bool ended = false;
    // It ended at the channel's end record, after the whole stream: only then are bytes and digest final.
    bool complete = false;
  };
  using Report = std::function<void(uint8_t channel, const Received& received)>;
  // Sends the greeting toward the host; given the channel the host opened.
  using Greet = std::function<void(uint8_t channel)>;

  // Ends the channel's selection on the peer's side alone.
  using Release = std::function<void(uint8_t channel)>;
  // Takes the ring of what the host sends once it opened the channel for compressed data (its first opening).
  using Take = std::function<void(uint8_t channel, std::shared_ptr<netclient::BlockingByteRing> ring)>;

  PeerDataChannel(uint8_t channel, Report report, Greet greet, Release release = {})
      : channel_(channel), report_(std::move(report)), greet_(std::move(greet)), release_(std::move(release)) {}
  // The channel of a message session: what the host sends goes to take, unread here, and nothing is greeted.
  PeerDataChannel(uint8_t channel, Take take, Release release = {})
      : channel_(channel), take_(std::move(take)), release_(std::move(release)) {}

  // Reads at most `bytes` every `every` (before the channel opens): a slow reader.
  void SetReadPace(size_t bytes, std::chrono::milliseconds every) {
    paceBytes_ = bytes;
    paceEvery_ = every;
  }

  uint8_t ChannelId() const override { return channel_; }
  std::string_view TypeName() const override { return "PeerDataChannel"; }
  void SetHost(netclient::RecordSender&) override {}
  void CreateIncoming() override;
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) override;
  void OpenChannel(const netclient::Msg03Record& record) override;
  // The host's channel parameter names the channel the peer sends on, and the host never ends that channel:
  // released at once, so the host's own channel records that follow find theirs.
  void LogRecordValue(const netclient::MsgValue16Record&) override {
    if (release_) release_(channel_);
  }
  void SelectChannel(const netclient::LeadRecord&) override {}
  void DataEnded(const netclient::LeadRecord&) override {
    endRecord_->store(true);
    CompleteRing();
  }
  void SessionEnded(int32_t) override { CompleteRing(); }

 private:
  void CompleteRing();

  const uint8_t channel_;
  Report report_;
  Greet greet_;
  Take take_;
  Release release_;
  std::mutex mutex_;
  std::shared_ptr<netclient::BlockingByteRing> ring_;
  std::optional<foundation::SharedTask<void>> reader_;
  // Set before the ring completes at the channel's end record, so the reader sees it once the ring ends.
  std::shared_ptr<std::atomic<bool>> endRecord_ = std::make_shared<std::atomic<bool>>(false);
  size_t paceBytes_ = 0;
  std::chrono::milliseconds paceEvery_{0};
};

// The bytes the peer sends after its greeting when asked to: half random from a fixed seed, half repeated, so
// both the compressible and the incompressible path carry data.
std::vector<uint8_t> PeerPattern(size_t count);

// Compresses bytes as one full-flushed block of the session's data streams.
std::vector<uint8_t> CompressForSession(std::span<const uint8_t> bytes);

}  // namespace tarvex::tools

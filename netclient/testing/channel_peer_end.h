#pragma once

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/common/async_lock.h"
#include "foundation/common/byte_stream.h"
#include "foundation/common/shared_task.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "netclient/common/blocking_byte_ring.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/common/zlib_decompressing_stream.h"
#include "netclient/protocol/primary_channel_handler.h"
#include "netclient/protocol/record_sender_handle.h"
#include "netclient/testing/channel_peer.h"
#include "netclient/wire/typed_records.h"
#include "transport/common/transport.h"

// The peer side of channel 16 over a protocol session of ours: a channel handler that runs a
// ChannelPeerScript, and a transport wrapper through which a test writes the one record no RecordSender
// operation sends, the typed 0x04 that starts the other end's channel (the peer's answer to its RequestStop).
namespace tarvex::netclient::test {

// A stream whose writes are serialised by a lock, so that a whole record can be written between two of the
// session's writes.
class InjectingStream : public foundation::ByteStream {
 public:
  explicit InjectingStream(std::shared_ptr<foundation::ByteStream> inner) : inner_(std::move(inner)) {}
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken token) override {
    co_return co_await inner_->ReadAsync(buffer, token);
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    auto releaser = co_await lock_.LockAsync();
    co_await inner_->WriteAsync(buffers);
  }
  void Write(std::span<const asio::const_buffer> buffers) override {
    auto releaser = lock_.Lock();
    inner_->Write(buffers);
  }
  asio::awaitable<void> FlushAsync() override { co_await inner_->FlushAsync(); }
  asio::awaitable<void> InjectAsync(std::vector<uint8_t> bytes) {
    auto releaser = co_await lock_.LockAsync();
    co_await inner_->WriteBytesAsync(bytes);
  }

 private:
  std::shared_ptr<foundation::ByteStream> inner_;
  foundation::AsyncLock lock_;
};

// A transport that hands out an InjectingStream over its inner transport's stream.
class InjectingTransport : public transport::Transport {
 public:
  explicit InjectingTransport(std::shared_ptr<transport::Transport> inner) : inner_(std::move(inner)) {}

  // Writes the typed record that starts the other end's channel-16 authenticator, on a task of its own
  // (safe from the receive loop).
  foundation::SharedTask<void> StartOtherEndAsync(uint16_t version) {
    auto stream = Current();
    return foundation::SpawnShared(foundation::TaskPool::Executor(), [stream, version]() -> asio::awaitable<void> {
      if (!stream) throw std::logic_error("The transport has no stream yet.");
      co_await stream->InjectAsync(Msg04Record(16, version).ToBytes());
    });
  }
  // The same, waited for; never on a task-pool thread.
  bool StartOtherEnd(uint16_t version) {
    auto task = StartOtherEndAsync(version);
    return task.Wait(std::chrono::seconds(10)) && task.IsCompletedSuccessfully();
  }

  transport::TransportKind Kind() const override { return inner_->Kind(); }
  asio::awaitable<transport::ConnectionInfo> ConnectAsync(transport::TransportKind kind, std::string host,
                                                          int32_t port, transport::ConnectOptions options) override {
    co_return co_await inner_->ConnectAsync(kind, std::move(host), port, std::move(options));
  }
  std::shared_ptr<foundation::ByteStream> Stream() override {
    auto inner = inner_->Stream();
    std::lock_guard lock(mutex_);
    if (!stream_ || innerStream_ != inner) {
      innerStream_ = inner;
      stream_ = std::make_shared<InjectingStream>(inner);
    }
    return stream_;
  }
  bool IsConnected() override { return inner_->IsConnected(); }
  void ApplyFlag(bool flag) override { inner_->ApplyFlag(flag); }
  bool TransportFlag() const override { return inner_->TransportFlag(); }
  bool AutoFlush() const override { return inner_->AutoFlush(); }
  void SetAutoFlush(bool value) override { inner_->SetAutoFlush(value); }
  void Close(bool abortive) override { inner_->Close(abortive); }
  bool Query() const override { return inner_->Query(); }
  int32_t Mode() const override { return inner_->Mode(); }
  void SetPaused(bool paused) override { inner_->SetPaused(paused); }
  std::any NegotiationInput() override { return inner_->NegotiationInput(); }
  void InstallValue(int32_t value) override { inner_->InstallValue(value); }
  std::optional<std::string> Description() override { return inner_->Description(); }
  void Dispose() noexcept override { inner_->Dispose(); }

 private:
  std::shared_ptr<InjectingStream> Current() {
    std::lock_guard lock(mutex_);
    return stream_;
  }
  std::shared_ptr<transport::Transport> inner_;
  std::mutex mutex_;
  std::shared_ptr<foundation::ByteStream> innerStream_;
  std::shared_ptr<InjectingStream> stream_;
};

// The peer's channel 16 over its protocol session. Its own side opens when the host asks for it (the
// host's RequestStop reaches LogRecordValue): it announces and opens channel 16 and sends the script's
// opening; the host's messages are read from the host's side of the channel and answered through the
// session's bulk data send. Once the script has finished, its side ends (EndChannel).
class PeerChannel : public PrimaryChannelHandler, public std::enable_shared_from_this<PeerChannel> {
 public:
  explicit PeerChannel(ChannelPeerScript::Options options) : script_(std::move(options)) {}

  // Called when the host asked for the channel: the test writes the start record toward the host first.
  std::function<void()> OnStopRequested;

  uint8_t ChannelId() const override { return 16; }
  std::string_view TypeName() const override { return "PeerChannel"; }
  void SetHost(RecordSender& sender) override { host_.Bind(sender); }
  void CreateIncoming() override {
    std::lock_guard lock(mutex_);
    if (!inbound_) inbound_ = std::make_shared<BlockingByteRing>(1 << 16);
  }
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) override {
    std::shared_ptr<BlockingByteRing> ring;
    {
      std::lock_guard lock(mutex_);
      ring = inbound_;
    }
    if (ring) co_await ring->WriteAsync(data, {});
  }
  void OpenChannel(const Msg03Record& record) override {
    std::shared_ptr<BlockingByteRing> ring;
    {
      std::lock_guard lock(mutex_);
      ring = inbound_;
    }
    reader_ = foundation::SpawnShared(foundation::TaskPool::Executor(), [self = shared_from_this(), ring]() {
      return self->ReadAsync(ring);
    });
  }
  void LogRecordValue(const MsgValue16Record& record) override {
    if (OnStopRequested) OnStopRequested();
    OpenOwnSide();
  }
  void SelectChannel(const LeadRecord&) override {}
  void DataEnded(const LeadRecord&) override { CompleteInbound(); }
  void SessionEnded(int32_t) override {
    host_.Release();
    CompleteInbound();
  }

  // Opens the peer's side toward the host and sends the script's opening.
  void OpenOwnSide() {
    if (opened_.exchange(true)) return;
    host_.AnnounceChannel(16);
    host_.OpenChannel(16, 2, 9);
    Send(script_.Opening());
  }

  ChannelPeerScript& Script() { return script_; }
  std::optional<foundation::SharedTask<void>> Reader() const { return reader_; }

 private:
  void CompleteInbound() {
    std::lock_guard lock(mutex_);
    if (inbound_) inbound_->CompleteWriting();
  }

  // Compresses the frames in order and sends them behind every earlier send.
  void Send(std::vector<std::vector<uint8_t>> frames) {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> bytes;
    for (const auto& frame : frames) {
      const asio::const_buffer buffer(frame.data(), frame.size());
      const auto compressed = compressor_.Compress(std::span<const asio::const_buffer>(&buffer, 1), false);
      bytes.insert(bytes.end(), compressed.begin(), compressed.end());
    }
    if (bytes.empty()) return;
    auto previous = lastSend_;
    lastSend_ = foundation::SpawnShared(
        foundation::TaskPool::Executor(), [self = shared_from_this(), bytes, previous]() -> asio::awaitable<void> {
          if (previous) co_await previous->WaitAsync();
          co_await self->host_.SendDataAsync(16, bytes);
        });
  }

  std::optional<foundation::SharedTask<void>> LastSend() {
    std::lock_guard lock(mutex_);
    return lastSend_;
  }

  asio::awaitable<void> ReadAsync(std::shared_ptr<BlockingByteRing> ring) {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (!ring) co_return;
    ZlibDecompressingStream fromHost(ring);
    for (;;) {
      auto frame = co_await ReadFrameAsync(fromHost);
      if (!frame) break;
      Send(script_.OnMessage(*frame));
      if (script_.Finished()) break;
    }
    // The peer has had its say: its side of the channel ends behind its last message.
    if (auto last = LastSend()) co_await last->WaitAsync();
    host_.EndChannel(16);
  }

  ChannelPeerScript script_;
  RecordSenderHandle host_;
  std::mutex mutex_;
  std::shared_ptr<BlockingByteRing> inbound_;
  ZlibCompressingStream compressor_{std::make_shared<BlockingByteRing>(1), ZlibCompressingStream::FlushMode::kFull};
  std::optional<foundation::SharedTask<void>> lastSend_;  // guarded by mutex_
  std::atomic<bool> opened_{false};
  std::optional<foundation::SharedTask<void>> reader_;
};

}  // namespace tarvex::netclient::test

#include "transport/websocket/web_socket_stream.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <utility>

#include <asio/use_awaitable.hpp>

#include "foundation/common/operation_canceled_exception.h"
#include "transport/websocket/big_endian.h"
#include "transport/websocket/frame_mask.h"
#include "transport/websocket/host_text.h"
#include "transport/websocket/http_head.h"
#include "transport/websocket/web_socket_exception.h"
#include "transport/websocket/web_socket_log.h"

namespace tarvex::transport {

namespace {

namespace category = foundation::log_category;

constexpr uint8_t kOpContinuation = 0x0;
constexpr uint8_t kOpText = 0x1;
constexpr uint8_t kOpBinary = 0x2;
constexpr uint8_t kOpClose = 0x8;
constexpr uint8_t kOpPing = 0x9;
constexpr uint8_t kOpPong = 0xA;
constexpr uint8_t kFin = 0x80;
constexpr uint8_t kMaskBit = 0x80;
constexpr int32_t kMaxControlPayload = 125;
// Read-ahead of the frame reader: one inner read takes in several frames at once (small reads, frame headers
// split across reads and control frames go through it; large reads bypass it). With large reads going
// straight to the caller, 128 KiB measured no better than 32 KiB side by side, so it holds 32 KiB.
constexpr std::size_t kReadAhead = 32768;
// A read of at least this many bytes goes straight into the caller's buffer while the read-ahead is
// empty, as a plain TCP read would.
constexpr std::size_t kDirectReadMin = 2048;
// Frames of one buffered write gather into one inner write up to this many bytes.
constexpr std::size_t kWriteBatch = 65536;
// The most payload one frame of an auto-flushed write carries: the session's largest write (its packed
// data writes), so that each of its writes is one frame.
constexpr std::size_t kMaxWriteFrame = 65536;
constexpr std::uintptr_t kCacheLine = 64;
static_assert(kMaxWriteFrame + WebSocketStream::kHeaderRoom + kCacheLine <=
                  kWriteBatch + WebSocketStream::kBufferCapacity,
              "a whole masked frame fits the outgoing buffer, its payload on a cache-line boundary");

constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr const char* kExpectedStatus = "101";
constexpr const char* kExpectedVersion = "HTTP/1.1";
constexpr const char* kAcceptHeader = "Sec-WebSocket-Accept";
constexpr const char* kRefusalStatusA = "401";
constexpr const char* kRefusalStatusB = "403";
constexpr const char* kWebSocketVersion = "13";
constexpr std::string_view kGatewayCredentialsStatus = "407";
constexpr std::string_view kBadGatewayStatus = "502";
constexpr std::string_view kGatewayTimeoutStatus = "504";

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Base64(std::span<const uint8_t> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Read-ahead over the inner stream: header bytes come from one inner read together with the payload
// that follows, and whatever arrived behind the upgrade response stays here for the frame reader. The frame
// reader fills it itself (Space, then Commit); the upgrade's head parser reads it as a byte stream.
class WebSocketStream::BufferedSource final : public foundation::ByteStream {
 public:
  explicit BufferedSource(foundation::ByteStream& inner)
      : inner_(inner), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kReadAhead)) {}

  std::span<const uint8_t> Buffered() const { return {buffer_.get() + begin_, end_ - begin_}; }

  void Consume(std::size_t n) { begin_ += n; }

  // Takes what is buffered, up to out.size() bytes, without waiting; unmasks on the way when a mask is
  // given (answering the phase for the byte that follows in `phase`).
  std::size_t TakeSome(std::span<uint8_t> out, const std::array<uint8_t, 4>* mask, int32_t& phase) {
    std::size_t n = std::min(out.size(), end_ - begin_);
    const std::span<const uint8_t> from(buffer_.get() + begin_, n);
    if (mask != nullptr) {
      phase = FrameMask::Copy(from, out.data(), *mask, phase);
    } else {
      std::memcpy(out.data(), from.data(), n);
    }
    begin_ += n;
    return n;
  }

  // The free room behind the buffered bytes, after moving them to the front; Commit(n) adds n bytes read
  // into it.
  std::span<uint8_t> Space() {
    const std::size_t held = end_ - begin_;
    if (begin_ > 0) std::memmove(buffer_.get(), buffer_.get() + begin_, held);
    begin_ = 0;
    end_ = held;
    return {buffer_.get() + end_, kReadAhead - end_};
  }
  void Commit(std::size_t n) { end_ += n; }

  // Keeps bytes that were read elsewhere; only while nothing is buffered, and at most kReadAhead bytes.
  void Stash(std::span<const uint8_t> bytes) {
    std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    begin_ = 0;
    end_ = bytes.size();
  }

  asio::awaitable<std::size_t> ReadAsync(std::span<uint8_t> out,
                                         foundation::CancellationToken token) override {
    if (out.empty()) co_return 0;
    if (begin_ == end_) {
      std::size_t n = co_await inner_.ReadAsync(std::span<uint8_t>(buffer_.get(), kReadAhead), token);
      if (n == 0) co_return 0;
      begin_ = 0;
      end_ = n;
    }
    std::size_t n = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buffer_.get() + begin_, n);
    begin_ += n;
    co_return n;
  }

  // Writing goes past the read-ahead to the inner stream.
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    co_await inner_.WriteAsync(buffers);
  }
  void Write(std::span<const asio::const_buffer> buffers) override { inner_.Write(buffers); }

 private:
  foundation::ByteStream& inner_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

WebSocketStream::WebSocketStream(std::string host, int32_t port, int32_t pathKind, bool secure,
                                 bool absoluteTarget, bool tunnelled,
                                 std::shared_ptr<foundation::ByteStream> inner)
    : host_(std::move(host)),
      inner_(std::move(inner)),
      frameBuffer_(kBufferCapacity, kHeaderRoom),
      logger_(foundation::LogSource::For(WebSocketLog(), this)),
      source_(std::make_unique<BufferedSource>(*inner_)),
      port_(port),
      pathKind_(pathKind),
      secure_(secure),
      absoluteTarget_(absoluteTarget),
      tunnelled_(tunnelled) {
  // Sized once, never zero-filled per frame: a batch is sent as soon as it reaches kWriteBatch, so it
  // never holds more than that plus one frame.
  outgoing_ = std::make_unique_for_overwrite<uint8_t[]>(kWriteBatch + kBufferCapacity);
}

WebSocketStream::~WebSocketStream() = default;

std::vector<uint8_t> WebSocketStream::RandomBytes(std::size_t count) {
  std::vector<uint8_t> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the cryptographic random source failed");
  }
  return bytes;
}

void WebSocketStream::SetFaulted(const std::exception& error) {
  {
    std::lock_guard lock(faultMutex_);
    if (faultMessage_.empty())
      faultMessage_ = std::string("the WebSocket stream is faulted: ") + error.what();
  }
  faulted_ = true;
}

std::string WebSocketStream::FaultMessage() const {
  std::lock_guard lock(faultMutex_);
  return faultMessage_;
}

void WebSocketStream::CheckOpen(bool forWrite) const {
  if (!upgraded_) throw WebSocketStateException();
  if (faulted_) throw WebSocketIOException(FaultMessage());
  if (forWrite) {
    if (closeStarted_ || closed_) throw WebSocketStateException();
  }
}

// ---- writing ----

int32_t WebSocketStream::HeaderLength(int32_t n) const {
  int32_t length = n < 126 ? 2 : (n < 65536 ? 4 : 10);
  return isServer_ ? length : length + 4;
}

int32_t WebSocketStream::WriteFrameHeader(FrameBuffer& buffer, const std::array<uint8_t, 4>& mask) {
  const int32_t n = buffer.Count();
  std::span<uint8_t> header = buffer.HeaderSegment(HeaderLength(n));
  return EncodeHeader(header, n, mask);
}

int32_t WebSocketStream::EncodeHeader(std::span<uint8_t> header, int32_t n,
                                      const std::array<uint8_t, 4>& mask) const {
  logger_.Trace(category::kWebSocketFrames, "sending a frame of {0} bytes", n);
  const int32_t h = HeaderLength(n);
  std::fill(header.begin(), header.begin() + h, 0);
  header[0] = kFin | kOpBinary;
  header[1] = isServer_ ? 0 : kMaskBit;
  std::size_t maskAt = 2;
  if (n < 126) {
    header[1] |= static_cast<uint8_t>(n);
  } else if (n < 65536) {
    header[1] |= 126;
    BigEndian::WriteUInt16(header, 2, static_cast<uint16_t>(n));
    maskAt = 4;
  } else {
    header[1] |= 127;
    BigEndian::WriteUInt64(header, 2, static_cast<uint64_t>(n));
    maskAt = 10;
  }
  if (!isServer_) std::copy(mask.begin(), mask.end(), header.begin() + static_cast<std::ptrdiff_t>(maskAt));
  return h;
}

void WebSocketStream::LogWriteFailure(const std::exception& error) const {
  logger_.Error(category::kWebSocketConnection, "WebSocket write failed: {0}", std::string(error.what()));
}

asio::awaitable<void> WebSocketStream::WriteRawAsync(std::span<const uint8_t> bytes) {
  try {
    const asio::const_buffer buffer(bytes.data(), bytes.size());
    co_await inner_->WriteAsync(std::span<const asio::const_buffer>(&buffer, 1));
    co_await inner_->FlushAsync();
  } catch (const std::exception& error) {
    LogWriteFailure(error);
    SetFaulted(error);
    throw;
  }
}

void WebSocketStream::WriteRaw(std::span<const uint8_t> bytes) {
  try {
    inner_->WriteBytes(bytes);
    inner_->Flush();
  } catch (const std::exception& error) {
    LogWriteFailure(error);
    SetFaulted(error);
    throw;
  }
}

std::size_t WebSocketStream::TakeBytes(std::span<const uint8_t> bytes) {
  if (frameBuffer_.Count() == 0 && bytes.size() >= static_cast<std::size_t>(kMaxFramePayload)) {
    QueueDirectFrame(bytes.first(kMaxFramePayload));
    return static_cast<std::size_t>(kMaxFramePayload);
  }
  if (frameBuffer_.FreeAtEnd() == 0) QueueFrame();
  return BufferBytes(bytes);
}

std::size_t WebSocketStream::BufferBytes(std::span<const uint8_t> bytes) {
  std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(frameBuffer_.FreeAtEnd()));
  std::memcpy(frameBuffer_.Writable().data(), bytes.data(), n);
  frameBuffer_.CommitWrite(static_cast<int32_t>(n));
  return n;
}

std::array<uint8_t, 4> WebSocketStream::NextMask() {
  // One call of the random source serves many frames: it costs far more than four bytes' worth.
  if (maskPoolUsed_ + 4 > maskPool_.size()) {
    if (RAND_bytes(maskPool_.data(), static_cast<int>(maskPool_.size())) != 1) {
      throw std::runtime_error("the cryptographic random source failed");
    }
    maskPoolUsed_ = 0;
  }
  std::array<uint8_t, 4> mask;
  std::copy_n(maskPool_.begin() + static_cast<std::ptrdiff_t>(maskPoolUsed_), 4, mask.begin());
  // Spent mask bytes are not kept around.
  std::fill_n(maskPool_.begin() + static_cast<std::ptrdiff_t>(maskPoolUsed_), 4, 0);
  maskPoolUsed_ += 4;
  return mask;
}

std::span<const uint8_t> WebSocketStream::SealFrame() {
  if (frameBuffer_.Count() == 0) return {};
  if (!isServer_) sendMask_ = NextMask();
  const int32_t h = WriteFrameHeader(frameBuffer_, sendMask_);
  if (!isServer_) FrameMask::Apply(frameBuffer_.Unsent(), sendMask_, 0);
  return frameBuffer_.WithHeader(h);
}

void WebSocketStream::QueueDirectFrame(std::span<const uint8_t> payload) {
  // The same frame the buffer would have made, built straight in the batch: one copy less.
  const int32_t n = static_cast<int32_t>(payload.size());
  if (!isServer_) sendMask_ = NextMask();
  const std::size_t at = outgoingSize_;
  const int32_t h = HeaderLength(n);
  EncodeHeader(std::span<uint8_t>(outgoing_.get() + at, static_cast<std::size_t>(h)), n, sendMask_);
  uint8_t* body = outgoing_.get() + at + h;
  outgoingSize_ += static_cast<std::size_t>(h) + payload.size();
  if (isServer_) {
    std::memcpy(body, payload.data(), payload.size());
  } else {
    FrameMask::Copy(payload, body, sendMask_, 0);
  }
}

void WebSocketStream::QueueFrame() {
  std::span<const uint8_t> frame = SealFrame();
  if (frame.empty()) return;
  std::memcpy(outgoing_.get() + outgoingSize_, frame.data(), frame.size());
  outgoingSize_ += frame.size();
  frameBuffer_.Reset();
}

asio::awaitable<void> WebSocketStream::SendQueuedAsync() {
  if (outgoingSize_ == 0) co_return;
  co_await WriteRawAsync(std::span<const uint8_t>(outgoing_.get(), outgoingSize_));
  outgoingSize_ = 0;
}

void WebSocketStream::SendQueued() {
  if (outgoingSize_ == 0) return;
  WriteRaw(std::span<const uint8_t>(outgoing_.get(), outgoingSize_));
  outgoingSize_ = 0;
}

std::span<const asio::const_buffer> WebSocketStream::NextWriteFrame(WriteCursor& cursor) {
  pieces_.clear();
  const std::size_t buffered = static_cast<std::size_t>(frameBuffer_.Count());
  const std::size_t n = std::min(kMaxWriteFrame, buffered + cursor.Left);
  if (n == 0) return {};
  if (!isServer_) sendMask_ = NextMask();
  // The payload starts on a cache-line boundary and the header sits just in front of it: masking stores
  // that straddle cache lines run a third slower.
  const auto base = reinterpret_cast<std::uintptr_t>(outgoing_.get());
  const std::uintptr_t aligned = (base + kHeaderRoom + kCacheLine - 1) & ~(kCacheLine - 1);
  uint8_t* const payload = outgoing_.get() + (aligned - base);
  const int32_t h = HeaderLength(static_cast<int32_t>(n));
  uint8_t* const out = payload - h;
  EncodeHeader(std::span<uint8_t>(out, static_cast<std::size_t>(h)), static_cast<int32_t>(n), sendMask_);
  std::size_t used = static_cast<std::size_t>(h);
  int32_t phase = 0;
  // The server role hands the caller's bytes on where they are; the client role masks them into the
  // outgoing buffer behind the header.
  if (isServer_) pieces_.emplace_back(out, used);
  const auto put = [&](const uint8_t* bytes, std::size_t count) {
    if (isServer_) {
      pieces_.emplace_back(bytes, count);
    } else {
      phase = FrameMask::Copy(std::span<const uint8_t>(bytes, count), out + used, sendMask_, phase);
      used += count;
    }
  };
  std::size_t want = n;
  if (buffered > 0) {
    // What earlier writes left buffered goes first (it always fits one frame). The bytes stay where they
    // are until the next write, which cannot start before this one has ended.
    put(frameBuffer_.Unsent().data(), buffered);
    frameBuffer_.Reset();
    want -= buffered;
  }
  while (want > 0) {
    const asio::const_buffer& from = cursor.Buffers[cursor.Index];
    const std::size_t count = std::min(want, from.size() - cursor.Offset);
    if (count > 0) put(static_cast<const uint8_t*>(from.data()) + cursor.Offset, count);
    cursor.Offset += count;
    cursor.Left -= count;
    want -= count;
    if (cursor.Offset == from.size()) {
      ++cursor.Index;
      cursor.Offset = 0;
    }
  }
  if (!isServer_) pieces_.emplace_back(out, used);
  return pieces_;
}

WebSocketStream::WriteCursor WebSocketStream::CursorOver(std::span<const asio::const_buffer> buffers) {
  WriteCursor cursor{buffers};
  for (const auto& buffer : buffers) cursor.Left += buffer.size();
  return cursor;
}

asio::awaitable<void> WebSocketStream::WriteAsync(std::span<const asio::const_buffer> buffers) {
  CheckOpen(true);
  // Mostly free (one writer at a time): taken at once, without the awaited form's coroutines.
  foundation::AsyncLock::Releaser held = writerLock_.TryLock();
  if (!held) held = co_await writerLock_.LockAsync();
  try {
    // A close may have taken the lock first; nothing may follow its frame.
    CheckOpen(true);
    if (autoFlush_) {
      // One frame per write (per kMaxWriteFrame bytes of it), handed straight to the inner stream.
      WriteCursor cursor = CursorOver(buffers);
      try {
        for (auto frame = NextWriteFrame(cursor); !frame.empty(); frame = NextWriteFrame(cursor)) {
          co_await inner_->WriteAsync(frame);
        }
        co_await inner_->FlushAsync();
      } catch (const std::exception& error) {
        LogWriteFailure(error);
        SetFaulted(error);
        throw;
      }
      co_return;
    }
    for (const auto& buffer : buffers) {
      std::span<const uint8_t> bytes(static_cast<const uint8_t*>(buffer.data()), buffer.size());
      while (!bytes.empty()) {
        bytes = bytes.subspan(TakeBytes(bytes));
        if (outgoingSize_ >= kWriteBatch) co_await SendQueuedAsync();
      }
    }
    if (frameBuffer_.FreeAtEnd() == 0) QueueFrame();
    co_await SendQueuedAsync();
  } catch (const std::exception& error) {
    LogWriteFailure(error);
    throw;
  }
}

void WebSocketStream::Write(std::span<const asio::const_buffer> buffers) {
  CheckOpen(true);
  auto held = writerLock_.Lock();
  try {
    CheckOpen(true);
    if (autoFlush_) {
      WriteCursor cursor = CursorOver(buffers);
      try {
        for (auto frame = NextWriteFrame(cursor); !frame.empty(); frame = NextWriteFrame(cursor)) {
          inner_->Write(frame);
        }
        inner_->Flush();
      } catch (const std::exception& error) {
        LogWriteFailure(error);
        SetFaulted(error);
        throw;
      }
      return;
    }
    for (const auto& buffer : buffers) {
      std::span<const uint8_t> bytes(static_cast<const uint8_t*>(buffer.data()), buffer.size());
      while (!bytes.empty()) {
        bytes = bytes.subspan(TakeBytes(bytes));
        if (outgoingSize_ >= kWriteBatch) SendQueued();
      }
    }
    if (frameBuffer_.FreeAtEnd() == 0) QueueFrame();
    SendQueued();
  } catch (const std::exception& error) {
    LogWriteFailure(error);
    throw;
  }
}

asio::awaitable<void> WebSocketStream::FlushAsync() {
  CheckOpen(true);
  auto held = co_await writerLock_.LockAsync();
  try {
    CheckOpen(true);
    QueueFrame();
    co_await SendQueuedAsync();
  } catch (const std::exception& error) {
    LogWriteFailure(error);
    throw;
  }
}

void WebSocketStream::Flush() {
  CheckOpen(true);
  auto held = writerLock_.Lock();
  try {
    CheckOpen(true);
    QueueFrame();
    SendQueued();
  } catch (const std::exception& error) {
    LogWriteFailure(error);
    throw;
  }
}

asio::awaitable<void> WebSocketStream::SendPong(std::span<const uint8_t> payload) {
  auto held = co_await writerLock_.LockAsync();
  // A close frame may have gone out while we waited; nothing may follow it.
  if (closeStarted_ || faulted_) co_return;
  std::array<uint8_t, 2 + 4 + kMaxControlPayload> frame{};
  frame[0] = kFin | kOpPong;
  frame[1] = static_cast<uint8_t>(payload.size()) | (isServer_ ? 0 : kMaskBit);
  std::size_t at = 2;
  std::array<uint8_t, 4> mask{};
  if (!isServer_) {
    mask = NextMask();
    std::copy(mask.begin(), mask.end(), frame.begin() + 2);
    at = 6;
  }
  std::copy(payload.begin(), payload.end(), frame.begin() + static_cast<std::ptrdiff_t>(at));
  if (!isServer_) FrameMask::Apply(std::span<uint8_t>(frame.data() + at, payload.size()), mask, 0);
  logger_.Trace(category::kWebSocketFrames, "answering a ping with {0} bytes",
                static_cast<int32_t>(payload.size()));
  co_await WriteRawAsync(std::span<const uint8_t>(frame.data(), at + payload.size()));
}

bool WebSocketStream::BeginClose() {
  logger_.Trace(category::kWebSocketConnection, "closing the WebSocket stream");
  if (closeStarted_.exchange(true)) return false;
  if (closed_) return false;
  if (!upgraded_ || faulted_) {
    closed_ = true;
    return false;
  }
  return true;
}

std::span<const uint8_t> WebSocketStream::CloseFrame() {
  logger_.Info("sending the WebSocket close frame");
  closeFrame_ = {kFin | kOpClose, 0, 0, 0, 0, 0};
  if (isServer_) return std::span<const uint8_t>(closeFrame_.data(), 2);
  // An empty payload needs no xor, but a client's frame must still carry a mask (RFC 6455 5.3).
  const std::array<uint8_t, 4> mask = NextMask();
  closeFrame_[1] = kMaskBit;
  std::copy(mask.begin(), mask.end(), closeFrame_.begin() + 2);
  return std::span<const uint8_t>(closeFrame_.data(), 6);
}

asio::awaitable<void> WebSocketStream::CloseAsync() {
  if (!BeginClose()) co_return;
  auto held = co_await writerLock_.LockAsync();
  try {
    // What the caller wrote must reach the peer before the close frame ends the data.
    if (!faulted_) {
      QueueFrame();
      co_await SendQueuedAsync();
    }
    co_await WriteRawAsync(CloseFrame());
  } catch (const std::exception&) {
    closed_ = true;
    throw;
  }
  closed_ = true;
}

void WebSocketStream::Close() {
  if (!BeginClose()) return;
  auto held = writerLock_.Lock();
  try {
    if (!faulted_) {
      QueueFrame();
      SendQueued();
    }
    WriteRaw(CloseFrame());
  } catch (const std::exception&) {
    closed_ = true;
    throw;
  }
  closed_ = true;
}

// ---- reading ----

std::optional<WebSocketStream::FrameHead> WebSocketStream::PeekHead(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  FrameHead head;
  head.Opcode = bytes[0] & 0x0F;
  head.Masked = (bytes[1] & kMaskBit) != 0;
  const int32_t code = bytes[1] & 0x7F;
  const std::size_t maskAt = code == 126 ? 4 : (code == 127 ? 10 : 2);
  head.Size = maskAt + (head.Masked ? 4 : 0);
  if (bytes.size() < head.Size) return std::nullopt;
  if (code == 126) {
    head.Length = BigEndian::ReadUInt16(bytes, 2);
  } else if (code == 127) {
    const int32_t hi = BigEndian::ReadInt32(bytes, 2);
    const int32_t lo = BigEndian::ReadInt32(bytes, 6);
    head.TooLong = hi != 0 || lo < 0;
    head.Length = head.TooLong ? 0 : lo;
  } else {
    head.Length = code;
  }
  if (head.Masked) std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(maskAt), 4, head.Mask.begin());
  return head;
}

bool WebSocketStream::IsPlainData(const FrameHead& head) const {
  return (head.Opcode == kOpBinary || head.Opcode == kOpContinuation) && !head.TooLong &&
         (head.Length == 0 || head.Masked == isServer_);
}

void WebSocketStream::CheckOpcode(uint8_t opcode) const {
  if (opcode == kOpText) {
    logger_.Error(category::kWebSocketConnection, "text frames are not accepted");
    throw WebSocketException("a WebSocket text frame was received", foundation::CauseCode::kWebSocketProtocolError);
  }
  if (opcode != kOpContinuation && opcode != kOpBinary && opcode != kOpClose && opcode != kOpPing &&
      opcode != kOpPong) {
    logger_.Error(category::kWebSocketConnection, "reserved WebSocket opcode {0}", opcode);
    throw WebSocketException("a WebSocket frame with a reserved opcode was received",
                             foundation::CauseCode::kWebSocketProtocolError);
  }
}

void WebSocketStream::CheckHead(const FrameHead& head) const {
  if (head.TooLong) {
    throw WebSocketException("a WebSocket frame is longer than 2^31-1 bytes",
                             foundation::CauseCode::kWebSocketProtocolError);
  }
  if (head.Opcode >= kOpClose) {
    // RFC 6455 5.5: control frames carry at most 125 bytes; a larger one cannot be answered in kind.
    if (head.Length > kMaxControlPayload) {
      throw WebSocketException("a WebSocket control frame is longer than 125 bytes",
                               foundation::CauseCode::kWebSocketProtocolError);
    }
    return;
  }
  if (head.Length > 0 && head.Masked && !isServer_) {
    throw WebSocketException("the WebSocket server sent a masked frame", foundation::CauseCode::kWebSocketProtocolError);
  }
  if (head.Length > 0 && !head.Masked && isServer_) {
    throw WebSocketException("the WebSocket client sent an unmasked frame",
                             foundation::CauseCode::kWebSocketProtocolError);
  }
}

void WebSocketStream::StartDataFrame(const FrameHead& head) {
  logger_.Trace(category::kWebSocketFrames, "data frame, opcode {0}, {1} payload bytes", head.Opcode, head.Length);
  remaining_ = static_cast<int32_t>(head.Length);
  receiveMask_ = head.Mask;
  maskPhase_ = 0;
}

WebSocketStream::FrameStep WebSocketStream::ReadFrame() {
  const std::span<const uint8_t> buffered = source_->Buffered();
  if (buffered.size() >= 2) CheckOpcode(buffered[0] & 0x0F);
  const std::optional<FrameHead> head = PeekHead(buffered);
  if (!head) return FrameStep::kMore;
  logger_.Trace(category::kWebSocketFrames, "frame header {0:X2} {1:X2}", buffered[0], buffered[1]);
  CheckHead(*head);
  if (head->Opcode < kOpClose) {
    source_->Consume(head->Size);
    StartDataFrame(*head);
    return FrameStep::kData;
  }
  // A control frame is taken only once it has arrived whole, so a cancelled or failed read never leaves
  // half of one behind.
  const std::size_t length = static_cast<std::size_t>(head->Length);
  if (buffered.size() - head->Size < length) return FrameStep::kMore;
  source_->Consume(head->Size);
  int32_t phase = 0;
  controlLength_ = source_->TakeSome(std::span<uint8_t>(controlPayload_.data(), length),
                                     head->Masked ? &head->Mask : nullptr, phase);
  const std::span<const uint8_t> body(controlPayload_.data(), controlLength_);
  switch (head->Opcode) {
    case kOpPing:
      logger_.Trace(category::kWebSocketFrames, "ping frame");
      return FrameStep::kPing;
    case kOpClose:
      logger_.Info("the WebSocket peer sent a close frame");
      KeepCloseStatus(body);
      return FrameStep::kClose;
    default:
      logger_.Trace(category::kWebSocketFrames, "pong frame");
      return FrameStep::kControl;
  }
}

void WebSocketStream::KeepCloseStatus(std::span<const uint8_t> body) {
  if (body.size() == 1) {
    // RFC 6455 5.5.1: a close body holds a two-byte status code or nothing.
    throw WebSocketException("a WebSocket close frame has a one-byte body",
                             foundation::CauseCode::kWebSocketProtocolError);
  }
  {
    std::lock_guard lock(faultMutex_);
    if (body.size() >= 2) {
      closeStatus_ = static_cast<uint16_t>((body[0] << 8) | body[1]);
      closeReason_.assign(reinterpret_cast<const char*>(body.data() + 2), body.size() - 2);
    }
  }
  closeReceived_ = true;
}

std::optional<uint16_t> WebSocketStream::CloseStatus() const {
  std::lock_guard lock(faultMutex_);
  return closeStatus_;
}

std::string WebSocketStream::CloseReason() const {
  std::lock_guard lock(faultMutex_);
  return closeReason_;
}

std::size_t WebSocketStream::StripHeadersInPlace(std::span<uint8_t> buffer, std::size_t count) {
  std::size_t at = 0;
  std::size_t out = 0;
  for (;;) {
    if (remaining_ > 0) {
      const std::size_t take = std::min(static_cast<std::size_t>(remaining_), count - at);
      if (take == 0) break;
      const std::span<const uint8_t> from(buffer.data() + at, take);
      uint8_t* to = buffer.data() + out;
      // Payload only ever moves towards the front, so the copy may overlap its source.
      if (isServer_) {
        maskPhase_ = FrameMask::Copy(from, to, receiveMask_, maskPhase_);
      } else if (to != from.data()) {
        std::memmove(to, from.data(), take);
      }
      at += take;
      out += take;
      remaining_ -= static_cast<int32_t>(take);
      continue;
    }
    if (at == count) break;
    const std::optional<FrameHead> head = PeekHead(buffer.subspan(at, count - at));
    if (!head || !IsPlainData(*head)) break;
    at += head->Size;
    StartDataFrame(*head);
  }
  // A partial header, a control frame or a frame to refuse: left for the frame reader.
  if (at < count) source_->Stash(buffer.subspan(at, count - at));
  return out;
}

std::size_t WebSocketStream::DirectReadSize(std::size_t capacity) const {
  const std::size_t remaining = static_cast<std::size_t>(remaining_);
  // Past the current frame's end a read may bring headers and payload of later frames; what cannot be
  // taken then must fit the read-ahead.
  return remaining >= capacity ? capacity : std::min(capacity, remaining + kReadAhead);
}

void WebSocketStream::NoteReadFailure(const std::exception& error) {
  if (!closeStarted_) {
    logger_.Error(category::kWebSocketConnection, "WebSocket read failed: {0}", std::string(error.what()));
  }
  SetFaulted(error);
}

asio::awaitable<std::size_t> WebSocketStream::ReadAsync(std::span<uint8_t> buffer,
                                                        foundation::CancellationToken token) {
  CheckOpen(false);
  if (buffer.empty() || closeReceived_) co_return 0;
  std::size_t total = 0;
  try {
    // Once some payload is in hand, go on only with what has already arrived: frames whose header is
    // buffered and that cannot fail, so that no byte taken is ever lost to a later error. Every await
    // below happens with nothing in hand and with no frame half taken, so a cancelled or failed read
    // loses nothing.
    for (;;) {
      if (remaining_ == 0) {
        if (total > 0) {
          const std::optional<FrameHead> head = PeekHead(source_->Buffered());
          if (!head || !IsPlainData(*head)) break;
          source_->Consume(head->Size);
          StartDataFrame(*head);
          continue;
        }
        const FrameStep step = ReadFrame();
        if (step == FrameStep::kClose) break;  // the peer's close ends the byte stream cleanly
        if (step == FrameStep::kPing) {
          if (!closeStarted_ && !faulted_) {
            co_await SendPong(std::span<const uint8_t>(controlPayload_.data(), controlLength_));
          }
          continue;
        }
        if (step != FrameStep::kMore) continue;
      } else {
        if (total > 0 && source_->Buffered().empty()) break;
        std::span<uint8_t> part = buffer.subspan(
            total, std::min<std::size_t>(static_cast<std::size_t>(remaining_), buffer.size() - total));
        // Unmasking is fused into the copy out of the read-ahead.
        const std::size_t n = source_->TakeSome(part, isServer_ ? &receiveMask_ : nullptr, maskPhase_);
        if (n > 0) {
          remaining_ -= static_cast<int32_t>(n);
          total += n;
          if (total == buffer.size()) break;
          continue;
        }
      }
      // Nothing in hand and more bytes needed: a large read goes straight into the caller's buffer (the
      // headers that come with it are taken out in place), a small one through the read-ahead.
      const bool direct = source_->Buffered().empty() && buffer.size() >= kDirectReadMin;
      std::size_t n = 0;
      if (!endOfStream_) {
        const std::span<uint8_t> target = direct ? buffer.first(DirectReadSize(buffer.size())) : source_->Space();
        try {
          n = co_await inner_->ReadAsync(target, token);
        } catch (const foundation::OperationCanceledException&) {
          throw;
        } catch (const std::exception& error) {
          NoteReadFailure(error);
          throw;
        }
      }
      if (n == 0) {
        endOfStream_ = true;
        if (remaining_ > 0) break;  // the inner stream ended inside a payload
        throw WebSocketIOException(source_->Buffered().empty()
                                       ? "the connection ended while reading a WebSocket frame header"
                                       : "the connection ended inside a WebSocket frame");
      }
      if (!direct) {
        source_->Commit(n);
        continue;
      }
      total = StripHeadersInPlace(buffer, n);
      if (total > 0) break;
    }
    co_return total;
  } catch (const WebSocketClosedException&) {
    throw;
  } catch (const foundation::OperationCanceledException&) {
    throw;
  } catch (const std::exception& error) {
    logger_.Trace(category::kWebSocketConnection, "WebSocket read ended: {0}", std::string(error.what()));
    if (closeStarted_) throw WebSocketClosedException();
    throw;
  }
}

// ---- handshake ----

std::string WebSocketStream::HostHeaderValue() const {
  if (port_ == 0) throw WebSocketIOException("the WebSocket server port is 0");
  RequireSafeHostText(host_);
  // An IPv6 literal must be bracketed so that its colons are not read as the port separator.
  std::string host = host_.find(':') != std::string::npos && host_.front() != '[' ? "[" + host_ + "]" : host_;
  if ((port_ == 443 && secure_) || (port_ == 80 && !secure_)) return host;
  return host + ":" + std::to_string(port_);
}

std::string WebSocketStream::RequestPath() const {
  switch (pathKind_) {
    case 0:
      return "/";
    case 1:
      return "/ws";
    default:
      return "/websocket";
  }
}

std::string WebSocketStream::RequestTarget() const {
  return std::string(secure_ ? "https://" : "http://") + HostHeaderValue() + RequestPath();
}

std::string WebSocketStream::BuildUpgradeRequest(const std::string& key) const {
  const std::string target = absoluteTarget_ && !tunnelled_ ? RequestTarget() : RequestPath();
  return "GET " + target +
         " HTTP/1.1\r\n"
         "Host: " +
         HostHeaderValue() +
         "\r\n"
         "Upgrade: websocket\r\n"
         "Connection: Upgrade\r\n"
         "Sec-WebSocket-Key: " +
         key +
         "\r\n"
         "Sec-WebSocket-Version: " +
         kWebSocketVersion + "\r\n\r\n";
}

std::string WebSocketStream::HeaderValue(std::string_view name, const HttpHeaderMap& map) {
  const HttpHeaderValues* values = map.Find(name);
  return values == nullptr || values->empty() ? std::string() : values->front();
}

std::string WebSocketStream::AcceptValue(const std::string& key) {
  const std::string text = key + kAcceptGuid;
  std::array<uint8_t, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return Base64(digest);
}

std::string WebSocketStream::NewKey() {
  return Base64(RandomBytes(16));
}

std::string WebSocketStream::CheckUpgradeResponse(const HttpResponseHead& response) const {
  logger_.Trace(category::kWebSocketConnection, "checking the upgrade response");
  if (EqualsIgnoreCase(response.Status, kExpectedStatus)) {
    if (!EqualsIgnoreCase(response.Version, kExpectedVersion)) {
      throw WebSocketException("the upgrade response has an unexpected HTTP version",
                               foundation::CauseCode::kWebSocketProtocolError);
    }
    std::string accept = HeaderValue(kAcceptHeader, response.Headers);
    if (accept.empty()) {
      throw WebSocketException("the upgrade response has no accept value",
                               foundation::CauseCode::kWebSocketProtocolError);
    }
    return accept;
  }
  if (EqualsIgnoreCase(response.Status, kRefusalStatusA)) {
    throw WebSocketException("the server refused the upgrade: authorization required",
                             foundation::CauseCode::kUpgradeStatusA);
  }
  if (EqualsIgnoreCase(response.Status, kRefusalStatusB)) {
    throw WebSocketException("the server refused the upgrade: forbidden",
                             foundation::CauseCode::kUpgradeStatusB);
  }
  // Only a gateway asks for its credentials; through a plain gateway the gateway-error statuses are its own.
  const bool plainGateway = absoluteTarget_ && !tunnelled_;
  if (response.Status == kGatewayCredentialsStatus ||
      (plainGateway && (response.Status == kBadGatewayStatus || response.Status == kGatewayTimeoutStatus))) {
    throw WebSocketException("the gateway refused the request with status " + response.Status,
                             GatewayRefusalCause(response.Status));
  }
  throw WebSocketException("the server answered the upgrade with status " + response.Status,
                           foundation::CauseCode::kWebSocketProtocolError);
}

asio::awaitable<void> WebSocketStream::Upgrade() {
  logger_.Trace(category::kWebSocketConnection, "upgrading to WebSocket");
  if (faulted_) throw WebSocketIOException(FaultMessage());
  try {
    std::string key = NewKey();
    const std::string request = BuildUpgradeRequest(key);
    logger_.Trace(category::kWebSocketConnection, "upgrade request: {0}", request);
    co_await WriteRawAsync(AsBytes(request));
    HttpResponseHead response = co_await HttpHead::ParseResponse(*source_);
    const std::string accept = CheckUpgradeResponse(response);
    if (accept != AcceptValue(key)) {
      throw WebSocketException("the upgrade response carries a wrong accept value",
                               foundation::CauseCode::kWebSocketProtocolError);
    }
    upgraded_ = true;
  } catch (const std::exception& error) {
    logger_.Error(category::kWebSocketConnection, "WebSocket upgrade failed: {0}", std::string(error.what()));
    SetFaulted(error);
    throw;
  }
}

}  // namespace tarvex::transport

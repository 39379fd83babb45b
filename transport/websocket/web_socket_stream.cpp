#include "transport/websocket/web_socket_stream.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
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
constexpr int32_t kScratchSize = 16384;
// What the frame reader answers for the peer's close frame.
constexpr int32_t kCloseFrameSeen = -1;
// Read-ahead of the frame reader: one inner read takes in several frames at once. 32 KiB measured lower on
// the loopback benchmark (more inner reads for the same bytes), so it stays at 128 KiB.
constexpr std::size_t kReadAhead = 131072;
// Frames of one write gather into one inner write up to this many bytes.
constexpr std::size_t kWriteBatch = 65536;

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
// that follows, and whatever arrived behind the upgrade response stays here for the frame reader.
// Large reads with nothing buffered go straight into the caller's buffer.
class WebSocketStream::BufferedSource final : public foundation::ByteStream {
 public:
  explicit BufferedSource(foundation::ByteStream& inner)
      : inner_(inner), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kReadAhead)) {}

  std::span<const uint8_t> Buffered() const { return {buffer_.get() + begin_, end_ - begin_}; }

  // Takes exactly out.size() buffered bytes, or nothing when fewer are buffered.
  bool TryTake(std::span<uint8_t> out) {
    if (end_ - begin_ < out.size()) return false;
    std::memcpy(out.data(), buffer_.get() + begin_, out.size());
    begin_ += out.size();
    return true;
  }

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

  asio::awaitable<std::size_t> ReadAsync(std::span<uint8_t> out,
                                         foundation::CancellationToken token) override {
    if (out.empty()) co_return 0;
    if (begin_ == end_) {
      if (out.size() >= kReadAhead) co_return co_await inner_.ReadAsync(out, token);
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
    co_await inner_->WriteBytesAsync(bytes);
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

asio::awaitable<void> WebSocketStream::WriteAsync(std::span<const asio::const_buffer> buffers) {
  CheckOpen(true);
  auto held = co_await writerLock_.LockAsync();
  try {
    // A close may have taken the lock first; nothing may follow its frame.
    CheckOpen(true);
    for (const auto& buffer : buffers) {
      std::span<const uint8_t> bytes(static_cast<const uint8_t*>(buffer.data()), buffer.size());
      while (!bytes.empty()) {
        bytes = bytes.subspan(TakeBytes(bytes));
        if (outgoingSize_ >= kWriteBatch) co_await SendQueuedAsync();
      }
    }
    if (frameBuffer_.FreeAtEnd() == 0 || autoFlush_) QueueFrame();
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
    for (const auto& buffer : buffers) {
      std::span<const uint8_t> bytes(static_cast<const uint8_t*>(buffer.data()), buffer.size());
      while (!bytes.empty()) {
        bytes = bytes.subspan(TakeBytes(bytes));
        if (outgoingSize_ >= kWriteBatch) SendQueued();
      }
    }
    if (frameBuffer_.FreeAtEnd() == 0 || autoFlush_) QueueFrame();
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

asio::awaitable<std::size_t> WebSocketStream::ReadRaw(std::span<uint8_t> buffer,
                                                      const foundation::CancellationToken& token) {
  if (endOfStream_) co_return 0;
  std::size_t n = 0;
  try {
    n = co_await source_->ReadAsync(buffer, token);
  } catch (const foundation::OperationCanceledException&) {
    // Only this read ends; the caller decides whether the stream's state survived it.
    throw;
  } catch (const std::exception& error) {
    if (!closeStarted_) {
      logger_.Error(category::kWebSocketConnection, "WebSocket read failed: {0}", std::string(error.what()));
    }
    SetFaulted(error);
    throw;
  }
  if (n == 0 && !buffer.empty()) endOfStream_ = true;
  co_return n;
}

asio::awaitable<void> WebSocketStream::ReadExact(std::span<uint8_t> buffer, const char* what,
                                                 const foundation::CancellationToken& token) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    std::size_t n = co_await ReadRaw(buffer.subspan(total), token);
    if (n == 0) throw WebSocketIOException(what);
    total += n;
  }
}

asio::awaitable<void> WebSocketStream::DiscardPayload(int64_t count,
                                                      const foundation::CancellationToken& token) {
  logger_.Trace(category::kWebSocketFrames, "discarding {0} payload bytes", count);
  std::vector<uint8_t> scratch(static_cast<std::size_t>(std::min<int64_t>(count, kScratchSize)));
  while (count > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<int64_t>(count, kScratchSize));
    std::size_t n = co_await ReadRaw(std::span<uint8_t>(scratch.data(), want), token);
    if (n == 0) throw WebSocketIOException("the connection ended inside a WebSocket frame");
    count -= static_cast<int64_t>(n);
  }
}

asio::awaitable<int32_t> WebSocketStream::ReadFrame(const foundation::CancellationToken& token) {
  logger_.Trace(category::kWebSocketFrames, "reading a frame header");
  maskPhase_ = 0;
  if (!source_->TryTake(std::span<uint8_t>(receiveHeader_.data(), 2))) {
    std::size_t got = 0;
    try {
      while (got < 2) {
        const std::size_t n = co_await ReadRaw(std::span<uint8_t>(receiveHeader_.data() + got, 2 - got), token);
        if (n == 0) throw WebSocketIOException("the connection ended while reading a WebSocket frame header");
        got += n;
      }
    } catch (const foundation::OperationCanceledException& error) {
      // Cancelled before a frame began: nothing was taken, so the stream reads on as before.
      if (got > 0) SetFaulted(error);
      throw;
    }
  }
  try {
    co_return co_await ReadFrameRest(token);
  } catch (const foundation::OperationCanceledException& error) {
    // Part of a frame was taken: what follows can no longer be told apart.
    SetFaulted(error);
    throw;
  }
}

asio::awaitable<int32_t> WebSocketStream::ReadFrameRest(const foundation::CancellationToken& token) {
  const uint8_t b0 = receiveHeader_[0];
  const uint8_t b1 = receiveHeader_[1];
  logger_.Trace(category::kWebSocketFrames, "frame header {0:X2} {1:X2}", b0, b1);
  const bool masked = (b1 & kMaskBit) != 0;
  const uint8_t opcode = b0 & 0x0F;
  switch (opcode) {
    case kOpContinuation:
    case kOpBinary:
      logger_.Trace(category::kWebSocketFrames, "data frame, opcode {0}", opcode);
      break;
    case kOpText:
      logger_.Error(category::kWebSocketConnection, "text frames are not accepted");
      throw WebSocketException("a WebSocket text frame was received",
                               foundation::CauseCode::kWebSocketProtocolError);
    case kOpClose:
      logger_.Info("the WebSocket peer sent a close frame");
      break;
    case kOpPing:
      logger_.Trace(category::kWebSocketFrames, "ping frame");
      break;
    case kOpPong:
      logger_.Trace(category::kWebSocketFrames, "pong frame");
      break;
    default:
      logger_.Error(category::kWebSocketConnection, "reserved WebSocket opcode {0}", opcode);
      throw WebSocketException("a WebSocket frame with a reserved opcode was received",
                               foundation::CauseCode::kWebSocketProtocolError);
  }

  const int32_t code = b1 & 0x7F;
  int64_t length = code;
  int32_t extra = code == 126 ? 2 : (code == 127 ? 8 : 0);
  if (masked) extra += 4;
  logger_.Trace(category::kWebSocketFrames, "length code {0}, {1} more header bytes", code, extra);
  if (extra > 0) {
    std::span<uint8_t> extended(receiveHeader_.data() + 2, static_cast<std::size_t>(extra));
    if (!source_->TryTake(extended)) {
      co_await ReadExact(extended, "the connection ended while reading a WebSocket extended header", token);
    }
    std::size_t maskAt = 2;
    if (code == 126) {
      length = BigEndian::ReadUInt16(receiveHeader_, 2);
      maskAt = 4;
    } else if (code == 127) {
      const int32_t hi = BigEndian::ReadInt32(receiveHeader_, 2);
      const int32_t lo = BigEndian::ReadInt32(receiveHeader_, 6);
      if (hi != 0 || lo < 0) {
        throw WebSocketException("a WebSocket frame is longer than 2^31-1 bytes",
                                 foundation::CauseCode::kWebSocketProtocolError);
      }
      length = lo;
      maskAt = 10;
    }
    if (masked)
      std::copy_n(receiveHeader_.begin() + static_cast<std::ptrdiff_t>(maskAt), 4, receiveMask_.begin());
  }
  logger_.Trace(category::kWebSocketFrames, "frame payload length {0}", length);

  const bool control = opcode >= kOpClose;
  if (control && length > kMaxControlPayload) {
    // RFC 6455 5.5: control frames carry at most 125 bytes; a larger one cannot be answered in kind.
    throw WebSocketException("a WebSocket control frame is longer than 125 bytes",
                             foundation::CauseCode::kWebSocketProtocolError);
  }
  if (opcode == kOpPing) {
    std::array<uint8_t, kMaxControlPayload> payload{};
    std::span<uint8_t> body(payload.data(), static_cast<std::size_t>(length));
    co_await ReadExact(body, "the connection ended inside a WebSocket frame", token);
    if (masked) FrameMask::Apply(body, receiveMask_, 0);
    if (!closeStarted_ && !faulted_) co_await SendPong(body);
    co_return 0;
  }
  if (opcode == kOpClose) {
    std::array<uint8_t, kMaxControlPayload> payload{};
    std::span<uint8_t> body(payload.data(), static_cast<std::size_t>(length));
    co_await ReadExact(body, "the connection ended inside a WebSocket frame", token);
    if (masked) FrameMask::Apply(body, receiveMask_, 0);
    KeepCloseStatus(body);
    co_return kCloseFrameSeen;
  }
  if (control) {
    if (length > 0) co_await DiscardPayload(length, token);
    co_return 0;
  }
  if (length > 0) {
    if (masked && !isServer_) {
      throw WebSocketException("the WebSocket server sent a masked frame",
                               foundation::CauseCode::kWebSocketProtocolError);
    }
    if (!masked && isServer_) {
      throw WebSocketException("the WebSocket client sent an unmasked frame",
                               foundation::CauseCode::kWebSocketProtocolError);
    }
  }
  co_return static_cast<int32_t>(length);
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

bool WebSocketStream::NextDataFrameBuffered() const {
  std::span<const uint8_t> b = source_->Buffered();
  if (b.size() < 2) return false;
  const uint8_t opcode = b[0] & 0x0F;
  if (opcode != kOpBinary && opcode != kOpContinuation) return false;
  const bool masked = (b[1] & kMaskBit) != 0;
  const int32_t code = b[1] & 0x7F;
  const std::size_t header = 2 + (code == 126 ? 2 : (code == 127 ? 8 : 0)) + (masked ? 4 : 0);
  if (b.size() < header) return false;
  if (code == 127 && (BigEndian::ReadInt32(b, 2) != 0 || BigEndian::ReadInt32(b, 6) < 0)) return false;
  return code == 0 || masked == isServer_;
}

asio::awaitable<std::size_t> WebSocketStream::ReadAsync(std::span<uint8_t> buffer,
                                                        foundation::CancellationToken token) {
  CheckOpen(false);
  if (buffer.empty() || closeReceived_) co_return 0;
  std::size_t total = 0;
  try {
    // Once some payload is in hand, go on only with what has already arrived: frames whose header is
    // buffered and that cannot fail, so that no byte taken is ever lost to a later error.
    for (;;) {
      if (remaining_ == 0) {
        if (total > 0 && !NextDataFrameBuffered()) break;
        const int32_t length = co_await ReadFrame(token);
        if (length == kCloseFrameSeen) break;  // the peer's close ends the byte stream cleanly
        remaining_ = length;
        continue;
      }
      if (total > 0 && source_->Buffered().empty()) break;
      std::span<uint8_t> part = buffer.subspan(
          total, std::min<std::size_t>(static_cast<std::size_t>(remaining_), buffer.size() - total));
      // Unmasking is fused into the copy out of the read-ahead; only bytes read straight into the caller's
      // buffer are unmasked where they are.
      std::size_t n = source_->TakeSome(part, isServer_ ? &receiveMask_ : nullptr, maskPhase_);
      if (n == 0) {
        n = co_await ReadRaw(part, token);
        if (n == 0) break;
        if (isServer_) maskPhase_ = FrameMask::Apply(part.first(n), receiveMask_, maskPhase_);
      }
      remaining_ -= static_cast<int32_t>(n);
      total += n;
      if (total == buffer.size()) break;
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

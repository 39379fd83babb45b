#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "foundation/common/async_lock.h"
#include "foundation/common/byte_stream.h"
#include "foundation/logging/log_source.h"
#include "transport/websocket/frame_buffer.h"
#include "transport/websocket/http_response_head.h"

namespace tarvex::transport {

// A byte stream carried in binary WebSocket frames (RFC 6455) over an inner TCP or TLS stream.
//
// Message boundaries mean nothing. With AutoFlush set (as the WebSocket transport sets it), each write
// goes out at once as one binary frame carrying all of its bytes, or one frame per 65536 bytes of a larger
// write, handed to the inner stream in one write per frame. Without it, a write fills a frame buffer of
// 16370 payload bytes: a full buffer leaves as a frame (a large write with nothing buffered leaves as frames
// of 16370 bytes, gathered into one inner write per 64 KiB) and what is left over stays buffered until the
// next flush, the next write that fills the buffer, or close. A read returns payload of data frames in
// arrival order: at least one byte, and then whatever further payload has already arrived, without waiting
// for more. A read of at least 2 KiB with nothing in the read-ahead goes straight into the caller's buffer
// and the frame headers that come with the payload are taken out in place. In the client role (the default)
// every frame sent is masked with four fresh bytes from the cryptographic random source, and masked frames
// with payload are refused; in the server role frames go out unmasked and unmasked frames with payload are
// refused.
//
// Received frames: binary and continuation frames are data (FIN and RSV bits are ignored); text and
// reserved opcodes, control frames over 125 bytes and 64-bit lengths over 2^31-1 fail with
// WebSocketException (protocol-error cause), and so does every later read (the frame stays unread). A ping
// is answered with a pong carrying its payload; pongs are dropped; the peer's close frame ends the byte
// stream cleanly: that read and every later one answer 0 (after any payload already in hand), and the
// frame's status code and reason stay on the stream.
//
// Close sends what is buffered, then a close frame without status (masked in the client role); it does
// not wait for the peer's close frame.
//
// Threads: at most one read and one write (with its flushes) at a time, from any threads; a read and a
// write may overlap. Writes, flushes, the close frame and the pongs the reader sends share one writer
// lock, so frames never interleave. The inner stream is shared with the owner, who closes it; this stream
// never closes it. Blocking forms (Write, Flush, Close) use the inner stream's blocking calls and must run
// on a thread of the caller's own, never on a task-pool thread.
class WebSocketStream final : public foundation::ByteStream {
 public:
  static constexpr int32_t kBufferCapacity = 16384;
  static constexpr int32_t kHeaderRoom = 14;
  static constexpr int32_t kMaxFramePayload = kBufferCapacity - kHeaderRoom;

  WebSocketStream(std::string host, int32_t port, int32_t pathKind, bool secure, bool absoluteTarget,
                  bool tunnelled, std::shared_ptr<foundation::ByteStream> inner);
  ~WebSocketStream() override;
  WebSocketStream(const WebSocketStream&) = delete;
  WebSocketStream& operator=(const WebSocketStream&) = delete;

  // Data. Before the upgrade: WebSocketStateException. After a fault: WebSocketIOException.
  // A read returns at least one byte of payload, or 0 when the inner stream ended inside a payload.
  // A cancelled token ends that read alone with OperationCanceledException: the stream reads and writes on,
  // wherever in a frame the read was (a frame header or control frame is taken only once it has arrived
  // whole, so nothing is half taken).
  asio::awaitable<std::size_t> ReadAsync(std::span<uint8_t> buffer,
                                         foundation::CancellationToken token = {}) override;
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override;
  void Write(std::span<const asio::const_buffer> buffers) override;
  asio::awaitable<void> FlushAsync() override;
  void Flush() override;
  asio::awaitable<void> CloseAsync();
  void Close();

  // The client's opening handshake (RFC 6455 section 4.1); on failure the stream is faulted.
  asio::awaitable<void> Upgrade();

  static constexpr bool CanRead() { return true; }
  static constexpr bool CanSeek() { return false; }
  static constexpr bool CanWrite() { return true; }
  // The inner stream is the TLS layer exactly when the stream is secure.
  bool IsTlsStream() const { return secure_; }

  // Handshake pieces.
  std::string HostHeaderValue() const;
  std::string RequestPath() const;
  std::string RequestTarget() const;
  std::string BuildUpgradeRequest(const std::string& key) const;
  // Checks status, version and the accept field; answers the accept value or throws WebSocketException.
  std::string CheckUpgradeResponse(const HttpResponseHead& response) const;
  static std::string HeaderValue(std::string_view name, const HttpHeaderMap& map);
  static std::string AcceptValue(const std::string& key);
  static std::string NewKey();
  static std::vector<uint8_t> RandomBytes(std::size_t count);

  int32_t HeaderLength(int32_t payloadLength) const;
  int32_t WriteFrameHeader(FrameBuffer& buffer, const std::array<uint8_t, 4>& mask);

  // Properties.
  const std::string& Host() const { return host_; }
  void SetHost(std::string host) { host_ = std::move(host); }
  const std::shared_ptr<foundation::ByteStream>& Inner() const { return inner_; }
  int32_t Port() const { return port_; }
  void SetPort(int32_t port) { port_ = port; }
  int32_t PathKind() const { return pathKind_; }
  void SetPathKind(int32_t kind) { pathKind_ = kind; }
  bool Secure() const { return secure_; }
  void SetSecure(bool value) { secure_ = value; }
  bool AbsoluteTarget() const { return absoluteTarget_; }
  void SetAbsoluteTarget(bool value) { absoluteTarget_ = value; }
  bool Tunnelled() const { return tunnelled_; }
  void SetTunnelled(bool value) { tunnelled_ = value; }
  bool IsServer() const { return isServer_; }
  void SetIsServer(bool value) { isServer_ = value; }
  bool AutoFlush() const { return autoFlush_; }
  void SetAutoFlush(bool value) { autoFlush_ = value; }
  bool Upgraded() const { return upgraded_; }
  void SetUpgraded(bool value) { upgraded_ = value; }
  bool EndOfStream() const { return endOfStream_; }
  bool Faulted() const { return faulted_; }
  bool CloseStarted() const { return closeStarted_; }
  bool CloseReceived() const { return closeReceived_; }
  // The status code and reason of the peer's close frame; none (and empty) until one came or when it
  // carried no status.
  std::optional<uint16_t> CloseStatus() const;
  std::string CloseReason() const;
  bool Closed() const { return closed_; }
  int32_t Remaining() const { return remaining_; }
  int32_t MaskPhase() const { return maskPhase_; }
  FrameBuffer& Buffer() { return frameBuffer_; }

 private:
  class BufferedSource;

  void CheckOpen(bool forWrite) const;
  void SetFaulted(const std::exception& error);
  std::string FaultMessage() const;
  void LogWriteFailure(const std::exception& error) const;
  // A frame header as it arrived.
  struct FrameHead {
    uint8_t Opcode = 0;
    bool Masked = false;
    bool TooLong = false;  // a 64-bit length over 2^31-1
    int64_t Length = 0;    // payload bytes (0 when TooLong)
    std::size_t Size = 0;  // header bytes
    std::array<uint8_t, 4> Mask{};
  };
  // The header at the front of `bytes`; none while part of it is still to come.
  static std::optional<FrameHead> PeekHead(std::span<const uint8_t> bytes);
  // A data frame this stream accepts: its payload can be handed on without any further check.
  bool IsPlainData(const FrameHead& head) const;
  // Throw WebSocketException (protocol-error cause) for what this stream refuses.
  void CheckOpcode(uint8_t opcode) const;
  void CheckHead(const FrameHead& head) const;
  void StartDataFrame(const FrameHead& head);
  enum class FrameStep { kMore, kData, kControl, kPing, kClose };
  // Takes the next frame from the read-ahead once enough of it has arrived: a data frame's header (its
  // payload follows), or a whole control frame (a ping's payload is left in controlPayload_, a close
  // frame's status is kept). kMore: more bytes are needed; nothing was taken.
  FrameStep ReadFrame();
  void KeepCloseStatus(std::span<const uint8_t> body);
  // Takes the frame headers out of `count` bytes just read into the front of `buffer`, moving payload
  // forward (unmasked in the server role); what cannot be taken (a partial header, a control frame, a frame
  // to refuse) goes to the read-ahead. Answers the payload bytes now at the front of `buffer`.
  std::size_t StripHeadersInPlace(std::span<uint8_t> buffer, std::size_t count);
  // How much of a caller's buffer of `capacity` bytes one inner read may fill.
  std::size_t DirectReadSize(std::size_t capacity) const;
  void NoteReadFailure(const std::exception& error);
  // The writer's steps; the caller holds the writer lock.
  // Takes what it can of the caller's bytes: a whole frame straight into the outgoing batch while nothing is
  // buffered and a full frame's worth is there, else into the buffer (sealing a full one first). Answers the
  // count taken.
  std::size_t TakeBytes(std::span<const uint8_t> bytes);
  std::size_t BufferBytes(std::span<const uint8_t> bytes);
  // Puts header and mask in front of the buffered bytes; empty when nothing is buffered.
  std::span<const uint8_t> SealFrame();
  std::span<const uint8_t> CloseFrame();
  asio::awaitable<void> WriteRawAsync(std::span<const uint8_t> bytes);
  void WriteRaw(std::span<const uint8_t> bytes);
  // Four fresh bytes of the cryptographic random source; the caller holds the writer lock.
  std::array<uint8_t, 4> NextMask();
  int32_t EncodeHeader(std::span<uint8_t> header, int32_t payloadLength,
                       const std::array<uint8_t, 4>& mask) const;
  // Puts a whole frame of the caller's bytes into the outgoing batch while nothing is buffered.
  void QueueDirectFrame(std::span<const uint8_t> payload);
  // Where an auto-flushed write has got to.
  struct WriteCursor {
    std::span<const asio::const_buffer> Buffers;
    std::size_t Index = 0;
    std::size_t Offset = 0;
    std::size_t Left = 0;  // bytes not yet framed
  };
  static WriteCursor CursorOver(std::span<const asio::const_buffer> buffers);
  // The next frame of an auto-flushed write: what is buffered, then the caller's bytes from the cursor, at
  // most kMaxWriteFrame payload bytes; answers the pieces to write (empty when everything has been framed).
  std::span<const asio::const_buffer> NextWriteFrame(WriteCursor& cursor);
  // Moves the sealed frame into the outgoing batch.
  void QueueFrame();
  asio::awaitable<void> SendQueuedAsync();
  void SendQueued();
  asio::awaitable<void> SendPong(std::span<const uint8_t> payload);
  // Whether a close is to send its frame; false when there is nothing to send.
  bool BeginClose();
  const foundation::LogSource& Logger() const { return logger_; }

  std::string host_;
  std::shared_ptr<foundation::ByteStream> inner_;
  std::array<uint8_t, 4> receiveMask_{};
  std::array<uint8_t, 4> sendMask_{};
  std::array<uint8_t, 125> controlPayload_{};
  std::size_t controlLength_ = 0;
  FrameBuffer frameBuffer_;
  foundation::LogSource logger_;
  foundation::AsyncLock writerLock_;
  std::unique_ptr<BufferedSource> source_;
  std::array<uint8_t, 6> closeFrame_{};
  std::unique_ptr<uint8_t[]> outgoing_;
  std::vector<asio::const_buffer> pieces_;
  std::size_t outgoingSize_ = 0;
  std::array<uint8_t, 1024> maskPool_{};
  std::size_t maskPoolUsed_ = 1024;
  bool autoFlush_ = false;
  int32_t port_;
  int32_t pathKind_;
  bool secure_;
  bool absoluteTarget_;
  bool tunnelled_;
  bool isServer_ = false;
  std::atomic<bool> upgraded_{false};
  std::atomic<bool> endOfStream_{false};
  std::atomic<bool> faulted_{false};
  std::atomic<bool> closeStarted_{false};
  std::atomic<bool> closeReceived_{false};
  std::atomic<bool> closed_{false};
  int32_t remaining_ = 0;
  int32_t maskPhase_ = 0;
  mutable std::mutex faultMutex_;  // guards faultMessage_, closeStatus_ and closeReason_
  std::string faultMessage_;
  std::optional<uint16_t> closeStatus_;
  std::string closeReason_;
};

}  // namespace tarvex::transport

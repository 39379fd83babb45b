#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <asio/awaitable.hpp>

namespace tarvex::transport {

// Source of bytes that the HTTP head reader and the frame reader pull from.
class WebSocketByteSource {
 public:
  virtual ~WebSocketByteSource() = default;
  // Reads at least one byte when any arrives; 0 means the stream has ended. Errors throw.
  virtual asio::awaitable<std::size_t> ReadSome(std::span<uint8_t> buffer) = 0;
};

// The connected byte stream beneath a WebSocket stream: plain TCP or TLS over it. Not owned by the
// WebSocket stream; whoever created it keeps it alive and closes it.
class WebSocketInnerStream : public WebSocketByteSource {
 public:
  // Writes every byte of `bytes` (one write operation on the stream).
  virtual asio::awaitable<void> Write(std::span<const uint8_t> bytes) = 0;
  virtual asio::awaitable<void> Flush() = 0;
  virtual bool IsTls() const = 0;
};

}  // namespace tarvex::transport

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <asio/awaitable.hpp>

namespace tarvex::transport {

// A connected, ordered byte stream: a socket, a TLS stream over another stream, or anything that behaves the
// same. One read and one write may be under way at the same time (a receive loop and a serialised writer);
// two concurrent reads, or two concurrent writes, are the caller's fault.
//
// Cancellation: the read and write honour asio's per-operation cancellation of the awaiting coroutine (for
// example the losing side of an awaitable `||`), and fail with operation_aborted when cancelled.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads up to buffer.size() bytes. Completes with 0 when the peer has ended the stream.
  virtual asio::awaitable<std::size_t> ReadAsync(std::span<uint8_t> buffer) = 0;
  // Writes every byte, or fails.
  virtual asio::awaitable<void> WriteAsync(std::span<const uint8_t> bytes) = 0;
  // Ends the stream at once; pending operations fail. Idempotent, never throws.
  virtual void Close() noexcept = 0;
};

}  // namespace tarvex::transport

#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/common/cancellation_token.h"

namespace tarvex::foundation {

// A connected, ordered byte stream in both directions: what a transport hands the layers above it, and what
// the record protocol reads from and writes to. Implementations: the transports' socket, TLS and WebSocket
// streams, and in-memory streams in tests.
//
// Contract:
// - ReadAsync completes with at least one byte, or with 0 at the end of the stream; it never waits for the
//   whole buffer. One read at a time. A cancelled token ends a pending read with OperationCanceledException.
// - WriteAsync writes every byte of every buffer, in order, before it completes; a stream that can gathers
//   the buffers into as few system writes as it can. The caller keeps the buffers alive until it completes
//   and serialises its writes (one write at a time).
// - Write is the blocking form of WriteAsync. It blocks the calling thread: call it only from a thread of the
//   caller's own, never from a task-pool thread.
// - FlushAsync and Flush push out what the stream buffers itself; a stream without a buffer of its own does
//   nothing.
// Errors are thrown (std::system_error for socket errors); nothing is retried.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  virtual asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, CancellationToken token = {}) = 0;
  virtual asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) = 0;
  virtual void Write(std::span<const asio::const_buffer> buffers) = 0;
  virtual asio::awaitable<void> FlushAsync() { co_return; }
  virtual void Flush() {}

  // One-buffer conveniences over the gathered forms.
  asio::awaitable<void> WriteBytesAsync(std::span<const uint8_t> bytes) {
    const asio::const_buffer buffer(bytes.data(), bytes.size());
    co_await WriteAsync(std::span<const asio::const_buffer>(&buffer, 1));
  }
  void WriteBytes(std::span<const uint8_t> bytes) {
    const asio::const_buffer buffer(bytes.data(), bytes.size());
    Write(std::span<const asio::const_buffer>(&buffer, 1));
  }
};

}  // namespace tarvex::foundation

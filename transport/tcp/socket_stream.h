#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include "foundation/common/byte_stream.h"

namespace tarvex::transport {

// The byte stream of one connected TCP socket (the "client" of a TCP or TLS transport).
//
// Close ends the connection with a shutdown of both directions, which is safe while a read or write is
// pending on another thread: the pending read ends with 0 and a pending write fails. The descriptor itself is
// released when the last owner lets go of the stream, so that no operation ever runs on a reused descriptor.
// Socket failures are thrown as SocketException; a cancelled token ends a read with
// OperationCanceledException.
class SocketStream final : public foundation::ByteStream {
 public:
  explicit SocketStream(asio::ip::tcp::socket socket, bool connected = true);

  // A socket of the IPv6 family in dual mode (IPv4 and IPv6), not connected.
  static asio::ip::tcp::socket OpenDualModeSocket(const asio::any_io_executor& executor);

  asio::awaitable<std::size_t> ReadAsync(std::span<uint8_t> buffer,
                                         foundation::CancellationToken token = {}) override;
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override;
  void Write(std::span<const asio::const_buffer> buffers) override;

  // For the owner's connect and options only; not to be used while I/O runs on another thread.
  asio::ip::tcp::socket& Socket() { return socket_; }
  void MarkConnected() { connected_.store(true); }

  bool IsConnected() const { return connected_.load() && !closed_.load(); }
  bool IsClosed() const { return closed_.load(); }
  std::optional<asio::ip::tcp::endpoint> RemoteEndpoint() const;
  std::optional<asio::ip::tcp::endpoint> LocalEndpoint() const;

  // Ends the connection (see above); abortive makes the final release reset the connection instead of a
  // graceful end. Idempotent, never throws.
  void Close(bool abortive = false) noexcept;

 private:
  asio::ip::tcp::socket socket_;
  std::atomic<bool> connected_;
  std::atomic<bool> closed_{false};
};

}  // namespace tarvex::transport

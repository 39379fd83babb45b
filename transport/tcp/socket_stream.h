#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include "foundation/common/byte_stream.h"

namespace tarvex::transport {

// The byte stream of one connected TCP socket (the "client" of a TCP or TLS transport).
//
// Close ends the connection with a shutdown of both directions, which is safe while a read or write is
// pending on another thread: the pending read ends with 0 and a pending write fails. An abortive close resets
// the connection instead (no FIN reaches the peer). The descriptor is released as soon as Close has run and
// no operation of this stream is pending (or when the last owner lets go), so that a closed stream holds no
// descriptor and no operation ever runs on a reused one.
// Socket failures are thrown as SocketException; a cancelled token ends a read with
// OperationCanceledException. A receive loop passes the same token read after read: the stream registers it
// once and keeps that registration until another token comes. Every socket this stream holds has
// TCP_NODELAY set. Reads and writes first try the socket without waiting (bytes already received, room in
// the send buffer), and wait through the reactor only when that does not finish them.
class SocketStream final : public foundation::ByteStream {
 public:
  explicit SocketStream(asio::ip::tcp::socket socket, bool connected = true);
  ~SocketStream() override;

  // A socket that can reach IPv4 and IPv6 peers: of the IPv6 family in dual mode, or of the IPv4 family on a
  // host without IPv6. Not connected.
  static asio::ip::tcp::socket OpenDualModeSocket(const asio::any_io_executor& executor);
  // Sets TCP_NODELAY (small records leave at once); failures are ignored.
  static void SetNoDelay(asio::ip::tcp::socket& socket) noexcept;

  asio::awaitable<std::size_t> ReadAsync(std::span<uint8_t> buffer,
                                         foundation::CancellationToken token = {}) override;
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override;
  void Write(std::span<const asio::const_buffer> buffers) override;

  // The connect step for one address; replaceable so that tests can stand in for unreachable networks.
  using ConnectStep = std::function<asio::awaitable<void>(asio::ip::tcp::socket&, asio::ip::tcp::endpoint)>;

  // Connects the socket to endpoint through step. Fails with ConnectionClosedException when the stream was
  // closed before.
  asio::awaitable<void> ConnectAsync(const ConnectStep& step, asio::ip::tcp::endpoint endpoint);
  // Replaces a socket whose connect failed with a fresh one of the family endpoints must be given in.
  void Reopen();
  // Releases the descriptor of a connect that was given up, so that no connection can open later.
  void Abandon() noexcept;
  // Whether an endpoint of the IPv6 family fits the socket (false on an IPv4-only host).
  bool SpeaksIpv6() const;

  // For tests and options: not to be used while I/O runs on another thread.
  asio::ip::tcp::socket& Socket() { return socket_; }
  void MarkConnected() { connected_.store(true); }

  bool IsConnected() const { return connected_.load() && !closed_.load(); }
  bool IsClosed() const { return closed_.load(); }
  // Whether the stream still holds a descriptor.
  bool HoldsDescriptor() const;
  std::optional<asio::ip::tcp::endpoint> RemoteEndpoint() const;
  std::optional<asio::ip::tcp::endpoint> LocalEndpoint() const;

  // Ends the connection (see above). Idempotent, never throws.
  void Close(bool abortive = false) noexcept;

 private:
  // Counts an operation on the socket for as long as it lives.
  class Operation {
   public:
    explicit Operation(SocketStream& stream);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    // False when the stream was closed first: the operation must not touch the socket.
    bool Admitted() const { return admitted_; }

   private:
    bool admitted_ = false;
    SocketStream& stream_;
  };

  void ReleaseIfIdle();  // caller holds mutex_
  // A read without waiting: true with the count (0 at the end of the stream) when the socket had something
  // to say, false when the read must wait. Throws as ReadAsync does.
  bool TryReadNow(std::span<uint8_t> buffer, std::size_t& count);
  // A write without waiting: how many bytes the socket took (maybe none). Throws on a socket failure.
  std::size_t TryWriteNow(std::span<const asio::const_buffer> buffers);
  static constexpr int kImmediateReadLimit = 64;
  static constexpr std::size_t kMaxImmediateBuffers = 64;
  struct ReadCancellation;
  // The cancellation of reads under token, registered on the first read that brings it (one read at a time).
  ReadCancellation& CancellationFor(const foundation::CancellationToken& token);

  asio::ip::tcp::socket socket_;
  std::atomic<bool> connected_;
  std::atomic<bool> closed_{false};
  mutable std::mutex mutex_;  // guards the socket object's replacement and release, and pending_
  int pending_ = 0;
  std::unique_ptr<ReadCancellation> readCancellation_;  // owned by the one reader
  int immediateReads_ = 0;                              // owned by the one reader
};

}  // namespace tarvex::transport

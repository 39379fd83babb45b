#include "transport/tcp/socket_stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "foundation/common/operation_canceled_exception.h"
#include "transport/common/socket_error_number.h"
#include "transport/common/transport_exceptions.h"

namespace tarvex::transport {
namespace {

using CancelChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Writes until every byte is out or an error comes, handing each system call all that is left. Asio's
// transfer_all hands it at most 64 KiB, so a write just over that (a 64 KiB batch with a frame or record
// header in front) would cost a second system call for its last few bytes.
struct WholeWrite {
  std::size_t operator()(const asio::error_code& error, std::size_t) const {
    return error ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

}  // namespace

// The token's callback may run on any thread; a concurrent channel is safe to signal from there, and the
// race in ReadAsync cancels the pending read through asio's own per-operation cancellation. A signal that
// comes while no read waits stays in the channel, harmless: the token is cancelled for good, so every later
// read under it fails before it looks at the channel.
struct SocketStream::ReadCancellation {
  ReadCancellation(const asio::any_io_executor& executor, foundation::CancellationToken token)
      : Token(std::move(token)), Channel(std::make_shared<CancelChannel>(executor, 1)) {
    auto channel = Channel;
    Registration = Token.Register([channel] { channel->try_send(asio::error_code(), true); });
  }
  foundation::CancellationToken Token;
  std::shared_ptr<CancelChannel> Channel;
  foundation::CancellationRegistration Registration;  // last: disposed first
};

SocketStream::ReadCancellation& SocketStream::CancellationFor(const foundation::CancellationToken& token) {
  if (!readCancellation_ || !(readCancellation_->Token == token)) {
    readCancellation_.reset();
    readCancellation_ = std::make_unique<ReadCancellation>(socket_.get_executor(), token);
  }
  return *readCancellation_;
}

SocketStream::~SocketStream() = default;

SocketStream::Operation::Operation(SocketStream& stream) : stream_(stream) {
  std::lock_guard lock(stream_.mutex_);
  if (stream_.closed_.load()) return;
  admitted_ = true;
  ++stream_.pending_;
}

SocketStream::Operation::~Operation() {
  if (!admitted_) return;
  std::lock_guard lock(stream_.mutex_);
  --stream_.pending_;
  stream_.ReleaseIfIdle();
}

SocketStream::SocketStream(asio::ip::tcp::socket socket, bool connected)
    : socket_(std::move(socket)), connected_(connected) {
  if (connected && socket_.is_open()) SetNoDelay(socket_);
}

asio::ip::tcp::socket SocketStream::OpenDualModeSocket(const asio::any_io_executor& executor) {
  asio::ip::tcp::socket socket(executor);
  asio::error_code error;
  socket.open(asio::ip::tcp::v6(), error);
  if (error == asio::error::address_family_not_supported) {
    // A host without IPv6 still reaches IPv4 peers.
    socket.open(asio::ip::tcp::v4(), error);
    if (error) ThrowSocketError(error);
    return socket;
  }
  if (error) ThrowSocketError(error);
  socket.set_option(asio::ip::v6_only(false), error);
  if (error) ThrowSocketError(error);
  return socket;
}

void SocketStream::SetNoDelay(asio::ip::tcp::socket& socket) noexcept {
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
}

bool SocketStream::TryReadNow(std::span<uint8_t> buffer, std::size_t& count) {
  // Bytes that are already waiting need no trip through the reactor, whose completion would wake another
  // thread of the pool. After a run of such reads one read goes the long way, so that the caller's executor
  // (a strand, often) lets other work in.
  if (immediateReads_ >= kImmediateReadLimit) {
    immediateReads_ = 0;
    return false;
  }
  const ssize_t result = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (result < 0) {
    const int number = errno;
    if (number == EAGAIN || number == EWOULDBLOCK || number == EINTR) {
      immediateReads_ = 0;
      return false;
    }
    if (closed_.load()) {
      count = 0;
      return true;
    }
    ThrowSocketError(asio::error_code(number, asio::error::get_system_category()));
  }
  ++immediateReads_;
  count = static_cast<std::size_t>(result);
  return true;
}

std::size_t SocketStream::TryWriteNow(std::span<const asio::const_buffer> buffers) {
  std::array<::iovec, kMaxImmediateBuffers> vectors;
  std::size_t total = 0;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    vectors[i].iov_base = const_cast<void*>(buffers[i].data());
    vectors[i].iov_len = buffers[i].size();
    total += buffers[i].size();
  }
  ::msghdr message{};
  message.msg_iov = vectors.data();
  message.msg_iovlen = buffers.size();
  const ssize_t result = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (result < 0) {
    const int number = errno;
    if (number == EAGAIN || number == EWOULDBLOCK || number == EINTR) return 0;
    ThrowSocketError(asio::error_code(number, asio::error::get_system_category()));
  }
  return static_cast<std::size_t>(result);
}

asio::awaitable<std::size_t> SocketStream::ReadAsync(std::span<uint8_t> buffer,
                                                     foundation::CancellationToken token) {
  if (buffer.empty()) co_return 0;
  Operation operation(*this);
  if (!operation.Admitted()) co_return 0;
  if (token.CanBeCanceled()) token.ThrowIfCancellationRequested();
  asio::error_code error;
  std::size_t count = 0;
  if (TryReadNow(buffer, count)) co_return count;
  if (!token.CanBeCanceled()) {
    std::tie(error, count) =
        co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kNoThrow);
  } else {
    token.ThrowIfCancellationRequested();
    auto cancel = CancellationFor(token).Channel;
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kNoThrow) ||
                             cancel->async_receive(kNoThrow));
    if (outcome.index() == 1) throw foundation::OperationCanceledException();
    std::tie(error, count) = std::get<0>(outcome);
  }
  if (error == asio::error::eof || (error && closed_.load())) co_return 0;
  if (error) ThrowSocketError(error);
  co_return count;
}

asio::awaitable<void> SocketStream::WriteAsync(std::span<const asio::const_buffer> buffers) {
  Operation operation(*this);
  if (!operation.Admitted()) ThrowSocketError(asio::error::broken_pipe);
  // At once when the socket takes it all (the usual case), without a trip through the reactor; what it does
  // not take goes the long way.
  std::size_t written = 0;
  if (buffers.size() <= kMaxImmediateBuffers) {
    written = TryWriteNow(buffers);
    std::size_t total = 0;
    for (const auto& buffer : buffers) total += buffer.size();
    if (written == total) co_return;
  }
  std::vector<asio::const_buffer> rest;
  for (const auto& buffer : buffers) {
    if (written >= buffer.size()) {
      written -= buffer.size();
      continue;
    }
    rest.push_back(buffer + written);
    written = 0;
  }
  auto [error, count] = co_await asio::async_write(socket_, rest, WholeWrite{}, kNoThrow);
  if (error) ThrowSocketError(error);
}

void SocketStream::Write(std::span<const asio::const_buffer> buffers) {
  Operation operation(*this);
  if (!operation.Admitted()) ThrowSocketError(asio::error::broken_pipe);
  asio::error_code error;
  asio::write(socket_, buffers, WholeWrite{}, error);
  if (error) ThrowSocketError(error);
}

asio::awaitable<void> SocketStream::ConnectAsync(const ConnectStep& step, asio::ip::tcp::endpoint endpoint) {
  Operation operation(*this);
  if (!operation.Admitted()) throw ConnectionClosedException();
  co_await step(socket_, endpoint);
  SetNoDelay(socket_);
}

void SocketStream::Reopen() {
  std::lock_guard lock(mutex_);
  if (closed_.load()) throw ConnectionClosedException();
  const auto executor = socket_.get_executor();
  asio::error_code ignored;
  socket_.close(ignored);
  socket_ = OpenDualModeSocket(executor);
}

void SocketStream::Abandon() noexcept {
  std::lock_guard lock(mutex_);
  asio::error_code ignored;
  socket_.close(ignored);
}

bool SocketStream::SpeaksIpv6() const {
  std::lock_guard lock(mutex_);
  asio::error_code error;
  auto endpoint = socket_.local_endpoint(error);
  return !error && endpoint.protocol() == asio::ip::tcp::v6();
}

bool SocketStream::HoldsDescriptor() const {
  std::lock_guard lock(mutex_);
  return socket_.is_open();
}

std::optional<asio::ip::tcp::endpoint> SocketStream::RemoteEndpoint() const {
  std::lock_guard lock(mutex_);
  asio::error_code error;
  auto endpoint = socket_.remote_endpoint(error);
  if (error) return std::nullopt;
  return endpoint;
}

std::optional<asio::ip::tcp::endpoint> SocketStream::LocalEndpoint() const {
  std::lock_guard lock(mutex_);
  asio::error_code error;
  auto endpoint = socket_.local_endpoint(error);
  if (error) return std::nullopt;
  return endpoint;
}

void SocketStream::ReleaseIfIdle() {
  if (!closed_.load() || pending_ > 0) return;
  asio::error_code ignored;
  socket_.close(ignored);
}

void SocketStream::Close(bool abortive) noexcept {
  std::lock_guard lock(mutex_);
  closed_.store(true);
  if (!socket_.is_open()) return;
  const int descriptor = socket_.native_handle();
  if (abortive) {
    // A zero linger makes the release send a reset; with operations pending the release waits for them, so
    // the connection is reset now by dissolving its association, which also wakes them.
    ::linger option{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    if (pending_ > 0) {
      ::sockaddr unspecified{};
      unspecified.sa_family = AF_UNSPEC;
      ::connect(descriptor, &unspecified, sizeof unspecified);
    }
  } else {
    // Only system calls on the descriptor while operations are pending: safe against asio on other threads.
    ::shutdown(descriptor, SHUT_RDWR);
  }
  ReleaseIfIdle();
}

}  // namespace tarvex::transport

#include "transport/tcp/socket_stream.h"

#include <sys/socket.h>

#include <memory>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "foundation/common/operation_canceled_exception.h"
#include "transport/common/socket_error_number.h"

namespace tarvex::transport {
namespace {

using CancelChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

SocketStream::SocketStream(asio::ip::tcp::socket socket, bool connected)
    : socket_(std::move(socket)), connected_(connected) {}

asio::ip::tcp::socket SocketStream::OpenDualModeSocket(const asio::any_io_executor& executor) {
  asio::ip::tcp::socket socket(executor);
  asio::error_code error;
  socket.open(asio::ip::tcp::v6(), error);
  if (error) ThrowSocketError(error);
  socket.set_option(asio::ip::v6_only(false), error);
  if (error) ThrowSocketError(error);
  return socket;
}

asio::awaitable<std::size_t> SocketStream::ReadAsync(std::span<uint8_t> buffer,
                                                     foundation::CancellationToken token) {
  if (buffer.empty()) co_return 0;
  asio::error_code error;
  std::size_t count = 0;
  if (!token.CanBeCanceled()) {
    std::tie(error, count) =
        co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kNoThrow);
  } else {
    token.ThrowIfCancellationRequested();
    // The token's callback may run on any thread; a concurrent channel is safe to signal from there, and the
    // race below cancels the read through asio's own per-operation cancellation.
    auto cancel = std::make_shared<CancelChannel>(socket_.get_executor(), 1);
    auto registration = token.Register([cancel] { cancel->try_send(asio::error_code(), true); });
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), kNoThrow) ||
                             cancel->async_receive(kNoThrow));
    registration.Dispose();
    if (outcome.index() == 1) throw foundation::OperationCanceledException();
    std::tie(error, count) = std::get<0>(outcome);
  }
  if (error == asio::error::eof || (error && closed_.load())) co_return 0;
  if (error) ThrowSocketError(error);
  co_return count;
}

asio::awaitable<void> SocketStream::WriteAsync(std::span<const asio::const_buffer> buffers) {
  auto [error, written] = co_await asio::async_write(socket_, buffers, kNoThrow);
  if (error) ThrowSocketError(error);
}

void SocketStream::Write(std::span<const asio::const_buffer> buffers) {
  asio::error_code error;
  asio::write(socket_, buffers, error);
  if (error) ThrowSocketError(error);
}

std::optional<asio::ip::tcp::endpoint> SocketStream::RemoteEndpoint() const {
  asio::error_code error;
  auto endpoint = socket_.remote_endpoint(error);
  if (error) return std::nullopt;
  return endpoint;
}

std::optional<asio::ip::tcp::endpoint> SocketStream::LocalEndpoint() const {
  asio::error_code error;
  auto endpoint = socket_.local_endpoint(error);
  if (error) return std::nullopt;
  return endpoint;
}

void SocketStream::Close(bool abortive) noexcept {
  closed_.store(true);
  // Repeated on every call: a socket closed while its connect was pending is shut again once connected.
  // Only system calls on the descriptor here: they are safe against asio operations pending on other threads.
  const int descriptor = const_cast<asio::ip::tcp::socket&>(socket_).native_handle();
  if (descriptor < 0) return;
  if (abortive) {
    ::linger option{1, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  }
  ::shutdown(descriptor, SHUT_RDWR);
}

}  // namespace tarvex::transport

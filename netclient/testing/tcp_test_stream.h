/*
 * Wraps a connected TCP socket as a ByteStream and builds connected socket pairs on the loopback
 * address. Either end of a TcpLoopback can be moved into a TcpTestStream, which then owns that
 * socket. ReadAsync and WriteAsync suspend their coroutine, while Write blocks the calling thread
 * until the buffers are sent.
 */
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "foundation/common/byte_stream.h"

namespace tarvex::netclient::test {

// A ByteStream over a connected TCP socket, for loopback tests and benchmarks of the record protocol.
class TcpTestStream : public foundation::ByteStream {
 public:
  explicit TcpTestStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
    socket_.set_option(asio::ip::tcp::no_delay(true));
  }

  asio::ip::tcp::socket& Socket() { return socket_; }

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken) override {
    std::error_code error;
    const size_t n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                      asio::redirect_error(asio::use_awaitable, error));
    // A peer's orderly close is reported as a read of 0 bytes; other socket errors are thrown.
    if (error == asio::error::eof) co_return 0;
    if (error) throw std::system_error(error);
    co_return n;
  }

  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    co_await asio::async_write(socket_, buffers, asio::use_awaitable);
  }

  void Write(std::span<const asio::const_buffer> buffers) override { asio::write(socket_, buffers); }

 private:
  asio::ip::tcp::socket socket_;
};

// Two connected ends over 127.0.0.1 on a port the system picks.
struct TcpLoopback {
  explicit TcpLoopback(asio::io_context& io) : client(io), server(io) {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    // The acceptor is already listening, so the system completes this connect before accept runs
    // and one thread can do both.
    client.connect(acceptor.local_endpoint());
    server = acceptor.accept();
  }
  asio::ip::tcp::socket client;
  asio::ip::tcp::socket server;
};

}  // namespace tarvex::netclient::test

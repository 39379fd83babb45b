/*
 * Adapts a borrowed Asio socket or TLS stream to the ByteStream interface through one template, so
 * both kinds share the same handling of errors and of the end of the stream.
 */
#include "transport/websocket/asio_byte_stream.h"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace tarvex::transport {

namespace {

template <class Stream>
class AsioByteStream final : public foundation::ByteStream {
 public:
  explicit AsioByteStream(Stream& stream) : stream_(stream) {}

  // The token is ignored: a read waits until bytes, the end of the stream or an error arrive.
  asio::awaitable<std::size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken) override {
    // A result of 0 also means the end of the stream, so callers should pass an empty buffer only
    // when they can tell the two apart.
    if (buffer.empty()) co_return 0;
    asio::error_code error;
    std::size_t n = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                     asio::redirect_error(asio::use_awaitable, error));
    // The error is redirected into a variable instead of thrown, so that both kinds of ending can
    // become 0 while other errors still throw.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) co_return 0;
    if (error) throw asio::system_error(error);
    co_return n;
  }

  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer> buffers) override {
    co_await asio::async_write(stream_, buffers, asio::use_awaitable);
  }

  void Write(std::span<const asio::const_buffer> buffers) override { asio::write(stream_, buffers); }

 private:
  Stream& stream_;
};

}  // namespace

std::shared_ptr<foundation::ByteStream> MakeAsioByteStream(asio::ip::tcp::socket& socket) {
  return std::make_shared<AsioByteStream<asio::ip::tcp::socket>>(socket);
}

std::shared_ptr<foundation::ByteStream> MakeAsioByteStream(
    asio::ssl::stream<asio::ip::tcp::socket&>& stream) {
  return std::make_shared<AsioByteStream<asio::ssl::stream<asio::ip::tcp::socket&>>>(stream);
}

}  // namespace tarvex::transport

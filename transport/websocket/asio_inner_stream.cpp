/*
 * Adapts borrowed Asio streams to the interface a WebSocket stream reads and writes through. One
 * template serves the plain socket and both TLS forms, and the overload of MakeInnerStream that is
 * called fixes at compile time what IsTls answers.
 */
#include "transport/websocket/asio_inner_stream.h"

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace tarvex::transport {

namespace {

// kTls is passed by the factories rather than worked out from Stream, so a new factory must set it
// to match its stream type.
template <class Stream, bool kTls>
class AsioInnerStream final : public WebSocketInnerStream {
 public:
  explicit AsioInnerStream(Stream& stream) : stream_(stream) {}

  asio::awaitable<std::size_t> ReadSome(std::span<uint8_t> buffer) override {
    if (buffer.empty()) co_return 0;
    asio::error_code error;
    std::size_t n = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                     asio::redirect_error(asio::use_awaitable, error));
    // A TLS peer that drops the connection without close_notify gives stream_truncated rather than
    // eof; both become 0 and other errors are thrown.
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) co_return 0;
    if (error) throw asio::system_error(error);
    co_return n;
  }

  asio::awaitable<void> Write(std::span<const uint8_t> bytes) override {
    // async_write repeats partial writes until the whole span is sent, so the bytes must stay
    // valid until the await ends.
    co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
  }

  // Writes complete only once the bytes are handed to the socket, so there is nothing left to push.
  asio::awaitable<void> Flush() override { co_return; }

  bool IsTls() const override { return kTls; }

 private:
  Stream& stream_;
};

}  // namespace

std::unique_ptr<WebSocketInnerStream> MakeInnerStream(asio::ip::tcp::socket& socket) {
  return std::make_unique<AsioInnerStream<asio::ip::tcp::socket, false>>(socket);
}

std::unique_ptr<WebSocketInnerStream> MakeInnerStream(asio::ssl::stream<asio::ip::tcp::socket>& stream) {
  return std::make_unique<AsioInnerStream<asio::ssl::stream<asio::ip::tcp::socket>, true>>(stream);
}

// This form wraps a socket owned elsewhere, so that socket must outlive the adaptor as well as the
// TLS stream.
std::unique_ptr<WebSocketInnerStream> MakeInnerStream(asio::ssl::stream<asio::ip::tcp::socket&>& stream) {
  return std::make_unique<AsioInnerStream<asio::ssl::stream<asio::ip::tcp::socket&>, true>>(stream);
}

}  // namespace tarvex::transport

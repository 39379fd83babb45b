#pragma once

#include <memory>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include "transport/websocket/web_socket_inner_stream.h"

namespace tarvex::transport {

// Inner streams over Asio sockets. The socket or TLS stream is borrowed and must outlive the adaptor.
// The end of the stream (EOF, or a TLS peer that closed without close_notify) reads as 0 bytes.
std::unique_ptr<WebSocketInnerStream> MakeInnerStream(asio::ip::tcp::socket& socket);
std::unique_ptr<WebSocketInnerStream> MakeInnerStream(asio::ssl::stream<asio::ip::tcp::socket>& stream);
std::unique_ptr<WebSocketInnerStream> MakeInnerStream(asio::ssl::stream<asio::ip::tcp::socket&>& stream);

}  // namespace tarvex::transport

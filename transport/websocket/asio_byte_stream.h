#pragma once

#include <memory>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/stream.hpp>

#include "foundation/common/byte_stream.h"

namespace tarvex::transport {

// Byte streams over a borrowed Asio socket or TLS stream, for tests and benchmarks that drive a WebSocket
// stream over a connection they made themselves. The socket must outlive the stream. The end of the
// stream (EOF, or a TLS peer that closed without close_notify) reads as 0 bytes.
std::shared_ptr<foundation::ByteStream> MakeAsioByteStream(asio::ip::tcp::socket& socket);
std::shared_ptr<foundation::ByteStream> MakeAsioByteStream(asio::ssl::stream<asio::ip::tcp::socket&>& stream);

}  // namespace tarvex::transport

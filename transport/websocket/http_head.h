#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "foundation/common/byte_stream.h"
#include "transport/websocket/http_header_map.h"
#include "transport/websocket/http_request_head.h"
#include "transport/websocket/http_response_head.h"

namespace tarvex::transport {

// Reader of HTTP/1.1 heads (RFC 7230 section 3) for the upgrade handshake and the gateway CONNECT
// exchange. The head is read one byte at a time, so nothing after its empty line is taken from the
// source: the bytes that follow stay for the frame reader or the TLS layer.
//
// Limits: a line holds at most 16384 bytes including its line end, folded continuations included; a head
// holds at most 64 lines as they arrive (status or request line and folded lines included) and at most
// 64 KiB. A line starting with space or tab continues the line before it (obsolete folding) and is appended
// without that first byte. Bytes outside ASCII read as '?'.
class HttpHead {
 public:
  static constexpr int kMaxLineBytes = 16384;
  static constexpr std::size_t kMaxLines = 64;
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

  // Throws WebSocketIOException when the source ends inside the head, WebSocketFormatException on a
  // malformed block.
  static asio::awaitable<HttpHeaderLines> ReadLines(foundation::ByteStream& source);
  // Status line split into version, status code and the rest; fewer than 3 parts: WebSocketException
  // with the protocol-error cause.
  static asio::awaitable<HttpResponseHead> ParseResponse(foundation::ByteStream& source);
  // Request line split into exactly method, target and version, else WebSocketException.
  static asio::awaitable<HttpRequestHead> ParseRequest(foundation::ByteStream& source);

  // "name: v1, v2" gives the values v1 and v2; a line without ':' throws WebSocketFormatException.
  static HttpHeaderMap ParseHeaders(const HttpHeaderLines& lines, std::size_t first);
  static void AddHeader(std::string_view name, std::string_view value, HttpHeaderMap& map);
  static void LogLines(const HttpHeaderLines& lines, std::string_view title);

  // Splits at the status-line separators into at most `maxParts` parts; the last part keeps the rest.
  static std::vector<std::string> SplitStatusLine(std::string_view line, std::size_t maxParts);
  // The fixed text encoding of heads: ASCII, other bytes read as '?'.
  static std::string DecodeAscii(std::span<const uint8_t> bytes);
};

}  // namespace tarvex::transport

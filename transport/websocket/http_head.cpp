#include "transport/websocket/http_head.h"

#include <array>
#include <vector>

#include "foundation/logging/log_source.h"
#include "transport/websocket/web_socket_exception.h"
#include "transport/websocket/web_socket_log.h"

namespace tarvex::transport {

namespace {

namespace category = foundation::log_category;

// Space and tab as RFC 7230 allows them, and three more blanks; never CR or LF, so a status line
// without a reason phrase stays at two parts.
constexpr std::string_view kStatusLineSeparators{" \t\v\f\0", 5};

// Unlike the status-line separators this includes CR and LF, so trimming a value also takes off
// its line end.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's text; blanks inside it stay.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// One byte gives exactly one character, so the byte counts ReadLines checks are also the lengths
// of the decoded lines.
std::string HttpHead::DecodeAscii(std::span<const uint8_t> bytes) {
  std::string text(bytes.size(), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    text[i] = bytes[i] < 0x80 ? static_cast<char>(bytes[i]) : '?';
  return text;
}

// Each separator ends a part, so two in a row give an empty part: "a  b" splits into "a", "" and
// "b". The loop stops one part short of the limit, which leaves the rest, separators included, for
// the last part.
std::vector<std::string> HttpHead::SplitStatusLine(std::string_view line, std::size_t maxParts) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (parts.size() + 1 < maxParts) {
    std::size_t at = line.find_first_of(kStatusLineSeparators, start);
    if (at == std::string_view::npos) break;
    parts.emplace_back(line.substr(start, at - start));
    start = at + 1;
  }
  parts.emplace_back(line.substr(start));
  return parts;
}

asio::awaitable<HttpHeaderLines> HttpHead::ReadLines(foundation::ByteStream& source) {
  HttpHeaderLines lines;
  lines.reserve(kMaxLines);
  std::vector<uint8_t> buffer(kMaxLineBytes);
  std::size_t headBytes = 0;
  std::size_t physicalLines = 0;
  for (;;) {
    int pos = 0;
    bool content = false;
    bool lf = false;
    while (pos < kMaxLineBytes) {
      // Asking for more than one byte could take bytes that belong to whatever follows the head.
      std::size_t n = co_await source.ReadAsync(std::span<uint8_t>(buffer.data() + pos, 1));
      if (n == 0) throw WebSocketIOException("the connection closed during the HTTP header block");
      const uint8_t b = buffer[pos++];
      if (b == '\n') {
        lf = true;
        break;
      }
      // CR alone is not content, so both "\r\n" and a bare "\n" end the head.
      if (b != '\r') content = true;
    }
    // The flag decides, not the position: a line whose LF is byte 16384 fills the buffer and is
    // still valid.
    if (!lf) throw WebSocketFormatException("an HTTP header line is too long");
    // Folded lines count too, so that continuation lines cannot grow a head without bound.
    headBytes += static_cast<std::size_t>(pos);
    if (headBytes > kMaxHeadBytes) throw WebSocketFormatException("the HTTP header block is too large");
    // A line of several CRs, such as "\r\r\n", is longer than 2 bytes and goes on as an ordinary
    // line.
    if (!content && pos <= 2) {
      if (!lines.empty()) co_return lines;
      throw WebSocketFormatException("the HTTP header block starts with an empty line");
    }
    // The closing empty line has already returned above, so it counts towards the head's bytes but
    // not its lines.
    if (++physicalLines > kMaxLines) throw WebSocketFormatException("the HTTP header block has too many lines");
    if (buffer[0] != ' ' && buffer[0] != '\t') {
      lines.push_back(DecodeAscii(std::span<const uint8_t>(buffer.data(), pos)));
    } else {
      if (lines.size() < 2)
        throw WebSocketFormatException("a folded HTTP header line has no header to continue");
      if (lines.back().size() + static_cast<std::size_t>(pos) - 1 > kMaxLineBytes)
        throw WebSocketFormatException("an HTTP header line is too long");
      // The continued line keeps its own line end, so "one\r\n" and "\ttwo\r\n" join to
      // "one\r\ntwo\r\n".
      lines.back() += DecodeAscii(std::span<const uint8_t>(buffer.data() + 1, pos - 1));
    }
  }
}

asio::awaitable<HttpResponseHead> HttpHead::ParseResponse(foundation::ByteStream& source) {
  HttpHeaderLines lines = co_await ReadLines(source);
  LogLines(lines, "HTTP response head");
  std::vector<std::string> parts = SplitStatusLine(lines[0], 3);
  if (parts.size() < 3) {
    throw WebSocketException("the HTTP status line is malformed",
                             foundation::CauseCode::kWebSocketProtocolError);
  }
  HttpHeaderMap headers = ParseHeaders(lines, 1);
  co_return HttpResponseHead(std::move(parts[0]), std::move(parts[1]), std::move(parts[2]),
                             std::move(headers));
}

asio::awaitable<HttpRequestHead> HttpHead::ParseRequest(foundation::ByteStream& source) {
  HttpHeaderLines lines = co_await ReadLines(source);
  LogLines(lines, "HTTP request head");
  // Without a limit on the parts, an extra word shows up as a fourth part and is refused instead
  // of being merged into the version.
  std::vector<std::string> parts = SplitStatusLine(lines[0], SIZE_MAX);
  if (parts.size() != 3) {
    throw WebSocketException("the HTTP request line is malformed",
                             foundation::CauseCode::kWebSocketProtocolError);
  }
  HttpHeaderMap headers = ParseHeaders(lines, 1);
  co_return HttpRequestHead(std::move(parts[0]), std::move(parts[1]), std::move(parts[2]),
                            std::move(headers));
}

// The first colon ends the name, so "Host: h:80" keeps "h:80" as its value. Every comma ends a
// value, and empty ones are kept: "x, y," gives "x", "y" and "".
HttpHeaderMap HttpHead::ParseHeaders(const HttpHeaderLines& lines, std::size_t first) {
  HttpHeaderMap map;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) throw WebSocketFormatException("an HTTP header line has no ':'");
    std::string_view name = line.substr(0, colon);
    std::string_view rest = line.substr(colon + 1);
    for (;;) {
      std::size_t comma = rest.find(',');
      // Without a further comma the count is npos, and substr then takes all that is left.
      AddHeader(name, rest.substr(0, comma), map);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return map;
}

void HttpHead::AddHeader(std::string_view name, std::string_view value, HttpHeaderMap& map) {
  map.Add(name, std::string(Trim(value)));
}

void HttpHead::LogLines(const HttpHeaderLines& lines, std::string_view title) {
  // Leaves before any line is copied for a log that would not be written.
  if (!foundation::Log::IsWritten(foundation::LogLevel::kDebug, category::kWebSocketConnection)) return;
  WebSocketLog().Trace(category::kWebSocketConnection, "{0}:", std::string(title));
  for (const auto& line : lines) {
    WebSocketLog().Trace(category::kWebSocketConnection, "  {0}", std::string(Trim(line)));
  }
}

}  // namespace tarvex::transport

/*
 * Runs the head parser over in-memory text and checks what it accepts, where it stops reading and
 * which exception each malformed head gives. Source and Parse wrap a text and run the coroutine to
 * its result, while Lines and Repeat build heads of a chosen size. The limit tests come in pairs:
 * MalformedBlocks goes just or well past a limit, and LimitsAreInclusive lands exactly on it.
 */
#include "transport/websocket/http_head.h"

#include <gtest/gtest.h>

#include <string>

#include "transport/websocket/awaitable_runner.h"
#include "foundation/testing/memory_byte_stream.h"
#include "transport/websocket/web_socket_exception.h"
#include "transport/websocket/web_socket_stream.h"

namespace tarvex::transport {

using foundation::MemoryByteStream;
namespace {

MemoryByteStream Source(const std::string& text) {
  return MemoryByteStream(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The coroutine takes the stream by reference, so the stream is a local that outlives the run.
HttpResponseHead Parse(const std::string& text) {
  MemoryByteStream source = Source(text);
  return AwaitableRunner::Run(HttpHead::ParseResponse(source));
}

// The count includes the status line but not the closing empty line. Each header gets its own
// name, so the map's size tells how many were read.
std::string Lines(int count) {
  std::string head = "HTTP/1.1 101 x\r\n";
  for (int i = 1; i < count; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

constexpr std::size_t kMaxHeadBytesForTest = HttpHead::kMaxHeadBytes - 2;  // room for the empty line

std::string Repeat(const std::string& text, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += text;
  return all;
}

TEST(HttpHeadTest, ResponseHeadFieldsAndHeaders) {
  // Covers a name repeated in another letter case, a trailing comma, a folded value and a line
  // ending in LF alone. The fold's tab is dropped, but the line end before it stays inside the
  // value.
  HttpResponseHead head = Parse(
      "HTTP/1.1 101 Switching Protocols\r\nA: 1\r\na: 2\r\nList: x, y,\r\nFolded: "
      "one\r\n\ttwo\r\nBare:\n\r\nrest");
  EXPECT_EQ(head.Version, "HTTP/1.1");
  EXPECT_EQ(head.Status, "101");
  EXPECT_EQ(head.Reason, "Switching Protocols\r\n");
  ASSERT_NE(head.Headers.Find("A"), nullptr);
  EXPECT_EQ(*head.Headers.Find("a"), (HttpHeaderValues{"1", "2"}));
  EXPECT_EQ(WebSocketStream::HeaderValue("A", head.Headers), "1");
  EXPECT_EQ(*head.Headers.Find("LIST"), (HttpHeaderValues{"x", "y", ""}));
  EXPECT_EQ(WebSocketStream::HeaderValue("folded", head.Headers), "one\r\ntwo");
  EXPECT_EQ(WebSocketStream::HeaderValue("bare", head.Headers), "");
  EXPECT_EQ(WebSocketStream::HeaderValue("missing", head.Headers), "");
}

TEST(HttpHeadTest, ReaderStopsRightAfterTheEmptyLine) {
  MemoryByteStream source = Source("HTTP/1.1 200 OK\nA: b\n\nBODY");
  AwaitableRunner::Run(HttpHead::ParseResponse(source));
  // Only "BODY" is left, so the reader went no further than the LF of the empty line.
  EXPECT_EQ(source.InputLeft(), 4u);
}

TEST(HttpHeadTest, MalformedBlocks) {
  struct Case {
    std::string text;
    int error;  // 1 format, 2 I/O, 3 protocol (WebSocketException)
  };
  // Each of the three fold and size cases crosses one limit only. 2 + 63 folded lines make 65; the
  // third 8000-byte fold brings the joined line to 6 + 3 * 8002 = 24012 bytes; 60 headers of 1105
  // bytes pass 65536 within 61 lines.
  const Case cases[] = {
      {"\r\nHTTP/1.1 101 x\r\n\r\n", 1},         // starts with an empty line
      {"HTTP/1.1 101 x\r\n folded\r\n\r\n", 1},  // folded line right after the status line
      {"HTTP/1.1 101 x\r\nno colon\r\n\r\n", 1},
      {std::string(16384, 'a'), 1},  // no LF within 16384 bytes
      {Lines(65), 1},
      // Folded lines count against the line limit, the line length and the whole head's size.
      {"HTTP/1.1 101 x\r\nA: b\r\n" + Repeat(" c\r\n", 63) + "\r\n", 1},
      {"HTTP/1.1 101 x\r\nA: b\r\n" + Repeat(" " + std::string(8000, 'c') + "\r\n", 3) + "\r\n", 1},
      {"HTTP/1.1 101 x\r\n" + Repeat("A: " + std::string(1100, 'v') + "\r\n", 60) + "\r\n", 1},
      {"HTTP/1.1 101 x\r\nA: b\r\n", 2},  // ends before the empty line
      {"HTTP/1.1 101\r\n\r\n", 3},
      {"HTTP/1.1\r\n\r\n", 3},
  };
  for (const Case& c : cases) {
    // Stays 0 when the head is accepted, which matches no case and so fails the check.
    int error = 0;
    try {
      Parse(c.text);
    } catch (const WebSocketFormatException&) {
      error = 1;
    } catch (const WebSocketIOException&) {
      error = 2;
    } catch (const WebSocketException& e) {
      EXPECT_EQ(e.Cause(), foundation::CauseCode::kWebSocketProtocolError);
      error = 3;
    }
    EXPECT_EQ(error, c.error) << c.text.substr(0, 40);
  }
}

TEST(HttpHeadTest, LimitsAreInclusive) {
  EXPECT_EQ(Parse(Lines(64)).Headers.Size(), 63u);
  // The text before the filler takes 13 bytes and the line end 2, so the LF is byte 16384.
  std::string longLine = "HTTP/1.1 101 " + std::string(16384 - 13 - 2, 'r') + "\r\n\r\n";
  EXPECT_EQ(Parse(longLine).Status, "101");
  std::string fullHead = "HTTP/1.1 101 x\r\n" + Repeat("A: " + std::string(1000, 'v') + "\r\n", 62);
  // The head so far has 16 + 62 * 1005 = 62326 bytes. A filler of 3206 and its line end bring it
  // to 65534, and the empty line to 65536, in exactly 64 lines.
  fullHead += std::string(kMaxHeadBytesForTest - fullHead.size() - 2, 'B').replace(0, 3, "B: ") + "\r\n";
  EXPECT_EQ(Parse(fullHead + "\r\n").Status, "101") << "a head of exactly 64 KiB with its empty line is read";
}

TEST(HttpHeadTest, NonAsciiBytesReadAsQuestionMarks) {
  HttpResponseHead head = Parse("HTTP/1.1 101 \xC3\xA9\r\nA: \xFF\r\n\r\n");
  // The two bytes of one UTF-8 character give two question marks.
  EXPECT_EQ(head.Reason, "??\r\n");
  EXPECT_EQ(WebSocketStream::HeaderValue("a", head.Headers), "?");
}

TEST(HttpHeadTest, RequestNeedsExactlyThreeParts) {
  MemoryByteStream good = Source("GET /ws HTTP/1.1\r\nHost: h\r\n\r\n");
  HttpRequestHead head = AwaitableRunner::Run(HttpHead::ParseRequest(good));
  EXPECT_EQ(head.Method, "GET");
  EXPECT_EQ(head.Target, "/ws");
  EXPECT_EQ(WebSocketStream::HeaderValue("host", head.Headers), "h");
  // The fourth word must be refused, not taken as part of the version.
  MemoryByteStream bad = Source("GET /ws HTTP/1.1 extra\r\n\r\n");
  EXPECT_THROW(AwaitableRunner::Run(HttpHead::ParseRequest(bad)), WebSocketException);
}

}  // namespace
}  // namespace tarvex::transport

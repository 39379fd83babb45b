// The client's opening handshake of WebSocketStream.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "transport/websocket/awaitable_runner.h"
#include "foundation/testing/memory_byte_stream.h"
#include "transport/websocket/web_socket_exception.h"
#include "transport/websocket/web_socket_stream.h"

namespace tarvex::transport {

using foundation::MemoryByteStream;
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The search is case-sensitive and takes exactly 24 characters, the length of 16 bytes in Base64.
// A request without the field gives an empty key, so the accept value is then computed from an
// empty string and no exception is raised here.
std::string KeyOf(const std::string& request) {
  const std::string field = "Sec-WebSocket-Key: ";
  auto at = request.find(field);
  if (at == std::string::npos) return {};
  return request.substr(at + field.size(), 24);
}

// A server that answers the upgrade request with a response built from the request's key.
struct FakeServer {
  // Gets the correct accept value; returns the whole response.
  std::function<std::string(const std::string& accept)> respond;
  // Holds the latest write only, since each write replaces the one before.
  std::string request;

  // Must run before Upgrade, or nothing answers the request. The callback keeps a pointer to this
  // server, so the server has to outlive every write on the stream.
  void Attach(const std::shared_ptr<MemoryByteStream>& inner) {
    // The callback is stored in the stream itself, so it captures a raw pointer; a captured
    // shared_ptr would make the stream own itself and never be freed.
    inner->OnWrite = [this, raw = inner.get()](std::span<const uint8_t> bytes) {
      request.assign(bytes.begin(), bytes.end());
      // The answer is fed during the write, so it is already waiting when the client starts to
      // read. The key is looked up in this one write, which means the request has to arrive whole.
      raw->Feed(Text(respond(WebSocketStream::AcceptValue(KeyOf(request)))));
    };
  }
};

// FakeServer computes its answers with AcceptValue too, so the handshake tests would still pass if
// client and server shared the same mistake. This fixed pair is what ties the function to the
// standard.
TEST(WebSocketUpgradeTest, AcceptValueOfTheRfcExample) {
  // RFC 6455 section 1.3.
  EXPECT_EQ(WebSocketStream::AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketUpgradeTest, KeysAre24Base64CharactersAndFreshEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 20; ++i) {
    std::string key = WebSocketStream::NewKey();
    EXPECT_EQ(key.size(), 24u);
    // 16 bytes are 128 bits, which fill 22 Base64 characters (132 bits) and leave two places for
    // padding.
    EXPECT_EQ(key.substr(22), "==");
    keys.insert(key);
  }
  // The set drops duplicates, so a single repeated key would leave 19 entries or fewer.
  EXPECT_EQ(keys.size(), 20u);
}

TEST(WebSocketUpgradeTest, HostHeaderValue) {
  struct Case {
    std::string host;
    int32_t port;
    bool secure;
    std::string expected;
  };
  // The port is left out only when it is the default of the scheme in use: 443 is dropped when
  // secure but written when plain, and 80 the other way round. A bare IPv6 host gains brackets
  // even when no port follows, and one that already has them is not bracketed twice.
  const Case cases[] = {
      {"example.org", 443, true, "example.org"},
      {"example.org", 443, false, "example.org:443"},
      {"example.org", 80, false, "example.org"},
      {"example.org", 80, true, "example.org:80"},
      {"example.org", 8080, false, "example.org:8080"},
      {"::1", 8080, false, "[::1]:8080"},
      {"fe80::1", 443, true, "[fe80::1]"},
      {"[::1]", 81, false, "[::1]:81"},
  };
  auto inner = std::make_shared<MemoryByteStream>();
  for (const Case& c : cases) {
    WebSocketStream stream(c.host, c.port, 1, c.secure, false, false, inner);
    EXPECT_EQ(stream.HostHeaderValue(), c.expected);
  }
  // Construction stands outside the EXPECT_THROW, so port 0 has to be accepted there and rejected
  // only when the header value is asked for.
  WebSocketStream zero("example.org", 0, 1, false, false, false, inner);
  EXPECT_THROW(zero.HostHeaderValue(), WebSocketIOException);
}

TEST(WebSocketUpgradeTest, RequestTargetIsAbsoluteOnlyForAPlainGateway) {
  auto inner = std::make_shared<MemoryByteStream>();
  struct Case {
    bool secure, absolute, tunnelled;
    std::string line;
  };
  // The absolute flag alone does not decide the form: the second row sets it, yet expects the
  // short target because the connection is secure and tunnelled.
  const Case cases[] = {
      {false, true, false, "GET http://srv:8080/ws HTTP/1.1\r\n"},
      {true, true, true, "GET /ws HTTP/1.1\r\n"},
      {false, false, false, "GET /ws HTTP/1.1\r\n"},
      {true, false, false, "GET /ws HTTP/1.1\r\n"},
  };
  for (const Case& c : cases) {
    WebSocketStream stream("srv", 8080, 1, c.secure, c.absolute, c.tunnelled, inner);
    std::string request = stream.BuildUpgradeRequest("k");
    // If the request had no newline, npos + 1 would wrap to 0 and the comparison would fail on an
    // empty string.
    EXPECT_EQ(request.substr(0, request.find('\n') + 1), c.line);
    // The leading line break makes each match start at the beginning of a header line, not inside
    // another field's value.
    EXPECT_NE(request.find("\r\nHost: srv:8080\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nSec-WebSocket-Key: k\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
  }
  // Path kind 0 gives "/", 7 gives "/websocket", and the 1 used in the cases above gives "/ws".
  // The path follows a later SetPathKind on the same stream.
  WebSocketStream paths("srv", 8080, 0, false, false, false, inner);
  EXPECT_EQ(paths.RequestPath(), "/");
  paths.SetPathKind(7);
  EXPECT_EQ(paths.RequestPath(), "/websocket");
}

TEST(WebSocketUpgradeTest, ResponsesAndTheirOutcome) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> respond;
    int32_t cause;  // 0: succeeds; 1: WebSocketFormatException
    bool plainGateway = false;  // asked through a plain gateway, with the absolute target
  };
  auto ok = [](const std::string& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
  };
  // Field names and the HTTP version match in any case, and Upgrade and Connection may be missing,
  // but the accept value must match exactly. Status 502 shows the role of plainGateway: with it
  // the cause is kGatewayRefused, without it kWebSocketProtocolError. A 404 is a protocol error
  // either way.
  const Case cases[] = {
      {"success", ok, 0},
      {"no upgrade or connection fields",
       [](const std::string& a) { return "HTTP/1.1 101 Go\r\nsec-websocket-accept: " + a + "\r\n\r\n"; }, 0},
      {"lower-case version",
       [](const std::string& a) { return "http/1.1 101 x\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n"; }, 0},
      {"accept differing in case",
       [](const std::string& a) {
         // Base64 is case-sensitive, so swapping the case, as in "s3pP" to "S3Pp", yields a
         // different value that a case-insensitive comparison would wrongly accept.
         std::string changed = a;
         for (char& c : changed)
           c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
         return "HTTP/1.1 101 x\r\nSec-WebSocket-Accept: " + changed + "\r\n\r\n";
       },
       foundation::CauseCode::kWebSocketProtocolError},
      {"wrong accept",
       [](const std::string&) { return std::string("HTTP/1.1 101 x\r\nSec-WebSocket-Accept: AAAA\r\n\r\n"); },
       foundation::CauseCode::kWebSocketProtocolError},
      {"no accept",
       [](const std::string&) { return std::string("HTTP/1.1 101 x\r\nUpgrade: websocket\r\n\r\n"); },
       foundation::CauseCode::kWebSocketProtocolError},
      {"other version",
       [](const std::string& a) { return "HTTP/1.0 101 x\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n"; },
       foundation::CauseCode::kWebSocketProtocolError},
      {"no reason phrase",
       [](const std::string& a) { return "HTTP/1.1 101\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n"; },
       foundation::CauseCode::kWebSocketProtocolError},
      {"401", [](const std::string&) { return std::string("HTTP/1.1 401 Unauthorized\r\n\r\n"); },
       foundation::CauseCode::kUpgradeStatusA},
      {"403", [](const std::string&) { return std::string("HTTP/1.1 403 Forbidden\r\n\r\n"); },
       foundation::CauseCode::kUpgradeStatusB},
      {"404", [](const std::string&) { return std::string("HTTP/1.1 404 Not Found\r\n\r\n"); },
       foundation::CauseCode::kWebSocketProtocolError},
      {"200", [](const std::string&) { return std::string("HTTP/1.1 200 OK\r\n\r\n"); },
       foundation::CauseCode::kWebSocketProtocolError},
      {"407 from a gateway", [](const std::string&) { return std::string("HTTP/1.1 407 Auth\r\n\r\n"); },
       foundation::CauseCode::kGatewayAuthenticationRequired, true},
      {"502 from a gateway", [](const std::string&) { return std::string("HTTP/1.1 502 Bad\r\n\r\n"); },
       foundation::CauseCode::kGatewayRefused, true},
      {"504 from a gateway", [](const std::string&) { return std::string("HTTP/1.1 504 Late\r\n\r\n"); },
       foundation::CauseCode::kGatewayRefused, true},
      {"502 from the server", [](const std::string&) { return std::string("HTTP/1.1 502 Bad\r\n\r\n"); },
       foundation::CauseCode::kWebSocketProtocolError},
      {"404 through a gateway", [](const std::string&) { return std::string("HTTP/1.1 404 No\r\n\r\n"); },
       foundation::CauseCode::kWebSocketProtocolError, true},
      {"garbage line",
       [](const std::string&) { return std::string("HTTP/1.1 101 x\r\nno colon here\r\n\r\n"); }, 1},
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<MemoryByteStream>();
    FakeServer server{c.respond, {}};
    server.Attach(inner);
    WebSocketStream stream("srv", 8080, 1, false, c.plainGateway, false, inner);
    try {
      AwaitableRunner::Run(stream.Upgrade());
      // Reached only when Upgrade returns normally, so a case that should have failed is reported
      // here.
      EXPECT_EQ(c.cause, 0) << c.name;
      EXPECT_TRUE(stream.Upgraded()) << c.name;
    } catch (const WebSocketException& e) {
      EXPECT_EQ(e.Cause(), c.cause) << c.name;
      EXPECT_TRUE(stream.Faulted()) << c.name;
    } catch (const WebSocketFormatException&) {
      EXPECT_EQ(c.cause, 1) << c.name;
      EXPECT_TRUE(stream.Faulted()) << c.name;
    }
    // A failed handshake is final: writing and a second Upgrade both throw, each with its own
    // exception type.
    if (c.cause != 0) {
      Bytes buffer(4);
      EXPECT_THROW(AwaitableRunner::Run(stream.WriteBytesAsync(buffer)), WebSocketStateException) << c.name;
      EXPECT_THROW(AwaitableRunner::Run(stream.Upgrade()), WebSocketIOException) << c.name;
      // The upgrade request was itself a write, so it is cleared first; whatever remains after
      // CloseAsync was then sent by closing, and a faulted stream must send nothing.
      inner->ClearWrites();
      AwaitableRunner::Run(stream.CloseAsync());
      EXPECT_TRUE(inner->Writes().empty()) << c.name;
    }
  }
}

TEST(WebSocketUpgradeTest, BytesBehindTheResponseHeadReachTheFrameReader) {
  // Different read sizes move the point where the response head ends relative to a read, so frame
  // bytes may arrive together with the head or after it.
  for (std::vector<std::size_t> sizes : {std::vector<std::size_t>{}, {1}, {3, 100}}) {
    auto inner = std::make_shared<MemoryByteStream>();
    inner->SetReadSizes(sizes);
    // The bytes after the blank line are one unmasked frame: 0x82 is a final binary frame and 0x02
    // its payload length, followed by "hi".
    FakeServer server{[](const std::string& a) {
                        return "HTTP/1.1 101 x\r\nSec-WebSocket-Accept: " + a + "\r\n\r\n\x82\x02hi";
                      },
                      {}};
    server.Attach(inner);
    WebSocketStream stream("srv", 8080, 1, false, false, false, inner);
    AwaitableRunner::Run(stream.Upgrade());
    Bytes got;
    // A read may deliver just one of the two bytes, so the payload is collected over several
    // reads. The check for zero ends the test instead of looping forever.
    while (got.size() < 2) {
      Bytes buffer(10);
      std::size_t n = AwaitableRunner::Run(stream.ReadAsync(buffer));
      ASSERT_GT(n, 0u);
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(got, Text("hi"));
  }
}

TEST(WebSocketUpgradeTest, ConnectionClosedDuringTheResponseHead) {
  auto inner = std::make_shared<MemoryByteStream>();
  // The head breaks off inside a field name. This has to surface as an I/O failure, unlike a
  // complete line without a colon, which is a format error.
  FakeServer server{[](const std::string&) { return std::string("HTTP/1.1 101 x\r\nSec-Web"); }, {}};
  server.Attach(inner);
  WebSocketStream stream("srv", 8080, 1, false, false, false, inner);
  EXPECT_THROW(AwaitableRunner::Run(stream.Upgrade()), WebSocketIOException);
  EXPECT_TRUE(stream.Faulted());
}

}  // namespace
}  // namespace tarvex::transport

// WebSocketStream against independent servers on 127.0.0.1: python3-websockets and node's ws, plain and
// over TLS. Each server sends messages of 0, 1, 125, 126, 65535, 65536 and 1 MiB bytes, pings every 20 ms,
// checks the bytes the client writes (and how they were framed), and reports its view when the
// connection has closed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>

#include "foundation/testing/outside_peer.h"
#include "transport/websocket/asio_byte_stream.h"
#include "foundation/testing/peer_process.h"
#include "transport/websocket/peer_test_support.h"
#include "transport/websocket/web_socket_exception.h"
#include "transport/websocket/web_socket_stream.h"

namespace tarvex::transport {

using foundation::PeerProcess;
using foundation::RunCommand;
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The sizes sit on the edges of the frame length forms: 125 is the last 7-bit length, 126 and
// 65535 bound the 16-bit form, and 65536 is the first to need 64 bits.
const std::vector<std::size_t> kSizes{0, 1, 125, 126, 65535, 65536, 1 << 20};
// 1179899 bytes. It must be changed together with the list above.
constexpr std::size_t kTotal = 0 + 1 + 125 + 126 + 65535 + 65536 + (1 << 20);

// The low byte of a linear function of the position. With 31 and 7, position 0 gives 7 and
// position 9 gives 286, cut to 30. Each direction has its own factors, so echoed data would not
// pass as the other side's.
uint8_t PatternByte(std::size_t k, std::size_t mul, std::size_t add) {
  return static_cast<uint8_t>((k * mul + add) & 0xFF);
}

struct PeerKind {
  std::string name;
  std::vector<std::string> command;
};

constexpr const char* kDebianNodeModules = "/usr/share/nodejs";

PeerKind Python() {
  return {"python", {"/usr/bin/python3", (PeersDir() / "ws_peer_server.py").string()}};
}
PeerKind Node() {
  // Debian's node-ws lives outside node's default search path; another node first on PATH would not look
  // there either, so the path is given explicitly.
  return {"node", {"/usr/bin/env", "NODE_PATH=" + std::string(kDebianNodeModules), "/usr/bin/node",
                   (PeersDir() / "ws_peer_server.js").string()}};
}

// A self-signed certificate for 127.0.0.1, made once per test run.
struct TestCertificate {
  fs::path dir;
  fs::path cert;
  fs::path key;
};

const TestCertificate& Certificate() {
  // Made on the first call and shared by the later ones, so the server and the verifying client
  // use the same certificate file.
  static TestCertificate made = [] {
    TestCertificate c;
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/tarvex-ws-XXXXXX";
    c.dir = mkdtemp(pattern);
    c.cert = c.dir / "cert.pem";
    c.key = c.dir / "key.pem";
    WriteSelfSignedCertificate(c.cert, c.key, "DNS:localhost,IP:127.0.0.1");
    return c;
  }();
  return made;
}

// The client's side of the exchange; runs on the caller's io_context.
struct ClientOutcome {
  bool readOk = false;
  // Sent by the server in the four bytes after the pattern, highest byte first: 0, 0, 0, 7 means
  // 7.
  uint32_t pongsSeen = 0;
  bool closedCleanly = false;
  std::string failure;
};

// Treats the messages as one run of kTotal pattern bytes plus the four count bytes, so it does not
// matter how reads fall on message borders. Then it checks the close, in the order the scenario
// asks for.
asio::awaitable<void> ReadSide(WebSocketStream& stream, bool serverCloses, ClientOutcome& outcome) {
  std::vector<uint8_t> buffer(70000);
  std::size_t got = 0;
  bool same = true;
  while (got < kTotal + 4) {
    // Asks for no more than is still due, so surplus data stays unread until the close check
    // below, which reports it.
    std::size_t n = co_await stream.ReadAsync(
        std::span<uint8_t>(buffer.data(), std::min(buffer.size(), kTotal + 4 - got)));
    if (n == 0) throw std::runtime_error("the server ended the stream early");
    for (std::size_t i = 0; i < n; ++i, ++got) {
      if (got < kTotal) {
        // A mismatch is remembered and reading goes on, so the exchange still runs to its end and
        // the test reports changed bytes instead of a broken connection.
        same = same && buffer[i] == PatternByte(got, 31, 7);
      } else {
        outcome.pongsSeen = (outcome.pongsSeen << 8) | buffer[i];
      }
    }
  }
  outcome.readOk = same;
  // When the client closes, its close frame must go out before the final read, which would
  // otherwise wait for a close the server is not going to start. In the other case the client
  // answers after that read.
  if (!serverCloses) co_await stream.CloseAsync();
  try {
    std::vector<uint8_t> more(16);
    // The peer's close frame ends the stream with 0; a read after our own close may fail as closed.
    if (co_await stream.ReadAsync(more) == 0) {
      outcome.closedCleanly = stream.CloseReceived();
    } else {
      outcome.failure = "data after the last message";
    }
  } catch (const WebSocketClosedException&) {
    outcome.closedCleanly = true;
  }
  if (serverCloses) co_await stream.CloseAsync();
}

// The offset runs on across the messages, so the server can check one continuous pattern. The
// 126-byte message starts at offset 126 (0 + 1 + 125), and its first byte is 1643 cut to 107.
asio::awaitable<void> WriteSide(WebSocketStream& stream) {
  std::size_t offset = 0;
  for (std::size_t size : kSizes) {
    std::vector<uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = PatternByte(offset + i, 13, 5);
    co_await stream.WriteBytesAsync(data);
    offset += size;
  }
}

struct Scenario {
  std::string peer;
  bool tls;
  bool serverCloses;
};

// Builds names such as "pythonTlsServerCloses". They use letters only and differ for each scenario
// in a suite, as gtest requires.
std::string Name(const ::testing::TestParamInfo<Scenario>& info) {
  return info.param.peer + (info.param.tls ? "Tls" : "Plain") +
         (info.param.serverCloses ? "ServerCloses" : "ClientCloses");
}

class WebSocketPeerTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    if (GetParam().peer == "node" &&
        (!fs::exists("/usr/bin/node") || !fs::exists(fs::path(kDebianNodeModules) / "ws"))) {
      TARVEX_OUTSIDE_PEER_MISSING("node with ws (Debian packages nodejs and node-ws)");
    }
    // Asks the very interpreter that will run the server, since another python3 on PATH may have
    // other packages.
    if (GetParam().peer == "python" && RunCommand({"/usr/bin/python3", "-c", "import websockets"}) != 0) {
      TARVEX_OUTSIDE_PEER_MISSING("python3-websockets for /usr/bin/python3");
    }
  }

  PeerKind Kind() const { return GetParam().peer == "node" ? Node() : Python(); }

  // Puts the certificate options between the peer's own command and the options of the single
  // test.
  std::vector<std::string> Command(const std::vector<std::string>& extra) const {
    std::vector<std::string> command = Kind().command;
    if (GetParam().tls) {
      command.insert(command.end(),
                     {"--cert", Certificate().cert.string(), "--key", Certificate().key.string()});
    }
    command.insert(command.end(), extra.begin(), extra.end());
    return command;
  }
};

// Connects, runs `body` with the upgraded stream (or with the upgrade's failure).
template <class Body>
void WithConnection(int port, bool tls, Body body) {
  // Connect and TLS handshake block and are finished before body is called; body must spawn its
  // coroutines and run the context itself. The declaration order matters: the TLS stream refers to
  // the socket and the byte stream to either of them, so they are destroyed in reverse.
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  asio::ssl::context ssl(asio::ssl::context::tls_client);
  std::optional<asio::ssl::stream<asio::ip::tcp::socket&>> tlsStream;
  std::shared_ptr<foundation::ByteStream> inner;
  if (tls) {
    // The certificate is self-signed, so it serves as its own trust root. The name check matches
    // the IP entry it was made with, and both settings must be in place before the handshake.
    ssl.load_verify_file(Certificate().cert.string());
    tlsStream.emplace(socket, ssl);
    tlsStream->set_verify_mode(asio::ssl::verify_peer);
    tlsStream->set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
    tlsStream->handshake(asio::ssl::stream_base::client);
    inner = MakeAsioByteStream(*tlsStream);
  } else {
    inner = MakeAsioByteStream(socket);
  }
  WebSocketStream stream("127.0.0.1", port, 1, tls, false, false, inner);
  body(context, stream);
}

TEST_P(WebSocketPeerTest, ExchangesEveryLengthFormAnswersPingsAndClosesCleanly) {
  PeerProcess server(Command({"--close", GetParam().serverCloses ? "server" : "client"}));
  auto port = server.WaitFor("PORT ", 20s);
  ASSERT_TRUE(port) << "the server did not start";

  ClientOutcome outcome;
  std::string error;
  WithConnection(std::stoi(*port), GetParam().tls, [&](asio::io_context& context, WebSocketStream& stream) {
    stream.SetAutoFlush(true);
    // Shared by both coroutines. It collects their messages, so a failure on one side does not
    // hide the other's and no exception escapes from run().
    auto record = [&](std::exception_ptr e) {
      if (!e) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        error += std::string(x.what()) + "; ";
      }
    };
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          co_await stream.Upgrade();
          // Started only after the upgrade, as earlier writes are refused. From here on writing
          // and reading overlap on one thread, so the outcome needs no lock.
          asio::co_spawn(context, WriteSide(stream), record);
          co_await ReadSide(stream, GetParam().serverCloses, outcome);
        },
        record);
    // Returns when both coroutines have ended, which keeps the locals they refer to alive long
    // enough.
    context.run();
  });
  ASSERT_EQ(error, "");
  EXPECT_TRUE(outcome.readOk) << "the server's bytes arrived changed";
  EXPECT_TRUE(outcome.closedCleanly) << outcome.failure;
  EXPECT_GE(outcome.pongsSeen, 5u);

  auto result = server.WaitFor("RESULT ", 20s);
  ASSERT_TRUE(result) << "the server reported nothing";
  auto values = ParseResult(*result);
  EXPECT_EQ(values["ok"], "1") << *result;
  EXPECT_EQ(values["bytes"], std::to_string(kTotal)) << *result;
  // One frame per write: 1, 125, 126, 65535 and 65536 bytes in one frame each, 1 MiB in 16 of 64 KiB; an
  // empty write sends nothing.
  EXPECT_EQ(values["frames"], "21") << *result;
  EXPECT_EQ(values["maxframe"], "65536") << *result;
  EXPECT_GE(std::stoi(values["pongs"]), 5) << *result;
  // 1005 is what a WebSocket library reports for a close frame without a code.
  EXPECT_TRUE(values["code"] == "1000" || values["code"] == "1005") << *result;
}

using WebSocketRefusalTest = WebSocketPeerTest;

// Starts a new server for each status. The variable got stays 0 if the upgrade succeeds or fails
// with a type other than WebSocketException.
TEST_P(WebSocketRefusalTest, RefusalStatusesMapToTheirCauses) {
  for (auto [status, cause] : {std::pair{401, foundation::CauseCode::kUpgradeStatusA},
                               std::pair{403, foundation::CauseCode::kUpgradeStatusB},
                               std::pair{404, foundation::CauseCode::kWebSocketProtocolError}}) {
    PeerProcess server(Command({"--status", std::to_string(status)}));
    auto port = server.WaitFor("PORT ", 20s);
    ASSERT_TRUE(port);
    int32_t got = 0;
    WithConnection(std::stoi(*port), GetParam().tls, [&](asio::io_context& context, WebSocketStream& stream) {
      asio::co_spawn(context, stream.Upgrade(), [&](std::exception_ptr e) {
        try {
          if (e) std::rethrow_exception(e);
        } catch (const WebSocketException& x) {
          got = x.Cause();
        } catch (...) {
        }
      });
      context.run();
    });
    EXPECT_EQ(got, cause) << status;
  }
}

// All eight combinations of peer, TLS and closing side.
INSTANTIATE_TEST_SUITE_P(Peers, WebSocketPeerTest,
                         ::testing::Values(Scenario{"python", false, false}, Scenario{"python", false, true},
                                           Scenario{"python", true, false}, Scenario{"python", true, true},
                                           Scenario{"node", false, false}, Scenario{"node", false, true},
                                           Scenario{"node", true, false}, Scenario{"node", true, true}),
                         Name);

// The suite name is an alias of the same fixture, which lets it have its own list. The closing
// side is not varied, because a refused upgrade never reaches the close.
INSTANTIATE_TEST_SUITE_P(Peers, WebSocketRefusalTest,
                         ::testing::Values(Scenario{"python", false, false}, Scenario{"python", true, false},
                                           Scenario{"node", false, false}, Scenario{"node", true, false}),
                         Name);

}  // namespace
}  // namespace tarvex::transport

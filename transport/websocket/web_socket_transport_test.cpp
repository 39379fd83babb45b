// WebSocketTransport against python3-websockets on 127.0.0.1 and ::1, directly and through real HTTP
// gateways: squid for the absolute-form request of kind 1, tinyproxy for the CONNECT tunnel of kind 2 and,
// with basic authentication on, for a gateway that answers 407.
#include "transport/websocket/web_socket_transport.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <asio/use_future.hpp>

#include "foundation/common/operation_canceled_exception.h"
#include "foundation/common/task_pool.h"
#include "foundation/testing/memory_byte_stream.h"
#include "foundation/testing/outside_peer.h"
#include "foundation/testing/peer_process.h"
#include "foundation/testing/run_blocking.h"
#include "platform/testing/test_http_server.h"
#include "transport/common/transport_exceptions.h"
#include "transport/websocket/peer_test_support.h"
#include "transport/websocket/web_socket_connection.h"
#include "transport/websocket/web_socket_exception.h"

namespace tarvex::transport {

using foundation::MemoryByteStream;
using foundation::PeerProcess;
using foundation::RunBlocking;
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// OpenSSL set up on the main thread: when a task-pool thread is the first to use it, the thread state
// it keeps there outlives the leak check at exit.
class OpenSslOnMainThread : public ::testing::Environment {
 public:
  // googletest runs this before the first test, so the setup is done before a test body posts work
  // to the task pool.
  void SetUp() override { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }
};
// The registration happens during static initialisation, before the tests start. googletest takes
// ownership of the environment, so the pointer must not be deleted here; the constant merely gives
// the call a place at namespace scope.
const auto* const kOpenSsl = ::testing::AddGlobalTestEnvironment(new OpenSslOnMainThread);

// mkdtemp writes the unique name over the six X characters, so the pattern has to be a writable
// local array and not a pointer to a literal. It creates the directory with access for the owner
// alone, which is why the mode is widened before the path is returned.
fs::path TempDir() {
  char pattern[] = "/tmp/tarvex-wst-XXXXXX";
  fs::path dir = mkdtemp(pattern);
  // The gateways may drop privileges and must still write their logs here.
  ::chmod(dir.c_str(), 0777);
  return dir;
}

// Paths of the PEM files, not their contents: the echo server gets both as command line arguments,
// the trust store reads the certificate alone.
struct TestCertificate {
  fs::path cert;
  fs::path key;
};

// Made on the first call and shared by the whole test program. The server and the trust store must
// use the same certificate, otherwise the tests that expect a valid peer would fail. Its names
// cover both loopback addresses because the tests connect by address, not by name.
const TestCertificate& Certificate() {
  static TestCertificate made = [] {
    fs::path dir = TempDir();
    TestCertificate c{dir / "cert.pem", dir / "key.pem"};
    WriteSelfSignedCertificate(c.cert, c.key, "DNS:localhost,IP:127.0.0.1,IP:::1");
    return c;
  }();
  return made;
}

// A port that was free a moment ago, for the gateways that want one in their configuration.
int FreePort() {
  // Port 0 lets the system choose. The acceptor closes on return, which gives the port back so
  // that the gateway can bind it.
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Probes by connecting, with a new socket for each try, since one whose connect failed is not
// reused. The limit is checked between tries. The connection that succeeds is dropped at once, so
// the gateway sees one client that sends no request.
bool WaitUntilListening(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    asio::error_code error;
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
    if (!error) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The echo server: reports path, Host field and close code once the client has gone.
struct EchoServer {
  std::unique_ptr<PeerProcess> process;
  // Chosen by the server and read from its output, so unlike the gateways it needs no port
  // reserved beforehand.
  int port = 0;

  // Blocks until the child has printed its port, so a constructed EchoServer can be connected to
  // straight away. With tls set the certificate and key are added to the command; without it no
  // such arguments are passed.
  explicit EchoServer(bool tls, const std::string& host = "127.0.0.1") {
    std::vector<std::string> command{
        "/usr/bin/python3", (PeersDir() / "ws_peer_server.py").string(), "--mode", "echo", "--host", host};
    if (tls)
      command.insert(command.end(),
                     {"--cert", Certificate().cert.string(), "--key", Certificate().key.string()});
    process = std::make_unique<PeerProcess>(command);
    auto line = process->WaitFor("PORT ", 20s);
    if (!line) throw std::runtime_error("the echo server did not start");
    // stoi needs the digits first, so this relies on WaitFor returning the text behind the "PORT "
    // prefix.
    port = std::stoi(*line);
  }

  // Close the transport before calling this: the line comes after the client has gone, and the
  // wait lasts up to 20 s. On a timeout the map is empty, so a lookup such as result["code"] gives
  // an empty string and the test fails on the comparison instead of on a missing value.
  std::map<std::string, std::string> Result() {
    auto line = process->WaitFor("RESULT ", 20s);
    return line ? ParseResult(*line) : std::map<std::string, std::string>{};
  }
};

// tinyproxy on a port of its own; with auth, every request without credentials gets 407.
struct Tinyproxy {
  std::unique_ptr<PeerProcess> process;
  int port = 0;

  // Gives the gateway a fresh directory and port, so that several can run side by side, as the
  // fallback test needs with one refusing and one open gateway.
  explicit Tinyproxy(bool auth) {
    fs::path dir = TempDir();
    port = FreePort();
    std::ofstream conf(dir / "tinyproxy.conf");
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
         << "LogLevel Info\nLogFile \"" << (dir / "tinyproxy.log").string() << "\"\n"
         << "PidFile \"" << (dir / "tinyproxy.pid").string() << "\"\n";
    if (auth) conf << "BasicAuth tarvex secret\n";
    // Flushes the buffered text to disk; the process started next reads the file by its path.
    conf.close();
    // The -d option keeps tinyproxy in the foreground, so the PeerProcess holds the gateway itself
    // and not a parent that forks and exits.
    process = std::make_unique<PeerProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()});
    // Nothing is read from the gateway's output, so readiness is found out by connecting.
    if (!WaitUntilListening(port, 20s)) throw std::runtime_error("tinyproxy did not start");
  }
};

// squid, forwarding WebSocket upgrades of absolute-form requests.
struct Squid {
  std::unique_ptr<PeerProcess> process;
  int port = 0;

  Squid() {
    fs::path dir = TempDir();
    port = FreePort();
    std::ofstream conf(dir / "squid.conf");
    // A visible host name of its own: squid refuses to start where the machine's name has no DNS name.
    conf << "http_port 127.0.0.1:" << port << "\nvisible_hostname localhost\n"
         << "acl local src 127.0.0.1/32\nhttp_access allow local\n"
         << "http_access deny all\nhttp_upgrade_request_protocols websocket allow all\ncache deny all\n"
         << "pid_filename " << (dir / "squid.pid").string() << "\ncache_log " << (dir / "cache.log").string()
         << "\naccess_log none\ncoredump_dir " << dir.string() << "\nshutdown_lifetime 0 seconds\n";
    // As with tinyproxy, the configuration must be complete on disk before the process opens it.
    conf.close();
    // The -N option stops squid from becoming a daemon, which keeps the started process and the
    // serving process the same.
    process = std::make_unique<PeerProcess>(
        std::vector<std::string>{"squid", "-N", "-f", (dir / "squid.conf").string()});
    if (!WaitUntilListening(port, 30s)) throw std::runtime_error("squid did not start");
  }
};

// Gives the transport fixed gateway settings in place of those of the machine. The tests put the
// gateway for kind 1 in http, the one for kind 2 in https and the address of a proxy script in
// script; with all of them empty the transport connects directly.
std::shared_ptr<foundation::IosGatewayProvider> Provider(std::optional<std::string> http,
                                                         std::optional<std::string> https,
                                                         std::optional<std::string> script = std::nullopt) {
  foundation::IosGatewayProvider::Options options;
  // The lambda captures copies, because the provider may call it after this function's arguments
  // are gone.
  options.settings = [=] { return platform::GatewaySettings::FromValues(http, https, std::nullopt, script); };
  return std::make_shared<foundation::IosGatewayProvider>("websocket-test", options);
}

// Trusts the very certificate that EchoServer presents. Leave this store out and the same server
// counts as untrusted, which the certificate test uses for its other two cases.
std::shared_ptr<const platform::TrustStore> TrustTestCertificate() {
  return std::make_shared<platform::TrustStore>(Certificate().cert.string());
}

// Blocks the calling test thread until the work on the pool has finished and lets its exception
// through, which the EXPECT_THROW checks depend on. A test that has to play the peer on its own
// thread cannot use this and spawns the work with a future instead.
template <class T>
T RunOnPool(asio::awaitable<T> work) {
  return RunBlocking(foundation::TaskPool::Executor(), std::move(work));
}

// Sends text and reads the echo back through the transport's stream.
std::string Echo(WebSocketTransport& transport, const std::string& text) {
  // Taken before any work is posted, so a closed or disposed transport throws here on the test
  // thread.
  auto stream = transport.GetStream();
  // The lambda has parameters and no captures: parameters are copied into the coroutine frame and
  // stay valid across every suspension, whereas captures would stay in the lambda object.
  return RunOnPool(
      [](std::shared_ptr<WebSocketStream> stream, std::string text) -> asio::awaitable<std::string> {
        // The span only views the text, so the string in the frame must stay unchanged until the
        // write has completed.
        co_await stream->WriteBytesAsync(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        std::string got;
        std::vector<uint8_t> buffer(1024);
        // One read may return part of the echo, so the pieces are joined until the length matches.
        // A read of 0 bytes means the stream has ended; the short text is then returned and fails
        // the caller's comparison.
        while (got.size() < text.size()) {
          std::size_t n = co_await stream->ReadAsync(buffer);
          if (n == 0) break;
          got.append(reinterpret_cast<const char*>(buffer.data()), n);
        }
        co_return got;
      }(stream, text));
}

// Uses the static builders alone and needs no network. Without brackets the end of an IPv6 literal
// could not be told from the port: "::1" with 443 would read "::1:443".
TEST(WebSocketTransportTest, UriAndTunnelRequestBracketIpv6Literals) {
  EXPECT_EQ(WebSocketTransport::BuildUri(1, "example.org", 80), "ws://example.org:80/");
  EXPECT_EQ(WebSocketTransport::BuildUri(2, "::1", 8443), "wss://[::1]:8443/");
  // Kinds 1 and 2 map to ws and wss; another kind has no scheme and is refused rather than given a
  // default.
  EXPECT_THROW(WebSocketTransport::BuildUri(3, "h", 1), std::invalid_argument);
  EXPECT_EQ(WebSocketConnection::TunnelRequest("::1", 443),
            "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n");
  EXPECT_EQ(WebSocketConnection::TunnelRequest("srv", 8443),
            "CONNECT srv:8443 HTTP/1.1\r\nHost: srv:8443\r\n\r\n");
}

TEST(WebSocketTransportTest, HostTextsThatCouldSplitARequestAreRefusedBeforeAnyRequest) {
  // "nul" is a marker, not a test value: a C string ends at its first zero byte, so the host with
  // an embedded NUL is built below as a three-byte std::string and swapped in inside the loop.
  const char* hosts[] = {"evil\r\nX-Injected: 1", "two words", "tab\there", "nul", "del\x7f", ""};
  std::string withNul = "a";
  withNul.push_back('\0');
  withNul += "b";
  for (std::string host : hosts) {
    if (host == "nul") host = withNul;
    SCOPED_TRACE(host);
    // The host can enter a request by three ways, and each has to refuse it alone: the connect
    // call, the CONNECT request for a gateway and the upgrade request. No server listens for this
    // test, since the refusal must come before any connection.
    WebSocketTransport transport(1, Provider(std::nullopt, std::nullopt));
    EXPECT_THROW(RunOnPool(transport.ConnectAsync(1, host, 80, {})), std::invalid_argument);
    EXPECT_THROW(WebSocketConnection::TunnelRequest(host, 443), std::invalid_argument);
    WebSocketStream stream(host, 80, 1, false, false, false, std::make_shared<MemoryByteStream>());
    EXPECT_THROW(stream.BuildUpgradeRequest("key"), std::invalid_argument);
  }
  // An ordinary name still passes, so the checks above cannot be met by refusing everything.
  EXPECT_NO_THROW(WebSocketConnection::TunnelRequest("server.example", 443));
}

// The state numbers the tests in this program pin down are 0 before an attempt, 4 after a failed
// one, 5 after closing a transport that was connected or connecting, and 6 after closing one that
// had not begun.
TEST(WebSocketTransportTest, StateRules) {
  WebSocketTransport wrongKind(1, Provider(std::nullopt, std::nullopt));
  EXPECT_THROW(RunOnPool(wrongKind.ConnectAsync(3, "127.0.0.1", 1, {})), WrongTransportKindException);
  // A call with the wrong kind is refused before the state moves, so it does not count as a failed
  // attempt.
  EXPECT_EQ(wrongKind.State(), 0);

  WebSocketTransport closedFirst(1, Provider(std::nullopt, std::nullopt));
  // Closing first is final: the later connect is refused and the stream is an error, not null as
  // on a fresh transport.
  closedFirst.Close(false);
  EXPECT_EQ(closedFirst.State(), 6);
  EXPECT_THROW(RunOnPool(closedFirst.ConnectAsync(1, "127.0.0.1", 1, {})), WebSocketIOException);
  EXPECT_THROW(closedFirst.GetStream(), InvalidOperationException);

  WebSocketTransport fresh(1, Provider(std::nullopt, std::nullopt));
  EXPECT_EQ(fresh.GetStream(), nullptr);
  EXPECT_FALSE(fresh.AutoFlush());
  // Without a connection the setter has no visible effect. The direct test below sees true after
  // connecting, without having set it.
  fresh.SetAutoFlush(true);
  EXPECT_FALSE(fresh.AutoFlush());
  // After disposal even plain queries throw, and the exception type differs from that of a
  // transport that was merely closed.
  fresh.Dispose();
  EXPECT_THROW(fresh.GetStream(), ObjectDisposedException);
  EXPECT_THROW(fresh.IsConnected(), ObjectDisposedException);
  EXPECT_THROW(RunOnPool(fresh.ConnectAsync(1, "127.0.0.1", 1, {})), ObjectDisposedException);

  WebSocketTransportFactory factory;
  EXPECT_NE(factory.Create(1), nullptr);
  EXPECT_NE(factory.Create(2), nullptr);
  // An unknown kind gives null instead of an exception, so callers of the factory have to check
  // the result.
  EXPECT_EQ(factory.Create(4), nullptr);
}

TEST(WebSocketTransportTest, DirectKind1EchoesAndClosesCleanly) {
  EchoServer server(false);
  WebSocketTransport transport(1, Provider(std::nullopt, std::nullopt));
  ConnectionInfo info = RunOnPool(transport.ConnectAsync(1, "127.0.0.1", server.port, {}));
  // The dual-mode socket reports the IPv4 peer in its mapped form.
  EXPECT_EQ(info.Endpoint.Address.Host, "::ffff:127.0.0.1");
  EXPECT_EQ(info.Endpoint.Address.Port, server.port);
  EXPECT_EQ(info.Endpoint.Kind, transport_kind::kTcp);
  // Kind 1 runs without TLS, so there is no certificate to judge and the status is absent, which
  // is different from a status with cause 0.
  EXPECT_FALSE(info.CertificateStatus.has_value());
  EXPECT_TRUE(transport.IsConnected());
  EXPECT_TRUE(transport.AutoFlush()) << "the stream writes through";
  EXPECT_EQ(Echo(transport, "hello over ws"), "hello over ws");
  // The refused second connect must leave the first connection intact: the close frame sent
  // afterwards still reaches the server.
  EXPECT_THROW(RunOnPool(transport.ConnectAsync(1, "127.0.0.1", server.port, {})), WebSocketIOException);

  transport.Close(false);
  EXPECT_EQ(transport.State(), 5);
  EXPECT_THROW(transport.GetStream(), InvalidOperationException);
  // Has to follow Close, because the server reports once its client has left. Code 1005 stands for
  // a close frame that carried no status code.
  auto result = server.Result();
  EXPECT_EQ(result["path"], "/ws");
  EXPECT_EQ(result["host"], "127.0.0.1:" + std::to_string(server.port));
  EXPECT_EQ(result["code"], "1005") << "the server saw our close frame";
}

TEST(WebSocketTransportTest, AbortiveCloseSendsNoCloseFrame) {
  EchoServer server(false);
  WebSocketTransport transport(1, Provider(std::nullopt, std::nullopt));
  RunOnPool(transport.ConnectAsync(1, "127.0.0.1", server.port, {}));
  EXPECT_EQ(Echo(transport, "x"), "x");
  // The argument true skips the closing handshake. The transport ends in state 5 as after an
  // orderly close, so the difference shows only at the server, as 1006 instead of 1005.
  transport.Close(true);
  EXPECT_EQ(transport.State(), 5);
  EXPECT_EQ(server.Result()["code"], "1006") << "the connection ended without a close frame";
}

// The caller passes the literal without brackets; they must be added in the Host field but not in
// the address used to connect.
TEST(WebSocketTransportTest, Ipv6LiteralHostIsBracketedInTheHostField) {
  EchoServer server(false, "::1");
  WebSocketTransport transport(1, Provider(std::nullopt, std::nullopt));
  RunOnPool(transport.ConnectAsync(1, "::1", server.port, {}));
  EXPECT_EQ(Echo(transport, "v6"), "v6");
  transport.Close(false);
  EXPECT_EQ(server.Result()["host"], "[::1]:" + std::to_string(server.port));
}

// Three outcomes for the same certificate: with it in the trust store the cause is 0; with an
// accept-any entry the connection opens but the cause stays nonzero; with neither the attempt
// throws and the state becomes 4.
TEST(WebSocketTransportTest, DirectKind2JudgesTheCertificate) {
  EchoServer server(true);
  {
    WebSocketTransport transport(2, Provider(std::nullopt, std::nullopt), nullptr, TrustTestCertificate());
    ConnectionInfo info = RunOnPool(transport.ConnectAsync(2, "127.0.0.1", server.port, {}));
    ASSERT_TRUE(info.CertificateStatus.has_value());
    EXPECT_EQ(info.CertificateStatus->Cause, 0);
    EXPECT_TRUE(transport.PeerCertificateValid());
    EXPECT_TRUE(transport.Description().has_value());
    // any_cast throws if the value is not a byte vector, so this line checks the held type as well
    // as that it is not empty.
    EXPECT_TRUE(std::any_cast<std::vector<uint8_t>>(transport.NegotiationInput()).size() > 0);
    EXPECT_EQ(Echo(transport, "hello over wss"), "hello over wss");
    transport.Close(false);
    EXPECT_EQ(server.Result()["code"], "1005");
  }
  {
    // Accepted by an explicit accept-any entry, but with its errors on record.
    EchoServer server(true);
    WebSocketTransport transport(2, Provider(std::nullopt, std::nullopt));
    ConnectOptions options;
    // Acceptance and validity are separate: this entry lets the connection open, yet
    // PeerCertificateValid stays false below.
    options.Certificate = CertificateOptions{std::nullopt, 0, CertificateOptions::kAcceptAny};
    ConnectionInfo info = RunOnPool(transport.ConnectAsync(2, "127.0.0.1", server.port, options));
    ASSERT_TRUE(info.CertificateStatus.has_value());
    EXPECT_NE(info.CertificateStatus->Cause, 0);
    EXPECT_FALSE(transport.PeerCertificateValid());
    EXPECT_EQ(Echo(transport, "accepted anyway"), "accepted anyway");
    transport.Close(false);
  }
  EchoServer untrusted(true);
  WebSocketTransport transport(2, Provider(std::nullopt, std::nullopt));
  try {
    RunOnPool(transport.ConnectAsync(2, "127.0.0.1", untrusted.port, {}));
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const CertificateFailureException& e) {
    EXPECT_NE(e.Status().Cause, 0);
  }
  EXPECT_EQ(transport.State(), 4);
}

TEST(WebSocketTransportTest, Kind1ThroughAPlainGatewayAsksWithTheAbsoluteTarget) {
  if (!foundation::ProgramOnPath("squid")) {
    TARVEX_OUTSIDE_PEER_MISSING("squid");
  }
  EchoServer server(false);
  Squid squid;
  // The gateway goes in the first slot, the one a kind 1 transport consults.
  WebSocketTransport transport(1, Provider("127.0.0.1:" + std::to_string(squid.port), std::nullopt));
  std::vector<int32_t> progress;
  ConnectOptions options;
  // The callback captures the vector by reference without a lock. That works because this thread
  // is blocked in RunOnPool during the attempt and reads the vector after it has returned.
  options.Progress = [&](int32_t value) { progress.push_back(value); };
  ConnectionInfo info = RunOnPool(transport.ConnectAsync(1, "127.0.0.1", server.port, options));
  EXPECT_EQ(info.Endpoint.Address.Port, squid.port) << "the peer is the gateway";
  ASSERT_TRUE(transport.GatewayUsed().has_value());
  EXPECT_EQ(transport.GatewayUsed()->Port, squid.port);
  EXPECT_EQ(progress, std::vector<int32_t>{9200});
  EXPECT_EQ(Echo(transport, "through squid"), "through squid");
  transport.Close(false);
  auto result = server.Result();
  EXPECT_EQ(result["path"], "/ws");
  EXPECT_EQ(result["code"], "1005");
}

TEST(WebSocketTransportTest, Kind2ThroughAGatewayOpensAConnectTunnel) {
  if (!foundation::ProgramOnPath("tinyproxy")) {
    TARVEX_OUTSIDE_PEER_MISSING("tinyproxy");
  }
  EchoServer server(true);
  Tinyproxy gateway(false);
  // Here the gateway sits in the second slot, used for kind 2. The trust store is still needed, as
  // the certificate judged is the server's and not the gateway's.
  WebSocketTransport transport(2, Provider(std::nullopt, "127.0.0.1:" + std::to_string(gateway.port)),
                               nullptr, TrustTestCertificate());
  RunOnPool(transport.ConnectAsync(2, "127.0.0.1", server.port, {}));
  ASSERT_TRUE(transport.GatewayUsed().has_value());
  EXPECT_EQ(transport.GatewayUsed()->Port, gateway.port);
  EXPECT_TRUE(transport.PeerCertificateValid()) << "TLS ran with the server inside the tunnel";
  EXPECT_EQ(Echo(transport, "through the tunnel"), "through the tunnel");
  transport.Close(false);
  auto result = server.Result();
  EXPECT_EQ(result["path"], "/ws") << "inside the tunnel the request carries the path alone";
  EXPECT_EQ(result["code"], "1005");
}

TEST(WebSocketTransportTest, FallsBackToTheNextGatewayOfTheScript) {
  if (!foundation::ProgramOnPath("tinyproxy")) {
    TARVEX_OUTSIDE_PEER_MISSING("tinyproxy");
  }
  EchoServer server(true);
  Tinyproxy refusing(true);
  Tinyproxy open(false);
  // The scripts are built after the gateways have started, since they contain ports known only
  // then. They cover a refusing gateway followed by an open one, a refusing gateway followed by
  // DIRECT, and a refusing gateway alone.
  platform::testing::TestHttpServer scripts({
      {"/gateways.pac",
       platform::testing::TestHttpServer::Ok(
           "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" + std::to_string(refusing.port) +
           "; PROXY 127.0.0.1:" + std::to_string(open.port) + "'; }")},
      {"/then-direct.pac", platform::testing::TestHttpServer::Ok(
                               "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
                               std::to_string(refusing.port) + "; DIRECT'; }")},
      {"/refusing.pac", platform::testing::TestHttpServer::Ok(
                            "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
                            std::to_string(refusing.port) + "'; }")},
  });
  {
    WebSocketTransport transport(2, Provider(std::nullopt, std::nullopt, scripts.Url("/gateways.pac")),
                                 nullptr, TrustTestCertificate());
    std::vector<int32_t> progress;
    ConnectOptions options;
    options.Progress = [&](int32_t value) { progress.push_back(value); };
    RunOnPool(transport.ConnectAsync(2, "127.0.0.1", server.port, options));
    ASSERT_TRUE(transport.GatewayUsed().has_value());
    EXPECT_EQ(transport.GatewayUsed()->Port, open.port);
    // The first gateway answers 407, which moves the attempt to the next entry instead of ending
    // it, so two reports arrive.
    EXPECT_EQ(progress.size(), 2u) << "one attempt per gateway";
    EXPECT_EQ(Echo(transport, "second gateway"), "second gateway");
    transport.Close(false);
    EXPECT_EQ(server.Result()["code"], "1005");
  }
  {
    // A server of its own, because the outer one has already given its result for the block above.
    EchoServer server(true);
    WebSocketTransport transport(2, Provider(std::nullopt, std::nullopt, scripts.Url("/then-direct.pac")),
                                 nullptr, TrustTestCertificate());
    std::vector<int32_t> progress;
    ConnectOptions options;
    options.Progress = [&](int32_t value) { progress.push_back(value); };
    ConnectionInfo info = RunOnPool(transport.ConnectAsync(2, "127.0.0.1", server.port, options));
    EXPECT_FALSE(transport.GatewayUsed().has_value()) << "DIRECT connects without a gateway";
    EXPECT_EQ(info.Endpoint.Address.Port, server.port);
    // Progress is reported for gateways and not for the direct connection: one refused gateway
    // plus DIRECT makes one report.
    EXPECT_EQ(progress.size(), 1u) << "the gateway was tried first";
    EXPECT_EQ(Echo(transport, "direct after the gateway"), "direct after the gateway");
    transport.Close(false);
    EXPECT_EQ(server.Result()["code"], "1005");
  }
  // With no entry left after the refusal, the gateway's answer becomes the error of the whole
  // attempt.
  WebSocketTransport transport(2, Provider(std::nullopt, std::nullopt, scripts.Url("/refusing.pac")), nullptr,
                               TrustTestCertificate());
  try {
    RunOnPool(transport.ConnectAsync(2, "127.0.0.1", server.port, {}));
    ADD_FAILURE() << "a gateway that answers 407 let the tunnel through";
  } catch (const WebSocketException& e) {
    EXPECT_NE(std::string(e.what()).find("407"), std::string::npos) << e.what();
    EXPECT_EQ(e.Cause(), foundation::CauseCode::kGatewayAuthenticationRequired);
    EXPECT_EQ(e.HResult(), foundation::CauseCode::kGatewayAuthenticationRequired);
  }
  EXPECT_EQ(transport.State(), 4);
}

// Answers the one CONNECT request it accepts with a fixed text, then closes.
void AnswerOneTunnelRequest(asio::ip::tcp::acceptor& acceptor, asio::io_context& context, const std::string& answer) {
  // Blocks the calling thread in accept and in the reads, so the client must already be running on
  // another thread.
  asio::ip::tcp::socket socket(context);
  acceptor.accept(socket);
  asio::streambuf request;
  asio::read_until(socket, request, "\r\n\r\n");
  asio::write(socket, asio::buffer(answer));
  // Ends the answer for the client while the socket stays open for reading. The loop below then
  // drains what the client still sends until it closes; closing with unread data could reset the
  // connection and lose the answer before the client has read it.
  socket.shutdown(asio::socket_base::shutdown_send);
  std::vector<uint8_t> rest(256);
  asio::error_code error;
  while (!error) socket.read_some(asio::buffer(rest), error);
}

TEST(WebSocketTransportTest, GatewayRefusalsOfTheTunnelCarryACauseOfTheirOwn) {
  struct Case {
    const char* answer;
    int32_t cause;
  };
  // A readable HTTP answer other than 200 counts as a refusal, with 407 set apart. "2OO" is
  // spelled with letters, so it must not pass for 200 and is a refusal too. An answer that is not
  // HTTP is malformed, and so is a 200 whose header line has no colon: a good status alone does
  // not open the tunnel.
  const Case cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n",
       foundation::CauseCode::kGatewayAuthenticationRequired},
      {"HTTP/1.1 502 Bad Gateway\r\n\r\n", foundation::CauseCode::kGatewayRefused},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", foundation::CauseCode::kGatewayRefused},
      {"HTTP/1.1 2OO OK\r\n\r\n", foundation::CauseCode::kGatewayRefused},
      {"SSH-2.0-OpenSSH\r\n\r\n", foundation::CauseCode::kGatewayAnswerMalformed},
      {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", foundation::CauseCode::kGatewayAnswerMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    const int port = acceptor.local_endpoint().port();
    WebSocketTransport transport(2, Provider(std::nullopt, "127.0.0.1:" + std::to_string(port)));
    // Spawned with a future because this thread has to act as the gateway in the meantime; waiting
    // here for the attempt would block both sides.
    auto attempt = asio::co_spawn(foundation::TaskPool::Executor(),
                                  transport.ConnectAsync(2, "server.example", 443, {}), asio::use_future);
    AnswerOneTunnelRequest(acceptor, context, c.answer);
    try {
      attempt.get();
      ADD_FAILURE() << "the tunnel was taken as open";
    } catch (const WebSocketException& e) {
      EXPECT_EQ(e.Cause(), c.cause) << e.what();
      EXPECT_EQ(e.HResult(), c.cause);
    }
  }
}

// Completes the upgrade of the one client it accepts, then never reads again.
std::unique_ptr<asio::ip::tcp::socket> AcceptUpgradeAndStopReading(asio::ip::tcp::acceptor& acceptor,
                                                                   asio::io_context& context) {
  // Returned to the caller by pointer to keep the connection open; destroying the socket would
  // close it and end the stall.
  auto socket = std::make_unique<asio::ip::tcp::socket>(context);
  acceptor.accept(*socket);
  asio::streambuf request;
  asio::read_until(*socket, request, "\r\n\r\n");
  std::string head(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
  const std::string field = "Sec-WebSocket-Key: ";
  // Moves from the start of the field to its value. The field text has 19 characters, so a match
  // at 40 puts the value at 59, and a line end at 83 gives a key of 24 characters.
  const auto at = head.find(field) + field.size();
  const std::string key = head.substr(at, head.find("\r\n", at) - at);
  // The accept value must be derived from this client's key, or the client would reject the
  // upgrade.
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Accept: " + WebSocketStream::AcceptValue(key) + "\r\n\r\n";
  asio::write(*socket, asio::buffer(answer));
  // A small receive buffer takes in little data, so the sender's write stalls sooner.
  socket->set_option(asio::socket_base::receive_buffer_size(4096));
  return socket;
}

TEST(WebSocketTransportTest, CloseBehindAWriteStalledOnAPeerThatStopsReadingResetsWithinTheLimit) {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  const int port = acceptor.local_endpoint().port();
  // The limit is static and thus shared by all transports, so the last line of the test puts the
  // default back for the tests that follow.
  WebSocketTransport::SetCloseLimit(200ms);
  WebSocketTransport transport(1, Provider(std::nullopt, std::nullopt));
  auto connect = asio::co_spawn(foundation::TaskPool::Executor(),
                                transport.ConnectAsync(1, "127.0.0.1", port, {}), asio::use_future);
  auto peer = AcceptUpgradeAndStopReading(acceptor, context);
  connect.get();
  // Far more than the socket buffers of both ends hold: the write stalls.
  auto stream = transport.GetStream();
  // 64 << 20 is 67,108,864 bytes. The vector must outlive the write, which is why it is declared
  // before the future and kept to the end of the test.
  std::vector<uint8_t> flood(size_t{64} << 20, 0x5A);
  auto stalled = asio::co_spawn(foundation::TaskPool::Executor(), stream->WriteBytesAsync(flood), asio::use_future);
  // A timeout is the wanted result here: a finished write would mean that the close below had
  // nothing to wait behind.
  EXPECT_EQ(stalled.wait_for(300ms), std::future_status::timeout) << "the write should be stalled";
  // A close frame cannot be placed inside a data frame that is half sent, so the orderly close has
  // to wait for the write, and once the 200 ms are over the connection is reset instead.
  transport.Close(false);
  EXPECT_EQ(stalled.wait_for(10s), std::future_status::ready) << "the close never released the socket";
  EXPECT_ANY_THROW(stalled.get());
  // The peer first reads what its buffers already held. The error that ends the loop must then be
  // a reset; an end of file would mean an orderly shutdown.
  std::vector<uint8_t> buffer(65536);
  asio::error_code error;
  while (!error) peer->read_some(asio::buffer(buffer), error);
  EXPECT_EQ(error, asio::error::connection_reset);
  WebSocketTransport::SetCloseLimit(WebSocketTransport::kDefaultCloseLimit);
}

TEST(WebSocketTransportTest, OneTimeLimitCoversEveryStageOfTheAttempt) {
  // A peer that takes the TCP connection and then says nothing: as the server it stalls the upgrade (kind 1)
  // or the TLS handshake (kind 2), as the gateway it stalls the CONNECT exchange.
  asio::io_context context;
  // The listener's backlog completes the TCP connection before accept is called, so the attempt
  // gets past connecting and stalls in the stage under test.
  asio::ip::tcp::acceptor silent(context, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string silentPort = std::to_string(silent.local_endpoint().port());
  struct Case {
    const char* stage;
    TransportKind kind;
    std::optional<std::string> gateway;
  };
  const Case cases[] = {{"upgrade", 1, std::nullopt},
                        {"TLS handshake", 2, std::nullopt},
                        {"gateway CONNECT exchange", 2, "127.0.0.1:" + silentPort}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    // The gateway is passed in the slot for kind 2. In the third case the silent port is both
    // server and gateway, and the attempt stalls at the gateway before it can reach the server.
    WebSocketTransport transport(c.kind, Provider(std::nullopt, c.gateway));
    ConnectOptions options;
    options.TimeLimit = 300ms;
    auto attempt = asio::co_spawn(foundation::TaskPool::Executor(),
                                  transport.ConnectAsync(c.kind, "127.0.0.1", std::stoi(silentPort), options),
                                  asio::use_future);
    // Kept open in this scope so that the client meets silence and not a closed connection, which
    // would end the attempt for another reason than the limit.
    asio::ip::tcp::socket accepted(context);
    silent.accept(accepted);
    // ASSERT leaves the test if the attempt is still running; going on would block in get with no
    // limit.
    ASSERT_EQ(attempt.wait_for(10s), std::future_status::ready) << "the attempt outlived its limit";
    try {
      attempt.get();
      ADD_FAILURE() << "connected to a silent peer";
    } catch (const SocketException& e) {
      // The same exception type and code is expected whichever stage was stalled, so a caller need
      // not know where the time went.
      EXPECT_EQ(e.SocketErrorCode(), 10060);
    }
    // The attempt's socket is gone: the peer sees the connection end.
    std::vector<uint8_t> buffer(256);
    asio::error_code error;
    while (!error) accepted.read_some(asio::buffer(buffer), error);
  }
}

TEST(WebSocketTransportTest, CloseDuringTheAttemptCancelsIt) {
  // A server that takes the TCP connection and never answers the upgrade.
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  const int port = acceptor.local_endpoint().port();
  WebSocketTransport transport(1, Provider(std::nullopt, std::nullopt));
  auto attempt = asio::co_spawn(foundation::TaskPool::Executor(),
                                transport.ConnectAsync(1, "127.0.0.1", port, {}), asio::use_future);
  asio::ip::tcp::socket accepted(context);
  acceptor.accept(accepted);
  // The request arriving shows that the attempt is inside the upgrade.
  std::vector<char> request(16);
  asio::read(accepted, asio::buffer(request));
  transport.Close(false);
  // The waiting attempt must end as cancelled, not as a timeout or an I/O failure, and the state
  // is then 5 as for a closed transport, not 4 as for a failed attempt.
  EXPECT_THROW(attempt.get(), foundation::OperationCanceledException);
  EXPECT_EQ(transport.State(), 5);
}

}  // namespace
}  // namespace tarvex::transport

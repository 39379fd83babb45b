// Bytes through our TLS connection transport over loopback, against a plain OpenSSL client moving the same
// bytes to the same plain OpenSSL server in the same run. The two sides alternate round by round; prints each
// side's median throughput and, last, "ratio: X.XX": the median of the per-round ratios (ours over plain).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>

#include "platform/testing/test_certificate_authority.h"
#include "platform/trust/trust_store.h"
#include "foundation/testing/run_blocking.h"
#include "transport/tcp/tcp_connector.h"
#include "transport/tls/tls_connection_transport.h"
#include "bench/median.h"

namespace {

using namespace tarvex;
using Clock = std::chrono::steady_clock;

// Must stay a multiple of kChunk: the clients send whole chunks (128 MiB / 64 KiB = 2048 writes),
// and the server stops reading at exactly this count.
constexpr size_t kBytes = 128u << 20;  // each way
constexpr size_t kChunk = 64u << 10;
constexpr int kRounds = 9;

// Throws on failure. PlainServer::Run does without it, because an exception leaving a thread
// function would terminate the process.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Reads everything the client sends, then sends as much back; one connection after another.
class PlainServer {
 public:
  // The socket is bound and listening before the constructor returns, so a client may connect at
  // once and wait in the backlog until Run accepts it.
  PlainServer(const platform::IssuedCertificate& certificate) {
    context_ = SSL_CTX_new(TLS_server_method());
    std::string certPem = certificate.Cert.Pem();
    // A memory BIO reads the caller's bytes without copying them, so certPem has to outlive it.
    BIO* certBio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    X509* x509 = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(certificate.KeyPem.data(), static_cast<int>(certificate.KeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    Check(SSL_CTX_use_certificate(context_, x509) == 1 && SSL_CTX_use_PrivateKey(context_, key) == 1,
          "server key");
    // The context took its own references to the certificate and key, so these are released here.
    X509_free(x509);
    EVP_PKEY_free(key);

    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays zero, which lets the kernel pick a free one; getsockname below reads back
    // which.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    Check(listen(listener_, 8) == 0, "listen");
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since Run uses the context and listener set up above.
    thread_ = std::thread([this] { Run(); });
  }
  // The flag is set before the shutdown that wakes a blocked accept, so Run ends. The context is
  // freed only after the join, because Run may still be using it.
  ~PlainServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
    SSL_CTX_free(context_);
  }
  int Port() const { return port_; }

 private:
  // Strictly half-duplex: all kBytes are read before any are sent. A client has to write
  // everything first and then read, or both ends would wait for each other. A failed handshake
  // costs only that connection, and the loop goes back to accept.
  void Run() {
    std::vector<uint8_t> buffer(kChunk);
    while (!stop_) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        size_t received = 0;
        while (received < kBytes) {
          size_t count = 0;
          // One read yields at most one TLS record, 16 KiB of data, so a 64 KiB chunk takes
          // several and the count is summed.
          if (SSL_read_ex(ssl, buffer.data(), buffer.size(), &count) != 1) break;
          received += count;
        }
        size_t sent = 0;
        while (sent < kBytes) {
          size_t count = 0;
          if (SSL_write_ex(ssl, buffer.data(), std::min(kChunk, kBytes - sent), &count) != 1) break;
          sent += count;
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      close(fd);
    }
  }

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The plain OpenSSL client: blocking socket, the same chunk size, the same trust and name check.
double PlainSeconds(int port, const std::string& anchorsFile) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(context, anchorsFile.c_str(), nullptr);
  // Makes the handshake fail on an untrusted chain, so the Check on SSL_connect covers trust as
  // well as the connection.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  Check(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // as our sockets have it
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  // The baseline at its best: read-ahead takes whole records in one read, as our stream does.
  SSL_set_read_ahead(ssl, 1);
  // This is the name the certificate is checked against; the next call only tells the server which
  // name is wanted. Both must precede SSL_connect.
  SSL_set1_host(ssl, "localhost");
  SSL_set_tlsext_host_name(ssl, "localhost");
  Check(SSL_connect(ssl) == 1, "plain handshake");
  std::vector<uint8_t> buffer(kChunk, 0x5A);
  // The clock starts after the handshake and stops at the last byte received, before the shutdown,
  // so only the transfer is timed. OursAsync measures the same span.
  const auto start = Clock::now();
  for (size_t sent = 0; sent < kBytes; sent += kChunk) {
    size_t count = 0;
    Check(SSL_write_ex(ssl, buffer.data(), kChunk, &count) == 1, "plain write");
  }
  size_t received = 0;
  while (received < kBytes) {
    size_t count = 0;
    Check(SSL_read_ex(ssl, buffer.data(), buffer.size(), &count) == 1, "plain read");
    received += count;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  SSL_shutdown(ssl);
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(context);
  return seconds;
}

// Mirrors PlainSeconds: connect untimed, then write kBytes, then read kBytes. Taking the
// shared_ptr by value keeps the transport alive in the coroutine frame across suspensions.
asio::awaitable<double> OursAsync(std::shared_ptr<transport::TlsConnectionTransport> transport, int port) {
  co_await transport->ConnectAsync(transport::transport_kind::kTls, "localhost", port, {});
  auto stream = transport->GetStream();
  std::vector<uint8_t> buffer(kChunk, 0x5A);
  const auto start = Clock::now();
  for (size_t sent = 0; sent < kBytes; sent += kChunk) co_await stream->WriteBytesAsync(buffer);
  size_t received = 0;
  while (received < kBytes) {
    const size_t count = co_await stream->ReadAsync(buffer);
    // A zero count means the stream ended; without this check the loop would never finish.
    Check(count > 0, "our stream ended early");
    received += count;
  }
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

class LoopbackResolver final : public transport::HostResolver {
 public:
  asio::awaitable<std::vector<asio::ip::address>> ResolveAsync(std::string) override {
    co_return std::vector{asio::ip::make_address("127.0.0.1")};
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  platform::TestCertificateAuthority authority("Benchmark Root");
  // The certificate has to carry "localhost", the name both clients connect under.
  auto certificate = authority.Issue({"localhost", {"localhost"}, {"127.0.0.1"}});
  // The process id keeps runs in parallel from overwriting one another's anchors.
  const auto anchors =
      (std::filesystem::temp_directory_path() / ("tarvex_bench_anchors_" + std::to_string(getpid()) + ".pem"))
          .string();
  // The temporary stream closes at the end of this statement, so the file is complete before
  // TrustStore and the plain client are given its path.
  std::ofstream(anchors) << authority.Root().Pem();
  auto trust = std::make_shared<const platform::TrustStore>(anchors);

  PlainServer server(certificate);
  asio::thread_pool pool(2);
  auto connector =
      std::make_shared<transport::TcpConnector>(pool.get_executor(), std::make_shared<LoopbackResolver>());

  std::vector<double> plainSeconds;
  std::vector<double> oursSeconds;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    // Which side goes first alternates too, so neither always meets a warmer machine.
    double plain = 0;
    double ours = 0;
    auto runOurs = [&] {
      // A new transport per round means a new connection and handshake, as on the plain side.
      auto transport = std::make_shared<transport::TlsConnectionTransport>(connector, trust);
      ours = foundation::RunBlocking(pool.get_executor(), OursAsync(transport, server.Port()));
      transport->Close();
    };
    if (round % 2 == 0) {
      plain = PlainSeconds(server.Port(), anchors);
      runOurs();
    } else {
      runOurs();
      plain = PlainSeconds(server.Port(), anchors);
    }
    plainSeconds.push_back(plain);
    oursSeconds.push_back(ours);
    // Throughput is the inverse of time, so plain goes on top: 0.50 s plain against 0.625 s ours
    // gives 0.80, and above 1 ours is faster.
    ratios.push_back(plain / ours);
  }
  std::filesystem::remove(anchors);
  // Both directions count: 2 x 128 = 256 MiB, so a median of 0.5 s prints 512.0.
  const double megabytes = 2.0 * kBytes / (1 << 20);
  std::printf("plain_mib_per_s: %.1f (median)\n", megabytes / tarvex::bench::Median(plainSeconds));
  std::printf("ours_mib_per_s: %.1f (median)\n", megabytes / tarvex::bench::Median(oursSeconds));
  std::printf("ratio: %.2f\n", tarvex::bench::Median(ratios));
  return 0;
}

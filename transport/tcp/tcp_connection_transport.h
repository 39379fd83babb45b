#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/logging/log_source.h"
#include "transport/common/transport.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connector.h"

namespace tarvex::transport {

// The plain TCP connection transport (kind 3): connects to a host and port, or takes over a connection that a
// listener accepted, and hands its caller the connection's byte stream.
//
// Checks at entry: every operation but Dispose fails with ObjectDisposedException once disposed; GetStream,
// IsConnected, ConnectAsync and Close then fail with ConnectionClosedException once Close has run.
// Threads: any; a private lock guards the client and the closed flag and is never held across an await.
class TcpConnectionTransport final : public Transport {
 public:
  // A transport with a fresh dual-mode client, connected later by ConnectAsync through connector (none: the
  // process-wide connector).
  explicit TcpConnectionTransport(std::shared_ptr<TcpConnector> connector = nullptr);
  // A transport over an accepted, connected client.
  explicit TcpConnectionTransport(std::shared_ptr<SocketStream> acceptedClient);
  ~TcpConnectionTransport() override;

  // Adds the connection factory under kind 3 to table's connection side (at start-up, the process-wide
  // KeyedActionTable). The table refuses a second registration.
  template <class Table>
  static void Register(Table& table);

  // Takes over a connected client. The client this transport held before is released.
  void Attach(std::shared_ptr<SocketStream> client);

  TransportKind Kind() const override { return transport_kind::kTcp; }
  // Kind must be 3. Resolves host, connects within the connector's limit and describes the peer; the
  // certificate status is always none.
  asio::awaitable<ConnectionInfo> ConnectAsync(TransportKind kind, std::string host, int32_t port,
                                               ConnectOptions options) override;
  std::shared_ptr<foundation::ByteStream> Stream() override { return GetStream(); }
  std::shared_ptr<SocketStream> GetStream();
  bool IsConnected() override;

  // Ends the connection; a second call fails with ConnectionClosedException.
  void Close();
  void Close(bool abortive) override;
  void Dispose() noexcept override;
  bool IsDisposed() const;

  void ApplyFlag(bool flag) override;
  bool TransportFlag() const override;
  bool AutoFlush() const override;
  void SetAutoFlush(bool value) override;
  bool Query() const override { return false; }
  int32_t Mode() const override { return 1; }
  void SetPaused(bool) override {}
  std::any NegotiationInput() override { return {}; }  // a TCP connection has no certificate
  void InstallValue(int32_t) override {}
  std::optional<std::string> Description() override { return std::nullopt; }

  // The peer of a client: kind 3 with the address's plain text and the port, or the placeholder text and
  // port 0 when the client has no IP remote endpoint.
  static TransportEndpoint Describe(const SocketStream* client);

 private:
  void ThrowIfDisposed() const;
  std::shared_ptr<SocketStream> TakeOpenClient();

  mutable std::mutex sync_;
  std::shared_ptr<SocketStream> client_;
  std::shared_ptr<TcpConnector> connector_;
  foundation::LogSource logger_;
  bool disposed_ = false;
  bool transportFlag_ = false;
  bool autoFlush_ = false;
  bool closed_ = false;
};

// Creates TCP connection transports: kind 3 gives a new one, any other kind none.
class TcpConnectionTransportFactory final : public TransportFactory {
 public:
  explicit TcpConnectionTransportFactory(std::shared_ptr<TcpConnector> connector = nullptr)
      : connector_(std::move(connector)) {}
  std::shared_ptr<Transport> Create(TransportKind kind) override;

 private:
  std::shared_ptr<TcpConnector> connector_;
};

template <class Table>
void TcpConnectionTransport::Register(Table& table) {
  table.AddPrimary(transport_kind::kTcp, std::make_shared<TcpConnectionTransportFactory>());
}

}  // namespace tarvex::transport

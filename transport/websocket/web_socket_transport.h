#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "foundation/logging/log_source.h"
#include "foundation/platform/ios_gateway_provider.h"
#include "platform/trust/trust_store.h"
#include "transport/common/transport.h"
#include "transport/tcp/tcp_connector.h"
#include "transport/websocket/web_socket_connect_result.h"

namespace tarvex::transport {

class WebSocketConnection;

// The WebSocket connection transport: kind 1 (over TCP) and kind 2 (over TLS). Opening it yields an
// upgraded WebSocketStream that the session reads and writes as a plain byte stream; every write leaves at
// once (the stream writes through).
//
// Gateways: the gateway provider (the process-wide one unless one is given) names the HTTP gateways for
// the server URI, waiting for a configuration script when the settings name one. The transport tries them
// in order, each in an attempt of its own (WebSocketConnection), and connects directly only when none is
// named. The last attempt's failure ends the open.
//
// States: 0 created, 1 connecting, 2 connected, 4 failed, 5 closed after or during a connection, 6 closed
// before opening. ConnectAsync runs once, from state 0. Close during the attempt breaks a TCP connect
// still under way, and the attempt then ends with OperationCanceledException in state 5.
//
// Threads: any; a private lock guards the state and what it owns and is never held across an await or a
// network call.
class WebSocketTransport final : public Transport {
 public:
  explicit WebSocketTransport(TransportKind kind = transport_kind::kWebSocket,
                              std::shared_ptr<foundation::IosGatewayProvider> gateways = nullptr,
                              std::shared_ptr<TcpConnector> connector = nullptr,
                              std::shared_ptr<const platform::TrustStore> trust = nullptr);
  ~WebSocketTransport() override;

  // Stores the enabled TLS protocol flags and adds the factory under kinds 1 and 2 to the table's
  // connection side (at start-up, the process-wide KeyedActionTable).
  template <class Table>
  static void Register(int32_t enabledProtocols, Table& table);
  static int32_t EnabledProtocols() { return enabledProtocols_.load(); }
  static void SetEnabledProtocols(int32_t value) { enabledProtocols_.store(value); }

  // The process-wide gateway provider; made from the system's gateway settings on first use unless one
  // was set.
  static std::shared_ptr<foundation::IosGatewayProvider> GatewayProvider();
  static void SetGatewayProvider(std::shared_ptr<foundation::IosGatewayProvider> provider);

  // ws://host:port/ or wss://host:port/, an IPv6 literal in brackets. Other kinds: std::invalid_argument.
  static std::string BuildUri(TransportKind kind, const std::string& host, int32_t port);

  TransportKind Kind() const override;
  asio::awaitable<ConnectionInfo> ConnectAsync(TransportKind kind, std::string host, int32_t port,
                                               ConnectOptions options) override;
  std::shared_ptr<foundation::ByteStream> Stream() override { return GetStream(); }
  // None before the connection; InvalidOperationException once closed.
  std::shared_ptr<WebSocketStream> GetStream();
  bool IsConnected() override;
  // Not abortive: the close frame goes out (after what is buffered), then the streams and the socket
  // close; this runs on the connector's executor and never blocks the caller. When the close frame has not
  // gone out within the close limit (a write stalled on a peer that stopped reading), the connection is
  // reset. Abortive: no close frame.
  void Close(bool abortive) override;

  static constexpr std::chrono::milliseconds kDefaultCloseLimit{5000};
  // How long a graceful close may wait for its frame to go out, for every transport (tests shorten it).
  static std::chrono::milliseconds CloseLimit() { return std::chrono::milliseconds(closeLimitMs_.load()); }
  static void SetCloseLimit(std::chrono::milliseconds limit) { closeLimitMs_.store(limit.count()); }
  void Dispose() noexcept override;

  void ApplyFlag(bool flag) override;
  bool TransportFlag() const override;
  // The stream's flag: true once connected (the stream writes through), false before; setting it does not
  // make the stream hold writes back.
  bool AutoFlush() const override;
  void SetAutoFlush(bool value) override;
  bool Query() const override { return false; }
  int32_t Mode() const override { return 1; }
  void SetPaused(bool) override {}
  // The server certificate's DER bytes (std::vector<uint8_t>) for kind 2 once connected, else empty.
  std::any NegotiationInput() override;
  void InstallValue(int32_t) override {}
  std::optional<std::string> Description() override;

  bool IsServer() const;
  void SetIsServer(bool value);
  bool PeerCertificateValid() const;
  std::optional<PeerCertificateStatus> CertificateStatus() const;
  std::optional<platform::Certificate> RemoteCertificate() const;
  int32_t State() const;
  bool IsDisposed() const;
  // The gateway the connected stream went through, if any.
  std::optional<HostPort> GatewayUsed() const;

 private:
  asio::awaitable<std::vector<HostPort>> ResolveGateways(const std::string& uri);
  asio::awaitable<WebSocketConnectResult> ConnectVia(std::optional<HostPort> gateway,
                                                     const ConnectOptions& options);
  void CheckDisposed() const;
  static void CloseResources(const WebSocketConnectionResources& resources) noexcept;

  std::shared_ptr<foundation::IosGatewayProvider> gateways_;
  std::shared_ptr<TcpConnector> connector_;
  std::shared_ptr<const platform::TrustStore> trust_;
  foundation::LogSource logger_;

  mutable std::mutex sync_;
  std::string host_;
  std::string targetUri_;
  std::optional<CertificateOptions> options_;
  std::shared_ptr<WebSocketConnection> connection_;
  std::shared_ptr<WebSocketStream> stream_;
  WebSocketConnectionResources resources_;
  std::optional<PeerCertificateStatus> status_;
  std::optional<HostPort> gatewayUsed_;
  TransportKind kind_;
  int32_t port_ = 0;
  int32_t state_ = 0;
  bool closeRequested_ = false;
  bool disposed_ = false;
  bool isServer_ = false;
  bool transportFlag_ = false;
  bool peerCertificateValid_ = false;

  static inline std::atomic<int32_t> enabledProtocols_{0};
  static inline std::atomic<int64_t> closeLimitMs_{kDefaultCloseLimit.count()};
};

// Creates WebSocket transports for kinds 1 and 2; any other kind gives none.
class WebSocketTransportFactory final : public TransportFactory {
 public:
  std::shared_ptr<Transport> Create(TransportKind kind) override;
};

template <class Table>
void WebSocketTransport::Register(int32_t enabledProtocols, Table& table) {
  SetEnabledProtocols(enabledProtocols);
  auto factory = std::make_shared<WebSocketTransportFactory>();
  table.AddPrimary(transport_kind::kWebSocket, factory);
  table.AddPrimary(transport_kind::kWebSocketTls, factory);
}

}  // namespace tarvex::transport

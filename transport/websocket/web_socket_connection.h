#pragma once

#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "foundation/logging/log_source.h"
#include "platform/trust/certificate.h"
#include "platform/trust/trust_store.h"
#include "transport/common/certificate_options.h"
#include "transport/common/transport_endpoint.h"
#include "transport/tcp/tcp_connector.h"
#include "transport/websocket/web_socket_connect_result.h"

namespace tarvex::transport {

// One WebSocket connection attempt (kind 1: over TCP, kind 2: over TLS), directly or through an HTTP
// gateway:
//   1. TCP connection to the server, or to the gateway, through the shared connector (which applies the
//      connect limit of every transport);
//   2. kind 2 through a gateway: a CONNECT tunnel to the server (RFC 7231 4.3.6), then the TLS handshake
//      with the server inside it, the certificate judged by TlsCertificatePolicy;
//      kind 2 directly: the TLS handshake;
//   3. the WebSocket upgrade: through a plain gateway (kind 1) with the absolute target, else with the path.
// Until Connect succeeds the attempt owns the socket and streams; success hands them to the result. A
// failure leaves them with the attempt, which its owner disposes.
//
// Failures: socket and name failures as SocketException (number mapped by SocketErrorToCause); a gateway
// that refuses the tunnel or answers malformed: WebSocketException with a gateway cause (see
// GatewayRefusalCause) and its status and reason in the message; a certificate the policy
// rejects: CertificateFailureException carrying the status; other TLS failures unchanged; a refused upgrade:
// WebSocketException with its cause.
//
// Threads: one attempt runs on one coroutine; Abort may come from any thread.
class WebSocketConnection {
 public:
  WebSocketConnection(int32_t kind, std::string host, int32_t port, bool isServer,
                      std::optional<CertificateOptions> options, std::optional<HostPort> gateway,
                      std::shared_ptr<TcpConnector> connector = nullptr,
                      std::shared_ptr<const platform::TrustStore> trust = nullptr,
                      std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0));
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // Runs the attempt within its time limit (the connector's unless one was given): on expiry the socket is
  // closed and the attempt fails with SocketException 10060.
  asio::awaitable<WebSocketConnectResult> Connect();
  // Ends the attempt at whatever step it is: closes the socket (and the TLS layer).
  void Abort();
  void Dispose() noexcept;

  // The CONNECT request for the server, IPv6 literals bracketed.
  static std::string TunnelRequest(const std::string& host, int32_t port);
  // The TLS handshake's certificate callback.
  bool ValidateRemoteCertificate(const platform::Certificate* certificate,
                                 const std::vector<platform::ChainElement>* chain, int32_t policyErrors);

  int32_t Kind() const { return kind_; }
  const std::string& Host() const { return host_; }
  int32_t Port() const { return port_; }
  bool IsServer() const { return isServer_; }
  const std::optional<HostPort>& Gateway() const { return gateway_; }
  std::optional<PeerCertificateStatus> CertificateStatus() const;
  bool PeerCertificateValid() const;
  bool IsDisposed() const;

 private:
  // TCP connect, gateway tunnel, TLS handshake and upgrade, in order; fills result.
  asio::awaitable<void> ConnectStages(std::shared_ptr<SocketStream> client, std::string endpointHost,
                                      int32_t endpointPort, WebSocketConnectResult& result);
  asio::awaitable<void> OpenTunnel(const std::shared_ptr<SocketStream>& client);
  asio::awaitable<WebSocketUpgradeResult> Upgrade(const std::shared_ptr<SocketStream>& client,
                                                  const std::shared_ptr<TlsStream>& tls);

  int32_t kind_;
  std::string host_;
  int32_t port_;
  bool isServer_;
  std::optional<CertificateOptions> options_;
  std::optional<HostPort> gateway_;
  std::shared_ptr<TcpConnector> connector_;
  std::shared_ptr<const platform::TrustStore> trust_;
  std::chrono::milliseconds timeLimit_;
  foundation::LogSource logger_;

  mutable std::mutex sync_;  // guards what Abort, Dispose and the certificate callback touch
  std::shared_ptr<SocketStream> client_;
  std::shared_ptr<TlsStream> tls_;
  std::optional<PeerCertificateStatus> status_;
  bool peerCertificateValid_ = false;
  bool certificateRejected_ = false;
  bool connected_ = false;
  bool disposed_ = false;
};

}  // namespace tarvex::transport

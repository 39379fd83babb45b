#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging/log_source.h"
#include "platform/trust/certificate.h"
#include "platform/trust/trust_store.h"
#include "transport/common/transport.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connector.h"
#include "transport/tls/tls_stream.h"

namespace tarvex::transport {

// The TLS connection transport (kind 4): opens its own TCP connection exactly as the TCP transport does,
// then runs the TLS handshake for the host it connected to, validating the server's certificate with
// TlsCertificatePolicy and the connection's CertificateOptions. A certificate the policy rejects ends the
// handshake with CertificateFailureException (result code = the certificate's cause, status attached);
// other handshake failures give TlsFailureException; socket failures arrive as SocketException.
//
// Checks at entry: ObjectDisposedException once disposed; ConnectionClosedException once closed (Close
// included: a second Close fails). Threads: any; a private lock that is never held across an await.
class TlsConnectionTransport final : public Transport {
 public:
  explicit TlsConnectionTransport(std::shared_ptr<TcpConnector> connector = nullptr,
                                  std::shared_ptr<const platform::TrustStore> trust = nullptr);
  ~TlsConnectionTransport() override;

  // Stores the enabled protocols and adds the connection factory under kind 4 to table's connection side
  // (at start-up, the process-wide KeyedActionTable).
  template <class Table>
  static void Register(int32_t enabledProtocols, Table& table);

  // The enabled protocol-version flags of every TLS connection transport (0: the TLS layer's default).
  static int32_t EnabledProtocols() { return enabledProtocols_.load(); }
  static void SetEnabledProtocols(int32_t value) { enabledProtocols_.store(value); }

  TransportKind Kind() const override { return transport_kind::kTls; }
  asio::awaitable<ConnectionInfo> ConnectAsync(TransportKind kind, std::string host, int32_t port,
                                               ConnectOptions options) override;
  std::shared_ptr<foundation::ByteStream> Stream() override { return GetStream(); }
  std::shared_ptr<TlsStream> GetStream();
  bool IsConnected() override;

  void Close();
  void Close(bool abortive) override;
  void Dispose() noexcept override;

  // The handshake's certificate callback: validates with the policy and records the status.
  bool ValidateRemoteCertificate(const platform::Certificate* certificate,
                                 const std::vector<platform::ChainElement>* chain, int32_t policyErrors);

  bool IsServer() const;
  void SetIsServer(bool value);
  bool PeerCertificateValid() const;
  std::optional<PeerCertificateStatus> CertificateStatus() const;
  const std::string& TargetHost() const { return targetHost_; }
  std::optional<platform::Certificate> RemoteCertificate();

  void ApplyFlag(bool flag) override;
  bool TransportFlag() const override;
  bool AutoFlush() const override;
  void SetAutoFlush(bool value) override;
  bool Query() const override { return false; }
  int32_t Mode() const override { return 1; }
  void SetPaused(bool) override {}
  // The peer certificate's DER bytes (std::vector<uint8_t>), or empty before the handshake.
  std::any NegotiationInput() override;
  void InstallValue(int32_t) override {}
  // The summary line of the negotiated parameters once the handshake has completed.
  std::optional<std::string> Description() override;

 private:
  std::shared_ptr<SocketStream> TakeOpenClient();

  std::string targetHost_;
  std::optional<CertificateOptions> options_;
  mutable std::mutex sync_;
  std::optional<PeerCertificateStatus> status_;
  std::shared_ptr<SocketStream> client_;
  std::shared_ptr<TlsStream> tls_;
  std::shared_ptr<TcpConnector> connector_;
  std::shared_ptr<const platform::TrustStore> trust_;
  foundation::LogSource logger_;
  bool disposed_ = false;
  bool isServer_ = false;
  bool transportFlag_ = false;
  bool autoFlush_ = false;
  bool peerCertificateValid_ = false;
  bool certificateRejected_ = false;
  bool closed_ = false;

  static inline std::atomic<int32_t> enabledProtocols_{0};
};

// Creates TLS connection transports: kind 4 gives a new one, any other kind none.
class TlsConnectionTransportFactory final : public TransportFactory {
 public:
  std::shared_ptr<Transport> Create(TransportKind kind) override;
};

template <class Table>
void TlsConnectionTransport::Register(int32_t enabledProtocols, Table& table) {
  SetEnabledProtocols(enabledProtocols);
  table.AddPrimary(transport_kind::kTls, std::make_shared<TlsConnectionTransportFactory>());
}

}  // namespace tarvex::transport

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/logging/log_source.h"
#include "platform/trust/trust_store.h"
#include "transport/common/server_role_tls_transport.h"
#include "transport/tls/tls_stream.h"

namespace tarvex::transport {

// Secures a byte stream the caller already holds (the protocol session's stream upgrade) with a TLS client
// handshake towards the options' target host. The peer's certificate is checked like any other: chain and
// name against the target (or the entry's pin or explicit accept-any), and a certificate that fails ends
// the handshake with CertificateFailureException. Authenticates once per object.
class TlsServerTransport final : public ServerRoleTlsTransport {
 public:
  explicit TlsServerTransport(std::shared_ptr<const platform::TrustStore> trust = nullptr);
  ~TlsServerTransport() override;

  // Stores the enabled protocols and puts the factory into table's single TLS server-role slot, replacing
  // any earlier one (at start-up, the process-wide KeyedActionTable).
  template <class Table>
  static void Register(int32_t enabledProtocols, Table& table);

  static int32_t EnabledProtocols() { return enabledProtocols_.load(); }
  static void SetEnabledProtocols(int32_t value) { enabledProtocols_.store(value); }

  asio::awaitable<std::shared_ptr<foundation::ByteStream>> AuthenticateAsync(
      std::shared_ptr<foundation::ByteStream> inner, ServerRoleOptions options) override;
  bool PeerCertificateValid() const override;
  std::optional<PeerCertificateStatus> CertificateStatus() const override;
  std::optional<std::string> Description() override;
  // Ends the secured stream (not the inner one); a second call does nothing.
  void Close() override;
  void Dispose() noexcept override;

  // The handshake's certificate callback.
  bool ValidatePeerCertificate(const platform::Certificate* certificate,
                               const std::vector<platform::ChainElement>* chain, int32_t policyErrors);

  std::shared_ptr<TlsStream> Stream() const;

 private:
  mutable std::mutex sync_;
  std::optional<PeerCertificateStatus> status_;
  ServerRoleOptions options_;
  std::shared_ptr<TlsStream> tls_;
  std::shared_ptr<const platform::TrustStore> trust_;
  foundation::LogSource logger_;
  bool disposed_ = false;
  bool peerCertificateValid_ = false;
  bool certificateRejected_ = false;
  bool closed_ = false;

  static inline std::atomic<int32_t> enabledProtocols_{0};
};

class TlsServerTransportFactory final : public ServerRoleTlsTransportFactory {
 public:
  std::shared_ptr<ServerRoleTlsTransport> Create() override { return std::make_shared<TlsServerTransport>(); }
};

template <class Table>
void TlsServerTransport::Register(int32_t enabledProtocols, Table& table) {
  SetEnabledProtocols(enabledProtocols);
  table.SetTlsServerFactory(std::make_shared<TlsServerTransportFactory>());
}

}  // namespace tarvex::transport

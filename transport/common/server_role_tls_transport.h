#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "foundation/common/byte_stream.h"
#include "transport/common/certificate_options.h"
#include "transport/common/peer_certificate_status.h"

namespace tarvex::transport {

// What the protocol session passes when it secures its connection's stream.
struct ServerRoleOptions {
  std::string TargetHost;  // the host the handshake names and the certificate must match
  // The connection entry's certificate options, when the connection layer has them.
  std::optional<CertificateOptions> Certificate;
};

// Secures a byte stream that the caller already holds with a TLS handshake (the protocol session's stream
// upgrade). The handshake fails when the peer's certificate is not valid for the target host.
class ServerRoleTlsTransport {
 public:
  virtual ~ServerRoleTlsTransport() = default;

  // Runs the handshake over inner (left open when this transport is disposed) and yields the secured
  // stream. A second call on one object fails with InvalidOperationException.
  virtual asio::awaitable<std::shared_ptr<foundation::ByteStream>> AuthenticateAsync(
      std::shared_ptr<foundation::ByteStream> inner, ServerRoleOptions options) = 0;
  virtual bool PeerCertificateValid() const = 0;
  virtual std::optional<PeerCertificateStatus> CertificateStatus() const = 0;
  // The summary line of the negotiated parameters, or none before the handshake completed.
  virtual std::optional<std::string> Description() = 0;
  virtual void Close() = 0;
  virtual void Dispose() noexcept = 0;
};

class ServerRoleTlsTransportFactory {
 public:
  virtual ~ServerRoleTlsTransportFactory() = default;
  virtual std::shared_ptr<ServerRoleTlsTransport> Create() = 0;
};

}  // namespace tarvex::transport

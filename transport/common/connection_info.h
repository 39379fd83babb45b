#pragma once

#include <optional>

#include "transport/common/peer_certificate_status.h"
#include "transport/common/transport_endpoint.h"

namespace tarvex::transport {

// What a connection transport's connect yields: the peer and, for TLS, its certificate status.
struct ConnectionInfo {
  TransportEndpoint Endpoint;
  std::optional<PeerCertificateStatus> CertificateStatus;
};

}  // namespace tarvex::transport

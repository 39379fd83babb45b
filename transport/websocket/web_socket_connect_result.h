#pragma once

#include <memory>
#include <optional>

#include "transport/common/peer_certificate_status.h"
#include "transport/common/transport_endpoint.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tls/tls_stream.h"
#include "transport/websocket/web_socket_stream.h"

namespace tarvex::transport {

// What a connected WebSocket stream runs over: the socket, the TLS layer (kind 2 only) and whether the
// certificate policy accepted the peer with no remaining errors. Whoever holds it closes them.
struct WebSocketConnectionResources {
  std::shared_ptr<SocketStream> Client;
  std::shared_ptr<TlsStream> Tls;
  bool PeerCertificateValid = false;
};

// The outcome of the upgrade: the stream and the peer it reached (the gateway's address through a plain
// gateway).
struct WebSocketUpgradeResult {
  std::shared_ptr<WebSocketStream> Stream;
  TransportEndpoint Endpoint;
};

// The outcome of one successful connection attempt. It owns the resources now.
struct WebSocketConnectResult {
  std::shared_ptr<WebSocketStream> Stream;
  TransportEndpoint Endpoint;
  std::optional<PeerCertificateStatus> CertificateStatus;
  std::optional<HostPort> Gateway;
  WebSocketConnectionResources Resources;
};

}  // namespace tarvex::transport

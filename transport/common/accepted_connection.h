#pragma once

#include <memory>

#include "transport/common/transport.h"
#include "transport/common/transport_endpoint.h"

namespace tarvex::transport {

// One client accepted by a listening transport: its connected transport and the peer.
struct AcceptedConnection {
  std::shared_ptr<Transport> Connection;
  TransportEndpoint Peer;
};

}  // namespace tarvex::transport

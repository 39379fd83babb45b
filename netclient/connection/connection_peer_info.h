#pragma once

#include <string>

#include "netclient/connection/connection.h"

namespace tarvex::netclient {

// What is told about the peer of a new connection: its remote description, the peer's endpoint text (empty
// when the session knows none). Only logged.
struct ConnectionPeerInfo {
  std::string RemoteDescription;

  static ConnectionPeerInfo Of(const Connection& connection) { return {connection.Descriptor().Peer.PeerField2}; }
};

}  // namespace tarvex::netclient

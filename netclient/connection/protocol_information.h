#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/errors/value_record.h"
#include "netclient/connection/connection_descriptor.h"

namespace tarvex::netclient {

class SessionManager;

// The peer information record of a session: the first identity text, the endpoint text (the session's
// server endpoint), the second identity text, the peer's role name, the connection's certificate record
// (none without TLS facts) and the low byte of the peer identity's number.
struct PeerInformation {
  std::string First;
  std::string Endpoint;
  std::string Third;
  std::string Fourth;
  std::optional<foundation::ValueRecord> Record;
  uint8_t Flag = 0;
};

// What a session's connection tells about its peer: the first text (the connect's address), the peer name
// (the connect's name text) and the peer information record. Every text is empty when the session does not
// know it, so readers never meet a missing record.
struct ProtocolInformation {
  std::string FirstText;
  std::string PeerName;
  PeerInformation Peer;

  // Read from the session's descriptor; all empty before its first connect or accept.
  static ProtocolInformation From(const SessionManager& session);
  // The descriptor's peer record of the session: First, Endpoint, Third and Fourth as above, then the peer's
  // name and the peer identity's number in decimal (empty when the peer sent no identity).
  static ConnectionPeer PeerOf(const SessionManager& session);
};

}  // namespace tarvex::netclient

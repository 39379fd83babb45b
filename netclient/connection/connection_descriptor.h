#pragma once

#include <string>

namespace tarvex::netclient {

// The peer facts of a request, a connection and its session, each as a text: the first identity, the
// endpoint text (the session's server endpoint), the second identity, the peer's role name, the peer's name
// and the peer identity's number in decimal. Empty texts when the peer gave none.
struct ConnectionPeer {
  std::string PeerField1;
  std::string PeerField2;
  std::string PeerField3;
  std::string PeerField4;
  std::string PeerField5;
  std::string PeerField6;

  bool operator==(const ConnectionPeer&) const = default;
};

// The descriptor of one session request and of the connection made for it. For a connection the host
// opened: KindText is the connect's profile tag (a role name), RouteText its name text (for entries, the
// entry id before the first '|'; a waiter key comes back unchanged), OriginText its address.
struct ConnectionDescriptor {
  std::string KindText;
  std::string OriginText;
  std::string RouteText;
  ConnectionPeer Peer;

  bool operator==(const ConnectionDescriptor&) const = default;
};

}  // namespace tarvex::netclient

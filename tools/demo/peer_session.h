#pragma once

#include <cstdint>
#include <string>

// The host's side of a session with the test peer: connects through the connector controller, begins the
// session, sends a megabyte on the session's data stream and reads the peer's greeting back. Prints each
// step; true when all of them worked.
bool RunPeerSession(const std::string& scheme, int32_t port);

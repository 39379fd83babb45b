#pragma once

#include <string>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// A failed protocol handshake, with a message that the raiser formats. Logged when built.
class HandshakeException : public NetClientException {
 public:
  explicit HandshakeException(std::string message);
};

}  // namespace tarvex::netclient

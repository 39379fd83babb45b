#pragma once

#include <string>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// A network-client failure with the raiser's own message. Logged when built.
class CustomMessageException : public NetClientException {
 public:
  explicit CustomMessageException(std::string message);
};

}  // namespace tarvex::netclient

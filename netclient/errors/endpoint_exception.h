#pragma once

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// No transport or scheme for the endpoint's kind: NetClientStrings::Text17(), result code
// CauseCode::kEndpointKindUnsupported (0xC004C000). Logged when built.
class EndpointException : public NetClientException {
 public:
  EndpointException();
};

}  // namespace tarvex::netclient

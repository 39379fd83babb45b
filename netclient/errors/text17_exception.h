#pragma once

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// EndpointException's message (NetClientStrings::Text17()) with the default result code. Logged when built.
class Text17Exception : public NetClientException {
 public:
  Text17Exception();
};

}  // namespace tarvex::netclient

#pragma once

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// NetClientStrings::Text15(); the one member of the family that is not logged when built, for failures whose
// line is not wanted.
class Text15Exception : public NetClientException {
 public:
  Text15Exception();
};

}  // namespace tarvex::netclient

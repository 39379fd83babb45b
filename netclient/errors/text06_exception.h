#pragma once

#include <cstdint>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// A connection that closed before it was established: NetClientStrings::Text06(), with the default result
// code or the given one. Logged when built.
class Text06Exception : public NetClientException {
 public:
  Text06Exception();
  explicit Text06Exception(int32_t code);
};

}  // namespace tarvex::netclient

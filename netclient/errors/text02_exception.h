#pragma once

#include <cstdint>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// Access to the connection was refused: NetClientStrings::Text02(), with the default result code or the given
// one. Logged when built.
class Text02Exception : public NetClientException {
 public:
  Text02Exception();
  explicit Text02Exception(int32_t code);
};

}  // namespace tarvex::netclient

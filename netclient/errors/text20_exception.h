#pragma once

#include <string_view>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// A request that timed out: NetClientStrings::Text20(), filled with the detail when one is given (an
// argument, never the format) and with its placeholder left empty otherwise. Logged when built.
class Text20Exception : public NetClientException {
 public:
  Text20Exception();
  explicit Text20Exception(std::string_view detail);
};

}  // namespace tarvex::netclient

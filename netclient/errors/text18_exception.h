#pragma once

#include <string_view>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// The peer refused a request: NetClientStrings::Text18(), filled with the detail when one is given (an
// argument, never the format) and with its placeholder left empty otherwise. Logged when built.
class Text18Exception : public NetClientException {
 public:
  Text18Exception();
  explicit Text18Exception(std::string_view detail);
};

}  // namespace tarvex::netclient

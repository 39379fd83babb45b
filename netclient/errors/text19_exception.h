#pragma once

#include <string_view>

#include "netclient/errors/net_client_exception.h"

namespace tarvex::netclient {

// A request the peer does not support: NetClientStrings::Text19(), filled with the detail when one is given
// (an argument, never the format) and with its placeholder left empty otherwise. Logged when built.
class Text19Exception : public NetClientException {
 public:
  Text19Exception();
  explicit Text19Exception(std::string_view detail);
};

}  // namespace tarvex::netclient

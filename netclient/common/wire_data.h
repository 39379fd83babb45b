#pragma once

#include <string>
#include <string_view>

#include "netclient/common/endpoint_text.h"

namespace tarvex::netclient {

// The same splitting under the names the connection layer uses.
class WireData {
 public:
  static std::string TryRead(std::string_view address, bool& notAddress, std::string& rest,
                             std::string_view separator) {
    return EndpointText::SplitHost(address, notAddress, rest, separator);
  }
  // With `whole` set: whether the whole text is an IPv6 literal; otherwise whether one starts it.
  static bool IsIPv6Literal(std::string_view text, bool whole);
};

}  // namespace tarvex::netclient

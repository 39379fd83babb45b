#pragma once

#include <string>
#include <string_view>

namespace tarvex::netclient {

// Splits an endpoint text of the form host, separator, rest into the host and the rest, recognising IP
// address literals. An IPv6 host always comes back in brackets, an IPv4 host as written, and anything else
// whole, with `notAddress` set and no rest. Stateless; never throws.
class EndpointText {
 public:
  // The host returned for an address that is a lone at-sign after its leading one is dropped.
  static constexpr std::string_view kLoneAtSignHost = "@";

  static std::string SplitHost(std::string_view text, bool& notAddress, std::string& rest,
                               std::string_view separator);
  // Exactly three full stops, only digits and full stops, no run of more than three digits (values above
  // 255 and empty groups pass).
  static bool IsIPv4Text(std::string_view text);
  // The whole text is an IPv6 address, optionally with a '/' or '%' suffix.
  static bool IsIPv6Text(std::string_view text);
};

}  // namespace tarvex::netclient

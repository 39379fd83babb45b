#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gateway/gateway_entry.h"

namespace tarvex::platform {

// Reads what a configuration script answers for a URL: directives separated by ';', each "DIRECT" or a
// keyword and host[:port] ("PROXY h:p", "HTTP h:p", "HTTPS h:p", "SOCKS h:p", ...; keywords in any case).
//
// PROXY and HTTP name an HTTP gateway: of kind 4 for an http URL, kind 5 for an https URL. DIRECT gives an
// entry of kind 0 in its place, so that a connection without a gateway is tried where the script puts it
// (once: a repeated DIRECT adds nothing). Directives the gateway clients cannot use (HTTPS gateways reached
// over TLS, SOCKS) give no entry, and so do malformed ones. The port defaults to 80; an IPv6 host is written in brackets and given without them.
class ScriptResultParser {
 public:
  static std::vector<GatewayEntry> Parse(std::string_view result, std::string_view urlScheme);
};

}  // namespace tarvex::platform

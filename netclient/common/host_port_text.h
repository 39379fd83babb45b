#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/shared/host_port.h"

namespace tarvex::netclient {

// The text form "host:port" of a host and port. An IPv6 host is written and read in brackets, as
// EndpointText::SplitHost returns it ("[::1]:443" gives host "[::1]"); a bare IPv6 host is bracketed when
// written. Any other host is everything before the last colon and may be empty (":0" is host "" and port 0).
// The port is 1 to 5 decimal digits with a value of at most 65535. Stateless.
class HostPortText {
 public:
  static constexpr int32_t kMaxPort = 65535;

  // The one port rule of every endpoint this system stores or forms: 0 to kMaxPort.
  static constexpr bool IsPort(int64_t port) { return port >= 0 && port <= kMaxPort; }
  // Throws std::invalid_argument for a text without a port or with a port outside those rules.
  static foundation::HostPort Parse(std::string_view text);
  // Throws std::invalid_argument for a port outside IsPort: a text no Parse would take back is never formed.
  static std::string Format(const foundation::HostPort& value);
};

}  // namespace tarvex::netclient

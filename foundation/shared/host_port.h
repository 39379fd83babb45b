#pragma once

#include <cstdint>
#include <string>

namespace tarvex::foundation {

// A host name or address text with a port: the form of a gateway endpoint.
struct HostPort {
  std::string Host;
  int32_t Port = 0;

  friend bool operator==(const HostPort&, const HostPort&) = default;
};

}  // namespace tarvex::foundation

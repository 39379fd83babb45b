#pragma once

#include <cstdint>
#include <string>

#include "transport/common/transport_kind.h"

namespace tarvex::transport {

// A host name or address text with a port; also the form of a gateway endpoint.
struct HostPort {
  std::string Host;
  int32_t Port = 0;

  friend bool operator==(const HostPort&, const HostPort&) = default;
};

// A peer endpoint as the transports report it. TCP and TLS transports always report kind 3.
struct TransportEndpoint {
  HostPort Address;
  TransportKind Kind = transport_kind::kTcp;

  friend bool operator==(const TransportEndpoint&, const TransportEndpoint&) = default;
};

// The address text used when a socket has no IP remote endpoint.
inline constexpr const char* kUnknownEndpointText = "(unknown)";

}  // namespace tarvex::transport

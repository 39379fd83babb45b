#pragma once

#include <cstdint>
#include <string>

namespace tarvex::platform {

// The kinds of gateway entry the settings report for a URL.
namespace gateway_kind {
inline constexpr int32_t kDirect = 0;               // no gateway: a script's DIRECT, tried in its place
inline constexpr int32_t kConfigurationScript = 1;  // a script URL that decides the gateway
inline constexpr int32_t kHttp = 4;                 // an HTTP gateway for http URLs
inline constexpr int32_t kHttps = 5;                // an HTTP gateway for https URLs (reached with CONNECT)
}  // namespace gateway_kind

// One gateway entry: a host and port for kinds 4 and 5, the script URL for kind 1, nothing for kind 0.
struct GatewayEntry {
  int32_t kind = 0;
  std::string host;
  int32_t port = 0;
  std::string scriptUrl;

  friend bool operator==(const GatewayEntry&, const GatewayEntry&) = default;
};

}  // namespace tarvex::platform

#pragma once

#include <cstdint>

namespace tarvex::transport {

// The platform's set of TLS protocol-version flags, as enabled-protocol settings and negotiated versions
// carry them. 0 lets the TLS layer choose its defaults.
namespace ssl_protocols {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kSsl2 = 12;
inline constexpr int32_t kSsl3 = 48;
inline constexpr int32_t kTls10 = 192;
inline constexpr int32_t kDefault = 240;  // the platform default: the TLS layer's default versions
inline constexpr int32_t kTls11 = 768;
inline constexpr int32_t kTls12 = 3072;
inline constexpr int32_t kTls13 = 12288;
}  // namespace ssl_protocols

}  // namespace tarvex::transport

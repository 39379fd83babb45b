#pragma once

#include <cstdint>

namespace tarvex::transport {

// The transport type code that connection kinds, factories and endpoints carry.
using TransportKind = int32_t;

namespace transport_kind {
inline constexpr TransportKind kWebSocket = 1;
inline constexpr TransportKind kWebSocketTls = 2;
inline constexpr TransportKind kTcp = 3;
inline constexpr TransportKind kTls = 4;
// Has rules of its own in the protocol session; no transport registers it.
inline constexpr TransportKind kDirect = 5;
}  // namespace transport_kind

}  // namespace tarvex::transport

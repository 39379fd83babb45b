#pragma once

#include <cstdint>

#include "foundation/errors/status_code.h"

namespace tarvex::messaging {

// The status values that the message server, the row service and remote calls return (area 0x8A0F).
namespace message_status {
using foundation::StatusArea;
using foundation::StatusCode;
inline constexpr int32_t kNoProvider = StatusCode::Make(StatusArea::k8A0F, 0x0101);
inline constexpr int32_t kNoSchema = StatusCode::Make(StatusArea::k8A0F, 0x0103);
inline constexpr int32_t kCallTimedOut = StatusCode::Make(StatusArea::k8A0F, 0x010C);
inline constexpr int32_t kUnknownRowRequest = StatusCode::Make(StatusArea::k8A0F, 0x0204);
inline constexpr int32_t kMissingValueItem = StatusCode::Make(StatusArea::k8A0F, 0x0205);
inline constexpr int32_t kNotConnected = StatusCode::Make(StatusArea::k8A0F, 0x020A);
inline constexpr int32_t kCallAborted = StatusCode::Make(StatusArea::k8A0F, 0x020C);
inline constexpr int32_t kUnexpectedReply = StatusCode::Make(StatusArea::k8A0F, 0x0211);
// A payload that the session's frame form cannot carry (above 65527 bytes in the short form, or above the
// configured frame maximum); nothing is written. The standard invalid-argument result.
inline constexpr int32_t kPayloadTooLarge = static_cast<int32_t>(0x80070057u);
// The end of the peer's stream outside a reconnect; the receive loop ends.
inline constexpr int32_t kStreamEnded = static_cast<int32_t>(0xC004C005u);
// The default close code of Close(0) while no failure status is recorded.
inline constexpr int32_t kDefaultCloseCode = static_cast<int32_t>(0xC004C053u);
// A frame that cannot be read (a total below its header, or above the frame maximum); the session ends.
inline constexpr int32_t kMalformedFrame = static_cast<int32_t>(0xC004C01Au);
}  // namespace message_status

}  // namespace tarvex::messaging

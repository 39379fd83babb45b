#pragma once

#include <cstdint>

namespace tarvex::extensions {

// The broadcast status codes the extension publishes for the app. 0 is a fresh record's state; once
// kError is written no other code follows.
namespace broadcast_state {
inline constexpr int32_t kError = 1;
inline constexpr int32_t kStopped = 3;
inline constexpr int32_t kStarting = 5;
inline constexpr int32_t kHostStarting = 6;
inline constexpr int32_t kWaitingForViewer = 7;
inline constexpr int32_t kViewerConnected = 8;
inline constexpr int32_t kViewerDisconnected = 9;
inline constexpr int32_t kHostStopping = 10;
inline constexpr int32_t kHostStopped = 11;
}  // namespace broadcast_state

}  // namespace tarvex::extensions

#pragma once

#include <cstdint>

namespace tarvex::foundation {

// Process log level: a line of level L is written when Log::Level() >= L.
enum class LogLevel : int32_t {
  kOff = 0,
  kError = 1,
  kWarning = 2,
  kInfo = 3,
  kDebug = 4,
};

// Category bits of the 64-bit mask. A category-gated line is written only when its bits share at least one
// bit with Log::CategoryMask(). The named bits run from 0x100 (bit 8) to 0x100000000 (bit 32).
using LogCategory = int64_t;

namespace log_category {
inline constexpr LogCategory kTransport = 0x100;
inline constexpr LogCategory kConnection = 0x200;
inline constexpr LogCategory kStreamChannel = 0x400;
inline constexpr LogCategory kByteRing = 0x800;
inline constexpr LogCategory kSession = 0x1000;
inline constexpr LogCategory kProtocol = 0x2000;
inline constexpr LogCategory kRecordLead = 0x4000;
inline constexpr LogCategory kMessages = 0x8000;
inline constexpr LogCategory kRowService = 0x10000;
inline constexpr LogCategory kRemoteCalls = 0x20000;
inline constexpr LogCategory kServer = 0x40000;
inline constexpr LogCategory kSettings = 0x80000;
inline constexpr LogCategory kWorkers = 0x100000;
inline constexpr LogCategory kHost = 0x200000;
inline constexpr LogCategory kWebSocketConnection = 0x4000000;
inline constexpr LogCategory kWebSocketFrames = 0x8000000;
inline constexpr LogCategory kClipboard = 0x80000000;
}  // namespace log_category

}  // namespace tarvex::foundation

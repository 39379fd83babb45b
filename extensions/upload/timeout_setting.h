#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "foundation/logging/log_source.h"

namespace tarvex::extensions {

// The largest timeout in minutes whose milliseconds still fit a signed 32-bit count.
inline constexpr int32_t kMaxTimeoutMinutes = 35791;

// The timer interval of a stored timeout in minutes: none for -1 (no timeout); minutes x 60000 ms for 1 to
// kMaxTimeoutMinutes; any other value (0, below -1, above the maximum) gives no usable interval and reads as
// `defaultMinutes`, with a warning naming `settingName`. The product is formed in 64 bits.
std::optional<std::chrono::milliseconds> TimeoutInterval(int32_t minutes, int32_t defaultMinutes,
                                                         const char* settingName,
                                                         const foundation::LogSource& logger);

}  // namespace tarvex::extensions

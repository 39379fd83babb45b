/*
 * Turns a timeout setting in minutes into milliseconds, with -1 meaning no interval.
 */
#include "extensions/upload/timeout_setting.h"

namespace tarvex::extensions {

std::optional<std::chrono::milliseconds> TimeoutInterval(int32_t minutes, int32_t defaultMinutes,
                                                         const char* settingName,
                                                         const foundation::LogSource& logger) {
  if (minutes == -1) return std::nullopt;
  if (minutes < 1 || minutes > kMaxTimeoutMinutes) {
    logger.Warning("{0} of {1} minutes is out of range; using the default of {2}", settingName, minutes,
                   defaultMinutes);
    minutes = defaultMinutes;
    // The default may itself be -1; it gets no range check.
    if (minutes == -1) return std::nullopt;
  }
  // Widened before multiplying, since 35792 minutes would already overflow 32 bits; 5 gives
  // 300000.
  return std::chrono::milliseconds(int64_t{minutes} * 60000);
}

}  // namespace tarvex::extensions

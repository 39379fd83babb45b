// Feeds arbitrary stored texts to the log settings' number readers: a number read back is the one its
// decimal text gives, so a value round-trips through the store unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/config/log_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::foundation::LogSettings;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto level = LogSettings::ParseInt32(text)) {
    if (LogSettings::ParseInt32(std::to_string(*level)) != level) std::abort();
  }
  if (const auto mask = LogSettings::ParseInt64(text)) {
    if (LogSettings::ParseInt64(std::to_string(*mask)) != mask) std::abort();
  }
  return 0;
}

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/time_value.h"

namespace tarvex::settings {

// The fixed text forms of the settings documents: times as foundation::TimeValue's ISO 8601 UTC text
// ("yyyy-MM-ddTHH:mm:ss.fffffffZ", every tick round-trips), byte arrays as padded standard base64.
// The parsers throw std::invalid_argument for a text not in its form; FormatDateTime throws
// std::out_of_range for a time outside years 1 to 9999.
class JsonTextCodec {
 public:
  static std::string FormatDateTime(foundation::TimeValue value);
  static foundation::TimeValue ParseDateTime(std::string_view text);
  static std::string BytesToText(std::span<const uint8_t> bytes);
  static std::vector<uint8_t> TextToBytes(std::string_view text);
};

}  // namespace tarvex::settings

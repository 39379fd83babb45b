#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvex::server {

// The connection manager's periodic check interval as stored in the configuration store: a decimal text of
// milliseconds. Absent or empty gives the default; "0" turns the checks off. A text that is not a decimal
// 32-bit number, or is negative, also gives the default (Valid false, so the caller can log it once) rather
// than stopping every later check.
struct CheckInterval {
  static constexpr const char* kKey = "ConnectionCheckInterval";
  static constexpr int32_t kDefault = 43200000;

  int32_t Milliseconds = kDefault;
  bool Valid = true;

  static CheckInterval Parse(const std::optional<std::string>& text, int32_t fallback = kDefault);
};

}  // namespace tarvex::server

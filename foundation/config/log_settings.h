#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvex::foundation {

// Loads the process log level and category mask from the configuration store and writes them back.
// Values are decimal texts under fixed keys. No lock: the two log values are plain process-wide fields.
class LogSettings {
 public:
  static constexpr std::string_view kLevelKey = "Log.Level";
  static constexpr std::string_view kCategoryMaskKey = "Log.CategoryMask";

  // Level: no stored value gives 1 (errors only), a signed 32-bit decimal gives that number (no range
  // check), any other text (the empty text too) gives 0. Mask: a signed 64-bit decimal gives that number,
  // anything else 0 (hexadecimal is not read). Throws std::logic_error when no store is installed.
  static void Load();
  static void SaveLevel();
  static void SaveCategoryMask();

  // Decimal parse used for both values: optional white space around an optional sign and digits.
  static std::optional<int32_t> ParseInt32(std::string_view text);
  static std::optional<int64_t> ParseInt64(std::string_view text);
};

}  // namespace tarvex::foundation

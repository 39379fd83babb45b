/*
 * Converts between the stored decimal texts and the process log values. Load passes each text
 * through one strict parser, which accepts the whole trimmed text or gives none, and then picks
 * the fallback; the save methods write what that parser reads back.
 */
#include "foundation/config/log_settings.h"

#include <charconv>
#include <string>

#include "foundation/common/text_trim.h"
#include "foundation/config/config.h"
#include "foundation/logging/log.h"

namespace tarvex::foundation {
namespace {

template <class T>
std::optional<T> ParseDecimal(std::string_view text) {
  text = TrimText(text);
  // from_chars takes a minus but not a plus sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // With the plus gone, "+-1" would otherwise be read as -1.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Overflow such as "2147483648" for 32 bits sets the error, while "3x" parses as 3 without one
  // and is caught only by the end check.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int32_t> LogSettings::ParseInt32(std::string_view text) {
  return ParseDecimal<int32_t>(text);
}
std::optional<int64_t> LogSettings::ParseInt64(std::string_view text) {
  return ParseDecimal<int64_t>(text);
}

void LogSettings::Load() {
  const std::shared_ptr<ConfigStore> store = Config::RequireStore();
  std::optional<std::string> text;
  store->GetValue(kLevelKey, text);
  const int32_t level = text ? ParseInt32(*text).value_or(0) : 1;
  Log::SetLevel(level);

  // Keeps the level's text from being taken for the mask.
  text.reset();
  store->GetValue(kCategoryMaskKey, text);
  Log::SetCategoryMask(text ? ParseInt64(*text).value_or(0) : 0);
}

void LogSettings::SaveLevel() {
  Config::RequireStore()->SetValue(kLevelKey, std::to_string(Log::Level()));
}

void LogSettings::SaveCategoryMask() {
  Config::RequireStore()->SetValue(kCategoryMaskKey, std::to_string(Log::CategoryMask()));
}

}  // namespace tarvex::foundation

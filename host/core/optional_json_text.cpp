#include "host/core/optional_json_text.h"

#include "settings/json_settings_helpers.h"

namespace tarvex::host {

std::optional<std::string> GetOptionalText(const settings::Json& object, std::string_view key,
                                           std::optional<std::string> defaultValue) {
  // GetString checks the argument's and the member's kinds before presence is looked at.
  std::string text = settings::JsonSettingsHelpers::GetString(object, key, std::string());
  if (!settings::JsonSettingsHelpers::HasMember(object, key) || object.at(std::string(key)).is_null())
    return defaultValue;
  return text;
}

}  // namespace tarvex::host

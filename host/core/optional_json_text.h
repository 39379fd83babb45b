#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_json.h"

namespace tarvex::host {

// A text member that may be absent: the default for a missing member or one holding null, else the
// text (a member of another kind throws JsonSettingsException, as the settings helpers do).
std::optional<std::string> GetOptionalText(const settings::Json& object, std::string_view key,
                                           std::optional<std::string> defaultValue);

}  // namespace tarvex::host

/*
 * Builds the settings log component once, on first use, and shares it by reference.
 */
#include "settings/settings_log.h"

namespace tarvex::settings {

const foundation::LogComponent& SettingsLog::Component() {
  static const foundation::LogComponent kComponent{"KtSettings"};
  return kComponent;
}

}  // namespace tarvex::settings

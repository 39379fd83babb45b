#pragma once

#include "foundation/logging/log_component.h"
#include "foundation/logging/log_level.h"

namespace tarvex::settings {

// The settings component's log component and its trace categories.
class SettingsLog {
 public:
  static constexpr foundation::LogCategory kSettings = 0x80000;
  static constexpr foundation::LogCategory kServer = 0x40000;

  static const foundation::LogComponent& Component();
};

}  // namespace tarvex::settings

#pragma once

#include "foundation/logging/log_component.h"
#include "foundation/logging/log_level.h"

namespace tarvex::app {

// The log component of the app's pages and application object, and the category of every line they write.
const foundation::LogComponent& UiLog();
inline constexpr foundation::LogCategory kUiCategory = foundation::log_category::kHost;

}  // namespace tarvex::app

#pragma once

#include "foundation/logging/log_component.h"
#include "foundation/logging/log_level.h"

namespace tarvex::app {

// The log component of the app head (entry, delegate, service hub, status monitor) and its category.
const foundation::LogComponent& AppLog();
inline constexpr foundation::LogCategory kAppCategory = foundation::log_category::kHost;

}  // namespace tarvex::app

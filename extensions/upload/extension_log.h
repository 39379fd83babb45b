#pragma once

#include "foundation/logging/log_component.h"
#include "foundation/logging/log_level.h"

namespace tarvex::extensions {

// The log component of the upload extension and the category of its trace lines.
const foundation::LogComponent& ExtensionLog();
inline constexpr foundation::LogCategory kExtensionCategory = foundation::log_category::kHost;

}  // namespace tarvex::extensions

#pragma once

#include "foundation/logging/log_component.h"
#include "foundation/logging/log_level.h"

namespace tarvex::host {

// The host core's log component, which every logger of this library is created with, and the category bit
// its lines carry.
class HostLog {
 public:
  static constexpr foundation::LogCategory kHostCategory = 0x200000;
  static const foundation::LogComponent& Component();
};

}  // namespace tarvex::host

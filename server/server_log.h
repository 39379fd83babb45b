#pragma once

#include "foundation/logging/log_component.h"
#include "foundation/logging/log_level.h"
#include "foundation/logging/log_source.h"

namespace tarvex::server {

// The session server's log component and its trace categories.
class ServerLog {
 public:
  static constexpr foundation::LogCategory kServer = 0x40000;
  static constexpr foundation::LogCategory kStatus = 0x100000;
  static constexpr foundation::LogCategory kClose = 0x8000;

  static const foundation::LogComponent& Component();
  // A source for the records and helpers that have no object of their own to name.
  static const foundation::LogSource& Source();
};

}  // namespace tarvex::server

#pragma once

#include "foundation/logging/log_component.h"

namespace tarvex::messaging {

// The message server's log component, created once on first use.
class MessagingLog {
 public:
  static const foundation::LogComponent& Component();
};

}  // namespace tarvex::messaging

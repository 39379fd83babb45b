#pragma once

#include "foundation/logging/log_component.h"

namespace tarvex::messaging {

// The log component of the clipboard transfer.
class ClipboardLog {
 public:
  static const foundation::LogComponent& Component();
};

}  // namespace tarvex::messaging

#pragma once

#include "foundation/logging/log_component.h"

namespace tarvex::netclient {

// The network client's log component, created once on first use.
class NetClientLog {
 public:
  static const foundation::LogComponent& Component();
};

}  // namespace tarvex::netclient

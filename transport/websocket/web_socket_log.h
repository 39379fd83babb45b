#pragma once

#include "foundation/logging/log_component.h"

namespace tarvex::transport {

// The WebSocket component's one log component; every logger of the component is built from it.
foundation::LogComponent& WebSocketLog();

}  // namespace tarvex::transport

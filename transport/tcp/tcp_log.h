#pragma once

#include "foundation/logging/log_component.h"

namespace tarvex::transport {

// The logger of the TCP transport component; every line uses the transports' category.
const foundation::LogComponent& TcpLog();

}  // namespace tarvex::transport

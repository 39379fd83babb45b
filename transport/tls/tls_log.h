#pragma once

#include "foundation/logging/log_component.h"

namespace tarvex::transport {

// The logger of the TLS transport component.
const foundation::LogComponent& TlsLog();

}  // namespace tarvex::transport

/*
 * Builds the TLS log component once, on first use, and shares it.
 */
#include "transport/tls/tls_log.h"

namespace tarvex::transport {

const foundation::LogComponent& TlsLog() {
  static const foundation::LogComponent kComponent{"ZelvarPortTransportSSL"};
  return kComponent;
}

}  // namespace tarvex::transport

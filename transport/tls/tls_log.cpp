#include "transport/tls/tls_log.h"

namespace tarvex::transport {

const foundation::LogComponent& TlsLog() {
  static const foundation::LogComponent component{"ZelvarPortTransportSSL"};
  return component;
}

}  // namespace tarvex::transport

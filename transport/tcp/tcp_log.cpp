/*
 * Builds the TCP log component on first use and returns that same object afterwards.
 */
#include "transport/tcp/tcp_log.h"

namespace tarvex::transport {

const foundation::LogComponent& TcpLog() {
  static const foundation::LogComponent kComponent{"ZelvarPortTransportTCP"};
  return kComponent;
}

}  // namespace tarvex::transport

#include "transport/tcp/tcp_log.h"

namespace tarvex::transport {

const foundation::LogComponent& TcpLog() {
  static const foundation::LogComponent component{"ZelvarPortTransportTCP"};
  return component;
}

}  // namespace tarvex::transport

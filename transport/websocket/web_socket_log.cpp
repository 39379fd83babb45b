/*
 * Builds the shared log component on first use, once even with several threads.
 */
#include "transport/websocket/web_socket_log.h"

namespace tarvex::transport {

foundation::LogComponent& WebSocketLog() {
  static foundation::LogComponent component{"ZelvarPortTransportWebSockets"};
  return component;
}

}  // namespace tarvex::transport

/*
 * Hands out one shared log component, built thread-safely on the first call.
 */
#include "netclient/protocol/net_client_log.h"

namespace tarvex::netclient {

const foundation::LogComponent& NetClientLog::Component() {
  static const foundation::LogComponent component{"ZelvarPortNetClient"};
  return component;
}

}  // namespace tarvex::netclient

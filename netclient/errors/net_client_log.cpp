/*
 * Keeps the log component in a function-local static, so concurrent first callers still construct
 * it once.
 */
#include "netclient/errors/net_client_log.h"

namespace tarvex::netclient {

const foundation::LogComponent& NetClientLog::Component() {
  static const foundation::LogComponent kComponent{"ZelvarPortNetClient"};
  return kComponent;
}

}  // namespace tarvex::netclient

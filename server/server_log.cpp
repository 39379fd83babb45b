/*
 * Holds the server's log component and log source as function-local statics, built on first use,
 * so the source finds its component already constructed.
 */
#include "server/server_log.h"

namespace tarvex::server {

const foundation::LogComponent& ServerLog::Component() {
  static const foundation::LogComponent kComponent{"KtServer"};
  return kComponent;
}

const foundation::LogSource& ServerLog::Source() {
  static const foundation::LogSource kSource{Component(), std::string("server")};
  return kSource;
}

}  // namespace tarvex::server

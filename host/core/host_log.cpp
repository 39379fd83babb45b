/*
 * Supplies one shared log component, built on the first call.
 */
#include "host/core/host_log.h"

namespace tarvex::host {

const foundation::LogComponent& HostLog::Component() {
  static const foundation::LogComponent kComponent{"HostCore"};
  return kComponent;
}

}  // namespace tarvex::host

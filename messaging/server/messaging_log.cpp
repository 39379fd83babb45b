/*
 * Supplies the function-local static component through which this namespace's code writes traces.
 */
#include "messaging/server/messaging_log.h"

namespace tarvex::messaging {

const foundation::LogComponent& MessagingLog::Component() {
  static const foundation::LogComponent component("Tarvex.Messaging");
  return component;
}

}  // namespace tarvex::messaging

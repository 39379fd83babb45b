/*
 * Creates the log component on the first call and returns that same object afterwards.
 */
#include "messaging/clipboard/clipboard_log.h"

namespace tarvex::messaging {

const foundation::LogComponent& ClipboardLog::Component() {
  static const foundation::LogComponent kComponent{"ZelvarPortClipboard"};
  return kComponent;
}

}  // namespace tarvex::messaging

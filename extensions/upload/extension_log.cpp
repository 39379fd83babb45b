/*
 * Hands out one shared log component, built on the first call.
 */
#include "extensions/upload/extension_log.h"

namespace tarvex::extensions {

const foundation::LogComponent& ExtensionLog() {
  static const foundation::LogComponent kComponent{"ExtensionLog"};
  return kComponent;
}

}  // namespace tarvex::extensions

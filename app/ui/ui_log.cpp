/*
 * Holds the UI's one log component, built on first use.
 */
#include "app/ui/ui_log.h"

namespace tarvex::app {

const foundation::LogComponent& UiLog() {
  static const foundation::LogComponent kComponent{"Tarvex.iOS.UI"};
  return kComponent;
}

}  // namespace tarvex::app

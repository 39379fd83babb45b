#include "app/ios/app_log.h"

namespace tarvex::app {

const foundation::LogComponent& AppLog() {
  static const foundation::LogComponent kComponent{"Tarvex.iOS"};
  return kComponent;
}

}  // namespace tarvex::app

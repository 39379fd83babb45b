#pragma once

#include <memory>

#include "app/ui/app_environment.h"
#include "app/ui/broadcast_status_monitor_interface.h"

namespace tarvex::app {

// How the UI library reaches the app head's two long-lived objects. Both live for the whole process.
class IAppHostServices {
 public:
  virtual ~IAppHostServices() = default;
  virtual std::shared_ptr<IAppEnvironment> Environment() = 0;
  virtual std::shared_ptr<IBroadcastStatusMonitor> StatusMonitor() = 0;
};

}  // namespace tarvex::app

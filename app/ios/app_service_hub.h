#pragma once

#include <memory>

#include "app/ios/app_environment.h"
#include "app/ios/broadcast_status_monitor.h"
#include "app/ui/app_host_services.h"
#include "foundation/logging/log_source.h"
#include "platform/mainthread/main_dispatcher.h"

namespace tarvex::app {

// The app head's process-wide hub: the app's environment and the broadcast status monitor, made together
// on the first read of Instance (the environment first, since the monitor makes the shared store over the
// environment's app-group store). Both live until the process ends.
class AppServiceHub {
 public:
  // What the hub is made with; set before the first Instance read. The monitor raises its changes through
  // the dispatcher (the UI thread's).
  struct Options {
    std::shared_ptr<platform::MainDispatcher> dispatcher;
  };
  static void Configure(Options options);

  // Made once, also when first read from two threads at once. A failure of the environment or the monitor
  // propagates to the reader and leaves no hub.
  static AppServiceHub& Instance();

  const std::shared_ptr<AppEnvironment>& Environment() const { return environment_; }
  const std::shared_ptr<BroadcastStatusMonitor>& StatusMonitor() const { return statusMonitor_; }

  // How many hubs this process has made (for tests of the one-time creation).
  static int Constructions();
  // Forgets the hub, for tests.
  static void ResetForTesting();

  explicit AppServiceHub(const Options& options);

 private:
  foundation::LogSource logger_;
  std::shared_ptr<AppEnvironment> environment_;
  std::shared_ptr<BroadcastStatusMonitor> statusMonitor_;
};

// The UI library's view of the hub; holds no state.
class AppHostServices final : public IAppHostServices {
 public:
  std::shared_ptr<IAppEnvironment> Environment() override { return AppServiceHub::Instance().Environment(); }
  std::shared_ptr<IBroadcastStatusMonitor> StatusMonitor() override {
    return AppServiceHub::Instance().StatusMonitor();
  }
};

}  // namespace tarvex::app

#pragma once

#include <any>
#include <memory>

#include "app/ui/app_environment.h"
#include "app/ui/app_host_services.h"
#include "app/ui/broadcast_status_monitor_interface.h"
#include "app/ui/launch_target.h"
#include "app/ui/serial_worker.h"
#include "app/ui/start_sharing_page.h"
#include "foundation/config/config_store.h"
#include "foundation/logging/log_source.h"
#include "platform/ui/device_information.h"
#include "platform/ui/navigation.h"

namespace tarvex::host {
class SharedStore;
}

namespace tarvex::app {

// The UI library's application object: initialises itself once from the app head's services, keeps what
// the pages reach through it, makes the window's root page and relays the window's life-cycle events to
// the environment, the shared store and the start page. One per process, made and used on the UI thread;
// Current() answers it while it lives.
class App {
 public:
  // The device facts default to this system's own.
  explicit App(std::shared_ptr<IAppHostServices> services,
               std::shared_ptr<const platform::DeviceInformation> device = nullptr);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  static App* Current();

  // Runs once; later calls log and return. A failure propagates and leaves IsInitialized false.
  void Initialize(IAppHostServices& services);

  // Makes the root page (kept as StartPage) with the launcher in the picker's place.
  StartSharingPage& CreateWindow(std::shared_ptr<IBroadcastLauncher> launcher, platform::Navigation* navigation,
                                 StartSharingPage::ModeSource modes = {});

  void OnWindowCreated();
  void OnWindowActivated();
  void OnWindowDeactivated();
  // Saves the host settings on a thread of its own (the save may wait for the write slot), then tells the
  // start page and the environment.
  void OnWindowStopped();
  void OnWindowResumed();
  void OnWindowDestroying();

  // Saves the host settings document on the background thread (the save may wait for the write slot);
  // the pages call it after each change of the host entries.
  void SaveHostSettingsLater();
  // Waits until the host settings saves asked for so far have run.
  void DrainBackgroundWork() { background_.Drain(); }

  const std::shared_ptr<IAppEnvironment>& Environment() const { return environment_; }
  const std::shared_ptr<foundation::ConfigStore>& ConfigStore() const { return configStore_; }
  const std::shared_ptr<IBroadcastStatusMonitor>& StatusMonitor() const { return statusMonitor_; }
  const std::shared_ptr<host::SharedStore>& SharedStore() const { return sharedStore_; }
  // The environment's connection context, read at initialisation; the endpoint page's tests start with it.
  const std::any& ConnectionContext() const { return connectionContext_; }
  const platform::DeviceInformation& Device() const { return *device_; }
  StartSharingPage* StartPage() const { return startPage_.get(); }
  bool IsInitialized() const { return isInitialized_; }

  // The one-shot latch of the start request: cleared when the window is created or resumed.
  static bool StartRequestHandled;

 private:
  std::shared_ptr<IAppHostServices> services_;
  std::shared_ptr<const platform::DeviceInformation> device_;
  std::shared_ptr<IAppEnvironment> environment_;
  std::shared_ptr<foundation::ConfigStore> configStore_;
  std::shared_ptr<IBroadcastStatusMonitor> statusMonitor_;
  std::shared_ptr<host::SharedStore> sharedStore_;
  std::any connectionContext_;
  std::unique_ptr<StartSharingPage> startPage_;
  foundation::LogSource logger_;
  bool isInitialized_ = false;
  // Last member: its destructor runs the queued saves while the store above still lives.
  SerialWorker background_;
};

}  // namespace tarvex::app

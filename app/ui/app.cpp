/*
 * Builds the application object from the host services and passes window events on to the
 * environment, the start page and the shared store. The constructor publishes the object as
 * current and initialises it at once, throwing std::logic_error when a needed service is null. The
 * host session must be initialised before its shared store is taken, and host settings are loaded
 * into that store before any window event can save them. Saves run on the background worker, so
 * the event handlers queue them and go on.
 */
#include "app/ui/app.h"

#include <stdexcept>

#include "app/ui/ui_log.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "settings/settings_controller.h"

namespace tarvex::app {
namespace {

App*& CurrentApp() {
  static App* current = nullptr;
  return current;
}

// The reference does not keep the object alive: with a temporary pointer, use it within the same
// expression.
template <class T>
T& Required(const std::shared_ptr<T>& object, const char* what) {
  if (!object) throw std::logic_error(std::string("App: no ") + what);
  return *object;
}

}  // namespace

bool App::StartRequestHandled = false;

App::App(std::shared_ptr<IAppHostServices> services, std::shared_ptr<const platform::DeviceInformation> device)
    : services_(std::move(services)),
      device_(device ? std::move(device) : std::make_shared<platform::LinuxDeviceInformation>()),
      logger_(foundation::LogSource::For(UiLog(), this)) {
  CurrentApp() = this;
  Initialize(Required(services_, "host services"));
}

App::~App() {
  // Queued saves finish first; then the page goes while the App it refers to still has its
  // members.
  background_.Drain();
  startPage_.reset();
  // A later App may have taken the slot, and the end of an earlier one must not clear it.
  if (CurrentApp() == this) CurrentApp() = nullptr;
}

App* App::Current() { return CurrentApp(); }

void App::Initialize(IAppHostServices& services) {
  logger_.Trace(kUiCategory, "Initialize");
  if (isInitialized_) return;
  logger_.Trace(kUiCategory, "Initializing from the host services");
  // The first read of the environment creates the app head's hub and with it the shared store (mode 2).
  environment_ = services.Environment();
  configStore_ = Required(services.Environment(), "environment").ConfigStore();
  statusMonitor_ = services.StatusMonitor();
  Required(statusMonitor_, "status monitor");
  connectionContext_ = Required(services.Environment(), "environment").ConnectionContext();
  host::HostSession::Initialize(configStore_, PlatformCheck::HostMode(*device_), 7,
                                PlatformCheck::QualityPreset(*device_), false);
  // Taken back from the session because an earlier initialisation wins: this may be a store with
  // another mode than the one just passed.
  sharedStore_ = host::HostSession::SharedStore();
  sharedStore_->EnsureHostSettingsLoaded(*settings::SettingsController::Instance());
  isInitialized_ = true;
}

StartSharingPage& App::CreateWindow(std::shared_ptr<IBroadcastLauncher> launcher, platform::Navigation* navigation,
                                    StartSharingPage::ModeSource modes) {
  // A second call destroys the earlier page, so references to it end there.
  startPage_ = std::make_unique<StartSharingPage>(*this, std::move(launcher), navigation, std::move(modes));
  return *startPage_;
}

void App::OnWindowCreated() {
  logger_.Trace(kUiCategory, "Window created");
  StartRequestHandled = false;
}

void App::OnWindowActivated() {
  logger_.Trace(kUiCategory, "Window activated");
  if (environment_) environment_->OnActivated();
}

void App::OnWindowDeactivated() {
  logger_.Trace(kUiCategory, "Window deactivated");
  if (environment_) environment_->OnDeactivated();
}

void App::OnWindowStopped() {
  logger_.Trace(kUiCategory, "Window stopped");
  auto store = sharedStore_;
  Required(store, "shared store");
  // The job holds its own pointer to the store and looks the settings up when it runs.
  background_.Post([store] { store->SaveHostSettings(*settings::SettingsController::Instance()); });
  if (startPage_) startPage_->OnAppStopped();
  if (environment_) environment_->OnStopped();
}

void App::SaveHostSettingsLater() {
  auto store = sharedStore_;
  Required(store, "shared store");
  background_.Post([store] { store->SaveHostSettings(*settings::SettingsController::Instance()); });
}

void App::OnWindowResumed() {
  logger_.Trace(kUiCategory, "Window resumed");
  StartRequestHandled = false;
  if (environment_) environment_->OnActivated();
}

void App::OnWindowDestroying() {
  logger_.Trace(kUiCategory, "Window destroying");
  // A window that is stopped and then destroyed sends OnStopped twice.
  if (environment_) environment_->OnStopped();
}

}  // namespace tarvex::app

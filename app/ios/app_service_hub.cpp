#include "app/ios/app_service_hub.h"

#include <atomic>
#include <mutex>

#include "app/ios/app_log.h"

namespace tarvex::app {
namespace {

std::mutex& HubLock() {
  static std::mutex lock;
  return lock;
}
// Guarded by HubLock.
std::unique_ptr<AppServiceHub>& Hub() {
  static std::unique_ptr<AppServiceHub> hub;
  return hub;
}
AppServiceHub::Options& Configured() {
  static AppServiceHub::Options options;
  return options;
}
std::atomic<int> constructions{0};

}  // namespace

void AppServiceHub::Configure(Options options) {
  std::lock_guard lock(HubLock());
  Configured() = std::move(options);
}

AppServiceHub& AppServiceHub::Instance() {
  std::lock_guard lock(HubLock());
  if (!Hub()) Hub() = std::make_unique<AppServiceHub>(Configured());
  return *Hub();
}

AppServiceHub::AppServiceHub(const Options& options) : logger_(foundation::LogSource::For(AppLog(), this)) {
  ++constructions;
  logger_.Trace(kAppCategory, "Creating the app's services");
  auto environment = std::make_shared<AppEnvironment>();
  environment->Initialize();
  environment_ = std::move(environment);
  BroadcastStatusMonitor::Parts parts;
  parts.dispatcher = options.dispatcher;
  statusMonitor_ = std::make_shared<BroadcastStatusMonitor>(environment_->ConfigStore(), std::move(parts));
}

int AppServiceHub::Constructions() { return constructions.load(); }

void AppServiceHub::ResetForTesting() {
  std::lock_guard lock(HubLock());
  Hub().reset();
}

}  // namespace tarvex::app

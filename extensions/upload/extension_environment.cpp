/*
 * Builds what one broadcast runs on and connects its host sessions to the broadcast controller.
 * Prepare must come first, because it initializes the process-wide host session state from which
 * Store takes the shared store.
 */
#include "extensions/upload/extension_environment.h"

#include "extensions/upload/host_session_bridge.h"
#include "extensions/upload/sample_handler.h"
#include "foundation/platform/ios_environment.h"
#include "host/core/host_exception.h"
#include "host/core/host_session.h"

namespace tarvex::extensions {

std::shared_ptr<ExtensionEnvironment> ExtensionEnvironment::Prepare() {
  auto environment = std::make_shared<foundation::IosEnvironment>();
  environment->Initialize(true);
  host::HostSession::Initialize(foundation::IosEnvironment::AppGroupStore(), kHostMode, kSecondHostOption, 0, true);
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  return std::shared_ptr<ExtensionEnvironment>(new ExtensionEnvironment(std::move(environment)));
}

std::shared_ptr<BroadcastStore> ExtensionEnvironment::Store() const {
  return std::make_shared<SharedStoreBroadcastStore>(host::HostSession::SharedStore());
}

std::shared_ptr<BroadcastHostSession> ExtensionEnvironment::CreateHostSession(SampleHandler& handler) const {
  // Without a shared_ptr owning the handler, lock gives null and the call throws before any
  // session is made.
  auto owner = handler.weak_from_this().lock();
  if (!owner) throw host::HostException("The broadcast controller is not shared.");
  auto session = std::make_shared<host::HostSession>(environment_);
  return HostSessionBridge::Create(std::move(session), HostSessionReports::To(owner));
}

}  // namespace tarvex::extensions

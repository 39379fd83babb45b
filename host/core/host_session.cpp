#include "host/core/host_session.h"

#include <mutex>
#include <stdexcept>

#include "foundation/platform/ios_environment.h"

namespace tarvex::host {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<SharedStore>& Published() {
  static std::shared_ptr<SharedStore> store;
  return store;
}

}  // namespace

void HostSession::Initialize(std::shared_ptr<foundation::ConfigStore> store, int32_t mode, int32_t second,
                             int32_t qualityPreset, bool saveFreshCopy) {
  std::lock_guard lock(Lock());
  if (Published()) return;
  auto shared = std::make_shared<host::SharedStore>(std::move(store));
  Published() = shared;
  shared->Initialize(mode, second, qualityPreset, saveFreshCopy);
  foundation::IosEnvironment::SetPendingStartRequestProvider([weak = std::weak_ptr(shared)] {
    const auto store = weak.lock();
    return store ? store->LoadInfoRecord() : nullptr;
  });
}

std::shared_ptr<SharedStore> HostSession::SharedStore() {
  std::lock_guard lock(Lock());
  if (!Published()) throw std::logic_error("The shared store is not initialised: call HostSession::Initialize");
  return Published();
}

void HostSession::ResetForTesting() {
  std::lock_guard lock(Lock());
  Published().reset();
  foundation::IosEnvironment::SetPendingStartRequestProvider(nullptr);
}

}  // namespace tarvex::host

/*
 * Keeps one process-wide state with two slots guarded in different ways: the store pointer is an
 * atomic shared_ptr, swapped and read without the mutex, while the settings pointer is read,
 * created and replaced under holderLock.
 */
#include "foundation/config/config.h"

#include <stdexcept>

namespace tarvex::foundation {

struct Config::State {
  std::atomic<std::shared_ptr<ConfigStore>> store{std::make_shared<DefaultConfigStore>()};
  std::mutex holderLock;
  std::shared_ptr<ConfigSharedSettings> sharedSettings;
};

Config::State& Config::Instance() {
  // Created on first use, so the default store exists before any reader, whatever the order of static
  // initialisation.
  static State state;
  return state;
}

std::shared_ptr<ConfigStore> Config::Store() {
  return Instance().store.load(std::memory_order_acquire);
}

void Config::SetStore(std::shared_ptr<ConfigStore> store) {
  Instance().store.store(std::move(store), std::memory_order_release);
}

std::shared_ptr<ConfigStore> Config::RequireStore() {
  // The local copy keeps the checked store alive and the same for the caller, even if SetStore
  // swaps the slot right after the check.
  std::shared_ptr<ConfigStore> store = Store();
  if (!store) throw std::logic_error("no configuration store is installed");
  return store;
}

std::shared_ptr<ConfigSharedSettings> Config::SharedSettings() {
  State& state = Instance();
  std::lock_guard lock(state.holderLock);
  // Check and creation share one hold of the lock, so concurrent first readers get the same
  // object. After SetSharedSettings(nullptr) the next read creates a new one.
  if (!state.sharedSettings) state.sharedSettings = std::make_shared<ConfigSharedSettings>(true, true, true);
  return state.sharedSettings;
}

void Config::SetSharedSettings(std::shared_ptr<ConfigSharedSettings> settings) {
  State& state = Instance();
  std::lock_guard lock(state.holderLock);
  state.sharedSettings = std::move(settings);
}

}  // namespace tarvex::foundation

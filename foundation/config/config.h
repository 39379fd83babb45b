#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/config/config_shared_settings.h"
#include "foundation/config/config_store.h"

namespace tarvex::foundation {

// The process-wide holder of the configuration store and of the shared settings object.
class Config {
 public:
  // The current store: a DefaultConfigStore until start-up installs a backend. Read without a lock.
  static std::shared_ptr<ConfigStore> Store();
  // Replaces the store (no check: an empty pointer leaves the process without a store, and the store's users
  // then fail with std::logic_error).
  static void SetStore(std::shared_ptr<ConfigStore> store);
  // The current store; throws std::logic_error when none is installed.
  static std::shared_ptr<ConfigStore> RequireStore();

  // The shared settings object, created on first read with all three flags set when none was installed.
  static std::shared_ptr<ConfigSharedSettings> SharedSettings();
  static void SetSharedSettings(std::shared_ptr<ConfigSharedSettings> settings);

 private:
  struct State;
  static State& Instance();
};

}  // namespace tarvex::foundation

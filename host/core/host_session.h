#pragma once

#include <cstdint>
#include <memory>

#include "foundation/config/config_store.h"
#include "host/core/shared_store.h"

namespace tarvex::host {

// The process-wide creation of the shared store (the rest of the host session lives elsewhere).
class HostSession {
 public:
  // Under a static lock: when no shared store exists, creates it over the store (not saving a fresh copy),
  // publishes it, runs SharedStore::Initialize(mode, second, qualityPreset, saveFreshCopy) and makes the
  // environment's pending start request answer from its info record. Later calls change nothing.
  static void Initialize(std::shared_ptr<foundation::ConfigStore> store, int32_t mode, int32_t second,
                         int32_t qualityPreset, bool saveFreshCopy);
  // The store made by Initialize; throws std::logic_error before it.
  static std::shared_ptr<host::SharedStore> SharedStore();
  // Forgets the store and the provider, for tests.
  static void ResetForTesting();
};

}  // namespace tarvex::host

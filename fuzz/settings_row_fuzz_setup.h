#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/config/config.h"
#include "foundation/config/memory_config_store.h"
#include "foundation/platform/platform_info.h"
#include "messaging/server/message_server.h"
#include "settings/settings_controller.h"

namespace tarvex::fuzzing {

// What the settings row fuzzers run against, made once per process: settings kept in memory only, a platform
// with a fixed version, the controller at the given preset, and a session for the providers to answer on.
struct SettingsRowFuzzSetup {
  class FixedPlatform : public foundation::PlatformInfo {
   public:
    std::string OsVersionText() const override { return "1.0.0"; }
  };

  explicit SettingsRowFuzzSetup(int32_t preset) {
    foundation::Config::SetStore(std::make_shared<foundation::MemoryConfigStore>());
    foundation::PlatformInfo::SetCurrent(std::make_shared<FixedPlatform>());
    settings::SettingsController::Instance()->ApplyPreset(preset);
  }

  messaging::MessageServer session;
};

}  // namespace tarvex::fuzzing

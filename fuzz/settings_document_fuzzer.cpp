// Loads arbitrary bytes as a whole settings document, a profile's document (quietly), an import and a profile
// store document. A load may refuse its input only with the settings' invalid-data error, and a refused load
// changes nothing; an accepted document saves to a text that loads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/config/config.h"
#include "foundation/config/memory_config_store.h"
#include "foundation/platform/platform_info.h"
#include "settings/json_settings_exception.h"
#include "settings/profile_store.h"
#include "settings/settings_controller.h"

namespace {

using tarvex::settings::JsonSettingsException;
using tarvex::settings::ProfileStore;
using tarvex::settings::SettingsController;

class FixedPlatformInfo : public tarvex::foundation::PlatformInfo {
 public:
  std::string OsDescription() const override { return "Fuzz OS 1.0"; }
  std::string OsVersionText() const override { return "1.0"; }
  std::string OsName() const override { return "FuzzOS"; }
  std::string MachineName() const override { return "fuzz"; }
  std::string HardwareModel() const override { return "fuzz"; }
  int32_t PlatformCode() const override { return 1; }
  uint16_t ProcessorArchitecture() const override { return 12; }
};

bool Setup() {
  tarvex::foundation::Config::SetStore(std::make_shared<tarvex::foundation::MemoryConfigStore>());
  tarvex::foundation::PlatformInfo::SetCurrent(std::make_shared<FixedPlatformInfo>());
  SettingsController::Instance()->ApplyPreset(2);
  return true;
}

std::shared_ptr<SettingsController> Fresh() {
  // Long settle window: no change worker has to hand anything over while the run lasts.
  auto controller = std::make_shared<SettingsController>(std::chrono::hours(1));
  controller->ApplyPreset(2);
  controller->AddHostEntry("P", "tcp", 2303, "seed", 1, -1);
  return controller;
}

std::string State(const SettingsController& controller) {
  return controller.SaveToText() + controller.SaveProfileText("P", false);
}

template <class F>
void Load(SettingsController& controller, F&& load) {
  const std::string before = State(controller);
  try {
    load();
  } catch (const JsonSettingsException&) {
    if (State(controller) != before) std::abort();
    return;
  }
  // Saved, loaded into a fresh controller and saved again: the same text.
  const std::string saved = controller.SaveToText();
  auto again = Fresh();
  again->LoadFromText(saved);
  auto third = Fresh();
  third->LoadFromText(again->SaveToText());
  if (third->SaveToText() != again->SaveToText()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    auto controller = Fresh();
    Load(*controller, [&] { controller->LoadFromText(text); });
  }
  {
    auto controller = Fresh();
    Load(*controller, [&] { controller->LoadProfileText("P", text, false); });
  }
  {
    auto controller = Fresh();
    Load(*controller, [&] { controller->ImportText(text, false, true); });
  }
  {
    ProfileStore store;
    try {
      store.LoadAll(text);
    } catch (const JsonSettingsException&) {
      if (store.Count() != 0) std::abort();
    }
    if (store.Count() > 1) std::abort();
  }
  return 0;
}

// The controller's registration of the settings stores and its host description text.
#include "foundation/platform/platform_info.h"
#include "settings/extended_settings.h"
#include "settings/host_settings_provider.h"
#include "settings/info_row_provider.h"
#include "settings/numeric_settings_provider.h"
#include "settings/session_options_provider.h"
#include "settings/settings_controller.h"
#include "settings/status_row_provider.h"
#include "settings/string_list_provider.h"
#include "settings/view_settings_provider.h"

namespace tarvex::settings {

// Registers the seven settings providers with the message registry and builds the controller's
// descriptive texts. The host description is one ordered JSON object that takes the label, then
// what DescribeHost adds, then the architecture value, and is dumped as text. The two kind texts
// differ in the number they pass to KindText.
void SettingsController::RegisterProviders(messaging::ProviderRegistry& registry) {
  SessionOptionsProvider::Register(registry);
  ViewSettingsProvider::Register(registry);
  StatusRowProvider::Register(registry);
  HostSettingsProvider::Register(registry);
  NumericSettingsProvider::Register(registry);
  InfoRowProvider::Register(registry);
  StringListProvider::Register(registry);
}

std::string SettingsController::DescribeHostText() const {
  // One platform object serves both DescribeHost and the architecture value, so the two cannot
  // come from different providers.
  const auto platform = foundation::PlatformInfo::Current();
  Json document = Json::object();
  document[std::string(kDescribeLabelKey)] = Label();
  DescribeHost(document, *platform, *this, *ExtendedSettings::Instance());
  // Json keeps insertion order, so moving this write would change the dumped text.
  document[std::string(kDescribeArchitectureKey)] = SettingsPlatformFacts::Value16(*platform);
  return document.dump();
}

std::string SettingsController::CurrentKindText() {
  return KindText(StatusRowProvider::CurrentKind());
}

std::string SettingsController::KindThreeText() {
  return KindText(3);
}

}  // namespace tarvex::settings

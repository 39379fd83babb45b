#include "tools/hostentry/host_entry_store.h"

#include <memory>
#include <stdexcept>

#include "foundation/platform/ios_environment.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "netclient/connection/startup.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"

namespace tarvex::tools {
namespace {

// The app's mode and second-host option, as the app initialises its shared store.
constexpr int32_t kAppMode = 2;
constexpr int32_t kAppSecondOption = 7;

}  // namespace

void StoreHostEntry(const HostEntryOptions& options) {
  const auto store = foundation::IosEnvironment::AppGroupStore();
  if (!options.TrustFile.empty())
    store->SetValue(std::string(netclient::Startup::kTrustFileKey), options.TrustFile);
  host::HostSession::Initialize(store, kAppMode, kAppSecondOption, 0, false);
  const auto controller = settings::SettingsController::Instance();
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetText1(options.Address);
  entry->SetHost(options.Kind);
  entry->SetPort(options.Port);
  controller->HostEntries()->Insert(0, entry);
  const auto shared = host::HostSession::SharedStore();
  shared->SaveHostSettings(*controller);

  // The writer logs a failed save and returns: read the document back as the extension does, so that a
  // failure is never reported as stored.
  settings::SettingsController stored;
  stored.ApplyPreset(controller->PresetKind());
  host::SharedStore::LoadHostSettings(stored, *store);
  const auto preferred = host::SharedStore::SelectPreferredHost(stored.HostEntries()->Snapshot());
  const bool same = preferred && preferred->Text1() == options.Address && preferred->Host() == options.Kind &&
                    preferred->Port() == options.Port;
  stored.Dispose();
  if (!same) throw std::runtime_error("the host settings were not stored (see the log)");
}

}  // namespace tarvex::tools

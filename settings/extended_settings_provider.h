#pragma once

#include <memory>
#include <string>

#include "messaging/server/provider_registry.h"
#include "settings/settings_row_provider.h"

namespace tarvex::settings {

// The extended settings with most of the status columns (same names, same values), the host version's parts
// and three texts of the settings source, as one row of kExtendedSettingsColumns. Every column is written;
// tag 8 comes after tag 13. Read-only. Registered by ExtendedSettings::RegisterProvider.
class ExtendedSettingsProvider : public SingleRowProvider {
 public:
  using SingleRowProvider::SingleRowProvider;

  static std::shared_ptr<messaging::IRowProvider> Create(const std::string& path, messaging::IMessageSink& session);
  static void Register(messaging::ProviderRegistry& registry);
  static int32_t GetTag(std::string_view name) { return SettingsRowProvider::GetTag(kExtendedSettingsColumns, name); }

 protected:
  int32_t BuildRow(std::optional<foundation::PropertyList>& row) override;
};

}  // namespace tarvex::settings

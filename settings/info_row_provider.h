#pragma once

#include <memory>
#include <string>

#include "messaging/server/provider_registry.h"
#include "settings/settings_row_provider.h"

namespace tarvex::settings {

// One row of fixed answers and the preset word of HostInfoHolder (column 10, and its bit 0x400 in column 5);
// column 7 is not written. Reads no settings source and nothing of the session.
class InfoRowProvider : public SingleRowProvider {
 public:
  using SingleRowProvider::SingleRowProvider;

  static std::shared_ptr<messaging::IRowProvider> Create(const std::string& path, messaging::IMessageSink& session);
  static void Register(messaging::ProviderRegistry& registry);
  static int32_t GetTag(std::string_view name) { return SettingsRowProvider::GetTag(kInfoRowColumns, name); }

 protected:
  int32_t BuildRow(std::optional<foundation::PropertyList>& row) override;
};

}  // namespace tarvex::settings

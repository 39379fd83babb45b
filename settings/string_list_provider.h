#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/server/provider_registry.h"
#include "settings/settings_row_provider.h"

namespace tarvex::settings {

// A list of texts as rows (column 0); the list is empty in this system, so the store serves its schema and
// no rows. GetRowByKey answers the current element's row, kNotFound when none is current.
class StringListProvider : public SettingsRowProvider {
 public:
  using SettingsRowProvider::SettingsRowProvider;

  static std::shared_ptr<messaging::IRowProvider> Create(const std::string& path, messaging::IMessageSink& session);
  static void Register(messaging::ProviderRegistry& registry);
  static int32_t GetTag(std::string_view name) { return SettingsRowProvider::GetTag(kStringListColumns, name); }

 protected:
  int32_t DoOpen(const foundation::PropertyList* parameters) override;
  int32_t DoMoveNext() override;
  int32_t DoGetRow(std::optional<foundation::PropertyList>& row) override;
  int32_t DoClose() override { return 0; }
  int32_t DoGetRowByKey(const foundation::PropertyList& key, std::optional<foundation::PropertyList>& row) override;

 private:
  std::vector<std::string> items_;
  int32_t cursor_ = -1;
};

}  // namespace tarvex::settings

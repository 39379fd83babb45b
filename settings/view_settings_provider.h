#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/server/provider_registry.h"
#include "settings/settings_row_provider.h"
#include "settings/view_settings.h"

namespace tarvex::settings {

// The view settings of the default controller as rows, read-only: one row per view of the snapshot that
// Open takes (none before the controller's first preset). GetRowByKey finds a view by its key (column 0).
class ViewSettingsProvider : public SettingsRowProvider {
 public:
  using SettingsRowProvider::SettingsRowProvider;

  static std::shared_ptr<messaging::IRowProvider> Create(const std::string& path, messaging::IMessageSink& session);
  static void Register(messaging::ProviderRegistry& registry);
  static int32_t GetTag(std::string_view name) { return SettingsRowProvider::GetTag(kViewSettingsColumns, name); }
  // Columns 0 to 9; texts as text items, Enabled as a bool item, column 9 always 0.
  static int32_t WriteRow(ViewSettings& entry, std::optional<foundation::PropertyList>& row);

 protected:
  int32_t DoOpen(const foundation::PropertyList* parameters) override;
  int32_t DoMoveNext() override;
  int32_t DoGetRow(std::optional<foundation::PropertyList>& row) override;
  int32_t DoClose() override;
  int32_t DoGetRowByKey(const foundation::PropertyList& key, std::optional<foundation::PropertyList>& row) override;

 private:
  std::vector<std::shared_ptr<ViewSettings>> items_;
  int32_t cursor_ = 0;
};

}  // namespace tarvex::settings

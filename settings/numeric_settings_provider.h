#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/server/provider_registry.h"
#include "settings/numeric_settings.h"
#include "settings/settings_row_provider.h"

namespace tarvex::settings {

// The numeric settings of the session's settings source (the default controller or the profile the session
// names) as rows, one per entry of the snapshot that Open takes. The peer may update the editable entry:
// UpdateRow with flag bit 2 and a row naming it in column 0 applies the value columns the row holds and
// answers the updated row; PutRow does the same without the answer.
class NumericSettingsProvider : public SettingsRowProvider {
 public:
  static constexpr int32_t kUpdateFlag = 2;

  using SettingsRowProvider::SettingsRowProvider;

  static std::shared_ptr<messaging::IRowProvider> Create(const std::string& path, messaging::IMessageSink& session);
  static void Register(messaging::ProviderRegistry& registry);
  static int32_t GetTag(std::string_view name) { return SettingsRowProvider::GetTag(kNumericSettingsColumns, name); }
  // Columns 0 to 7 in order.
  static int32_t WriteRow(const NumericSettings& entry, std::optional<foundation::PropertyList>& row);
  // Each of columns 2 to 7 that the row holds as a 4-byte item goes through the entry's setter.
  static int32_t ReadRow(NumericSettings& entry, const foundation::PropertyList& row);

 protected:
  int32_t DoOpen(const foundation::PropertyList* parameters) override;
  int32_t DoMoveNext() override;
  int32_t DoGetRow(std::optional<foundation::PropertyList>& row) override;
  int32_t DoClose() override;
  int32_t DoGetRowByKey(const foundation::PropertyList& key, std::optional<foundation::PropertyList>& row) override;
  int32_t DoPutRow(int32_t flags, const foundation::PropertyList& row) override;
  int32_t DoUpdateRow(int32_t flags, const foundation::PropertyList& row,
                      std::optional<foundation::PropertyList>& result) override;

 private:
  std::vector<std::shared_ptr<NumericSettings>> items_;
  int32_t cursor_ = 0;
};

}  // namespace tarvex::settings

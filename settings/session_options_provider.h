#pragma once

#include <memory>
#include <string>

#include "messaging/server/provider_registry.h"
#include "settings/settings_row_provider.h"

namespace tarvex::settings {

// The session options of the settings source (the default controller, or the session's profile) as one row
// of kSessionOptionsColumns: 70 items, in a fixed order; columns 2, 33, 38, 62 and 63 are never written and
// the placeholders carry fixed values. A put applies the nine writable columns (41, 0, 72, 61, 55, 56, 9,
// 10, 11) through their setters, each only when its item has the column's form; DeleteRow resets the source.
class SessionOptionsProvider : public SingleRowProvider {
 public:
  using SingleRowProvider::SingleRowProvider;

  static std::shared_ptr<messaging::IRowProvider> Create(const std::string& path, messaging::IMessageSink& session);
  static void Register(messaging::ProviderRegistry& registry);
  static int32_t GetTag(std::string_view name) { return SettingsRowProvider::GetTag(kSessionOptionsColumns, name); }

  // The row of a controller, and a row applied to it (answers 0).
  static void WriteRow(const SettingsController& source, foundation::PropertyList& row);
  static int32_t ReadRow(SettingsController& source, const foundation::PropertyList& row);

 protected:
  int32_t BuildRow(std::optional<foundation::PropertyList>& row) override;
  int32_t DoPutRow(int32_t flags, const foundation::PropertyList& row) override;
  int32_t DoUpdateRow(int32_t flags, const foundation::PropertyList& row,
                      std::optional<foundation::PropertyList>& result) override;
  int32_t DoDeleteRow(int32_t flags, const foundation::PropertyList& key) override;
};

}  // namespace tarvex::settings

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/server/provider_registry.h"
#include "settings/host_settings.h"
#include "settings/settings_row_provider.h"

namespace tarvex::settings {

// The host entries of the default controller, one row per entry of the session's profile (the profile that
// the session's property bag names, else the default profile), in kHostSettingsColumns. A peer creates
// (flag 1, no key), updates (flag 2, the key in column 0) and deletes entries; creates, updates and deletes
// are mirrored into the named profile's own controller.
//
// A received row is checked whole before any setter runs: every item of a column that updates apply must
// have its column's form (4 or 8 bytes for numbers and times, a time in range, an endpoint text that parses
// to a host the entries accept); a bad row answers 0x80070057 and changes nothing. Column 17, the entry's
// certificate decision, is readable but never taken from a peer: only a local decision bound to a
// certificate may set it.
class HostSettingsProvider : public SettingsRowProvider {
 public:
  static constexpr int32_t kCreateFlag = 1;
  static constexpr int32_t kUpdateFlag = 2;

  using SettingsRowProvider::SettingsRowProvider;

  static std::shared_ptr<messaging::IRowProvider> Create(const std::string& path, messaging::IMessageSink& session);
  static void Register(messaging::ProviderRegistry& registry);
  static int32_t GetTag(std::string_view name) { return SettingsRowProvider::GetTag(kHostSettingsColumns, name); }

  static int32_t BuildRow(const HostSettings& entry, std::optional<foundation::PropertyList>& row);
  // 0 for a row whose items all have their columns' forms, else 0x80070057.
  static int32_t CheckRow(const foundation::PropertyList& row);
  // Applies a checked row through the entry's setters (column 17 excepted).
  static void ApplyRow(HostSettings& entry, const foundation::PropertyList& row);

 protected:
  int32_t DoOpen(const foundation::PropertyList* parameters) override;
  int32_t DoMoveNext() override;
  int32_t DoGetRow(std::optional<foundation::PropertyList>& row) override;
  int32_t DoClose() override;
  int32_t DoGetRowByKey(const foundation::PropertyList& key, std::optional<foundation::PropertyList>& row) override;
  int32_t DoPutRow(int32_t flags, const foundation::PropertyList& row) override;
  int32_t DoUpdateRow(int32_t flags, const foundation::PropertyList& row,
                      std::optional<foundation::PropertyList>& result) override;
  int32_t DoDeleteRow(int32_t flags, const foundation::PropertyList& key) override;

 private:
  // The profile that the session's property bag names; the default profile's name when none.
  std::string ProfileName() const;
  // The named profile's controller, or none (the default profile, an unknown profile, one without settings).
  std::shared_ptr<SettingsController> ProfileController(const std::string& profile) const;

  std::vector<std::shared_ptr<HostSettings>> items_;
  int32_t cursor_ = -1;
};

}  // namespace tarvex::settings

#pragma once

#include <memory>
#include <string>

#include "messaging/server/provider_registry.h"
#include "settings/settings_row_provider.h"

namespace tarvex::settings {

class ExtendedSettings;

// A snapshot of the host's state as one row of kStatusRowColumns: platform facts, the host version, the
// extended settings, the host word, the source controller's named texts and installation number, the view
// states of three fixed views and the kind texts. Columns 20 to 26 are never written. Read-only.
class StatusRowProvider : public SingleRowProvider {
 public:
  // The views whose state columns 17, 18 and 19 carry.
  static constexpr std::string_view kViewKeys[3] = {"Main", "tls", "tcp"};
  // The session property whose number column 9 carries: the column's own name.
  static constexpr std::string_view kSessionModeProperty = kStatusRowColumns[9].name;
  // Column 10 when the session carries its own mode under the name of column 9.
  static constexpr std::string_view kSessionModeText = "Session";
  // The text form of a settings controller (column 30 here, 35 of the extended row).
  static constexpr std::string_view kControllerText = "SettingsController";

  using SingleRowProvider::SingleRowProvider;

  static std::shared_ptr<messaging::IRowProvider> Create(const std::string& path, messaging::IMessageSink& session);
  static void Register(messaging::ProviderRegistry& registry);
  static int32_t GetTag(std::string_view name) { return SettingsRowProvider::GetTag(kStatusRowColumns, name); }

  // Columns 9 and 10 (18 and 19 of the extended row): the number that the session's property bag holds under
  // kSessionModeProperty (an integer, or a text of a whole decimal number within 32 bits) with kSessionModeText;
  // otherwise, a value that is not such a number included, ExtendedSettings.Mode with its GUID text.
  static std::pair<int32_t, std::string> SessionMode(const messaging::MessageServer& session,
                                                     const ExtendedSettings& extended);
  // The kind number whose text columns 28 (status) and 33 (extended) carry: the host options' second mode.
  static int32_t CurrentKind();

 protected:
  int32_t BuildRow(std::optional<foundation::PropertyList>& row) override;
};

}  // namespace tarvex::settings

/*
 * Builds the single extended settings row from several sources: the ExtendedSettings object, the
 * settings controller, the platform facts, the host version and the status row code. Register ties
 * the store name and the column schema to Create, and BuildRow then fills the list one column at a
 * time. The values are read one after another without a common lock, so a row built during a
 * change can mix old and new ones.
 */
#include "settings/extended_settings_provider.h"

#include "foundation/platform/ios_environment.h"
#include "foundation/platform/platform_info.h"
#include "settings/extended_settings.h"
#include "settings/host_info_holder.h"
#include "settings/settings_controller.h"
#include "settings/status_row_provider.h"

namespace tarvex::settings {

using foundation::PropertyList;

namespace {

// Takes a position in kExtendedSettingsColumns and looks the tag up by that column's name, so the
// calls below depend on the order of that table. Inserting a column in the middle shifts the
// positions after it.
int32_t Tag(int column) {
  return ExtendedSettingsProvider::GetTag(kExtendedSettingsColumns[column].name);
}

}  // namespace

std::shared_ptr<messaging::IRowProvider> ExtendedSettingsProvider::Create(const std::string& path,
                                                                          messaging::IMessageSink& session) {
  return std::make_shared<ExtendedSettingsProvider>(path, &session);
}

void ExtendedSettingsProvider::Register(messaging::ProviderRegistry& registry) {
  registry.Register(std::string(SettingsRowNames::kExtendedSettingsStore), &Create,
                    MakeSchema(kExtendedSettingsColumns));
}

// A member of ExtendedSettings defined here, which keeps extended_settings.cpp free of the
// provider's header.
void ExtendedSettings::RegisterProvider(messaging::ProviderRegistry& registry) {
  ExtendedSettingsProvider::Register(registry);
}

int32_t ExtendedSettingsProvider::BuildRow(std::optional<PropertyList>& row) {
  // The row is engaged before the source is resolved, so a failure returns its nonzero code with
  // an empty list in the row, not with nullopt.
  row.emplace();
  std::shared_ptr<SettingsController> source;
  const int32_t resolved = ResolveSource(source);
  if (resolved != 0) return resolved;
  PropertyList& list = *row;
  const auto platform = foundation::PlatformInfo::Current();
  const auto version = foundation::IosEnvironment::Version();
  const std::string defaultText(HostSettings::kDefaultText);
  // The row has no null texts: a missing value is written as the default text, so a reader can't
  // tell nullopt from that text.
  const auto text = [&](const ExtendedSettings::Text& value) { return value.value_or(defaultText); };
  // Fetches the instance anew for each value, so a ResetInstance during the build makes the later
  // columns come from the new object.
  const auto extended = [] { return ExtendedSettings::Instance(); };
  list.AddInt32(Tag(0), extended()->Number01());
  list.AddString(Tag(1), text(extended()->Text02()));
  list.AddString(Tag(2), text(extended()->Text03()));
  list.AddString(Tag(3), text(extended()->Text04()));
  list.AddInt32(Tag(4), extended()->Number05());
  list.AddString(Tag(5), source->IdentityText());
  list.AddString(Tag(6), SettingsPlatformFacts::Text1(*platform));
  list.AddInt32(Tag(7), 0);
  list.AddString(Tag(9), text(extended()->Text10()));
  list.AddInt32(Tag(10), -1);
  list.AddString(Tag(11), SettingsPlatformFacts::Text2(*platform));
  list.AddInt32(Tag(12), HostInfoHolder::Instance().Value());
  list.AddString(Tag(13), SettingsPlatformFacts::Text3(*platform));
  list.AddString(Tag(8), version.ToString(3));
  list.AddInt32(Tag(14), version.major);
  list.AddInt32(Tag(15), version.minor);
  // Build and revision are optional in a version: 17.4 without them gives 17, 4, 0 and 0 in
  // columns 14 to 17.
  list.AddInt32(Tag(16), version.build.value_or(0));
  list.AddInt32(Tag(17), version.revision.value_or(0));
  // Mode and text come from one call, so the two columns describe the same answer.
  const auto [mode, modeText] = StatusRowProvider::SessionMode(*Session(), *extended());
  list.AddInt32(Tag(18), mode);
  list.AddString(Tag(19), modeText);
  list.AddInt32(Tag(20), ExtendedSettings::PlatformNumber());
  list.AddString(Tag(21), defaultText);
  list.AddString(Tag(22), defaultText);
  list.AddString(Tag(23), text(extended()->Text21()));
  list.AddString(Tag(24), text(extended()->Text22()));
  list.AddString(Tag(25), text(extended()->Text23()));
  list.AddBool(Tag(26), extended()->Flag24());
  list.AddString(Tag(27), text(extended()->Text25()));
  list.AddString(Tag(28), text(extended()->Text26()));
  list.AddString(Tag(29), text(extended()->Text27()));
  list.AddInt32(Tag(30), extended()->Number28());
  list.AddInt32(Tag(31), static_cast<int32_t>(SettingsPlatformFacts::Value16(*platform)));
  list.AddString(Tag(32), source->DescribeHostText());
  list.AddString(Tag(33), SettingsController::KindText(StatusRowProvider::CurrentKind()));
  list.AddString(Tag(34), SettingsController::KindText(3));
  list.AddString(Tag(35), StatusRowProvider::kControllerText);
  return 0;
}

}  // namespace tarvex::settings

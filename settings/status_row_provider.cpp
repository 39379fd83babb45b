/*
 * Builds the single status row from the platform facts, the extended settings, the session and a
 * settings controller. BuildRow resolves the source controller first and then adds the columns in
 * ascending order, taking each tag from the column table by name. SessionMode chooses between the
 * session's own number and the extended settings, and AsNumber decides which property values count
 * as numbers. Nothing is cached here, so each build reads the current state.
 */
#include "settings/status_row_provider.h"

#include <any>
#include <charconv>
#include <limits>

#include "foundation/platform/ios_environment.h"
#include "foundation/platform/platform_info.h"
#include "foundation/shared/host_interface_options.h"
#include "settings/extended_settings.h"
#include "settings/host_info_holder.h"
#include "settings/settings_controller.h"

namespace tarvex::settings {

using foundation::PropertyList;

// These tie the key literals to the names defined elsewhere, so renaming one stops the build. The
// host order is crossed: key 1 is KnownHosts[1] and key 2 is KnownHosts[0].
static_assert(StatusRowProvider::kViewKeys[0] == ViewSettings::kDefaultViewKey);
static_assert(StatusRowProvider::kViewKeys[1] == HostSettings::KnownHosts[1]);
static_assert(StatusRowProvider::kViewKeys[2] == HostSettings::KnownHosts[0]);
static_assert(StatusRowProvider::kViewKeys[1] == NumericSettings::kEditableName);

namespace {

int32_t Tag(int column) {
  return StatusRowProvider::GetTag(kStatusRowColumns[column].name);
}

// T has to be a signed type at least as wide as int32_t. With uint32_t the lower limit would
// convert to 2147483648, and a value such as 7 would be rejected as too small.
template <class T>
std::optional<int32_t> Narrow(T value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> AsNumber(const std::any& value) {
  // any_cast matches the exact stored type and does not convert, so each accepted integer width
  // needs its own line. Any other type, bool and double included, ends as no number.
  if (const auto* v = std::any_cast<int32_t>(&value)) return *v;
  if (const auto* v = std::any_cast<int64_t>(&value)) return Narrow(*v);
  if (const auto* v = std::any_cast<uint32_t>(&value)) return Narrow(static_cast<int64_t>(*v));
  if (const auto* v = std::any_cast<int16_t>(&value)) return *v;
  if (const auto* v = std::any_cast<uint16_t>(&value)) return *v;
  std::string_view text;
  if (const auto* v = std::any_cast<std::string>(&value)) {
    text = *v;
  } else if (const auto* v = std::any_cast<std::string_view>(&value)) {
    text = *v;
  } else {
    return std::nullopt;
  }
  int32_t number = 0;
  // from_chars skips no spaces and accepts no plus sign, and it reports a value past 32 bits as an
  // error. The end check rejects trailing characters: "-12" gives -12, while "12a" stops at the
  // letter and gives nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return number;
}

// The state of a view of the default controller: its derived number when it exists and is enabled, else 0.
int32_t ViewState(std::string_view key) {
  const auto views = SettingsController::Instance()->Views();
  const auto view = views ? views->FindByKey(key) : nullptr;
  return view && view->Enabled() ? view->DerivedNumber() : 0;
}

}  // namespace

std::shared_ptr<messaging::IRowProvider> StatusRowProvider::Create(const std::string& path,
                                                                   messaging::IMessageSink& session) {
  // The provider is handed the session's address and BuildRow reads through it later, so the
  // session must outlive the provider.
  return std::make_shared<StatusRowProvider>(path, &session);
}

void StatusRowProvider::Register(messaging::ProviderRegistry& registry) {
  // The schema covers the whole column table, including the columns that BuildRow leaves out.
  registry.Register(std::string(SettingsRowNames::kStatusRowStore), &Create, MakeSchema(kStatusRowColumns));
}

std::pair<int32_t, std::string> StatusRowProvider::SessionMode(const messaging::MessageServer& session,
                                                              const ExtendedSettings& extended) {
  std::any value;
  if (session.TryGetProperty(kSessionModeProperty, value)) {
    // A value that is present but not a number falls through to the extended settings. Number and
    // text are returned as a pair, so they come from the same source.
    if (const auto number = AsNumber(value)) return {*number, std::string(kSessionModeText)};
  }
  return {extended.Mode(), extended.GuidText()};
}

int32_t StatusRowProvider::CurrentKind() {
  return static_cast<int32_t>(foundation::HostInterfaceOptions::Instance()->Mode2());
}

int32_t StatusRowProvider::BuildRow(std::optional<PropertyList>& row) {
  // The row is created before the source is resolved, so a caller that gets an error code still
  // receives a row, with nothing in it.
  row.emplace();
  std::shared_ptr<SettingsController> source;
  const int32_t resolved = ResolveSource(source);
  if (resolved != 0) return resolved;
  PropertyList& list = *row;
  const auto platform = foundation::PlatformInfo::Current();
  const auto extended = ExtendedSettings::Instance();
  const std::string defaultText(HostSettings::kDefaultText);
  // This reads the session's property bag once for both columns 9 and 10.
  const auto [mode, modeText] = SessionMode(*Session(), *extended);
  list.AddString(Tag(0), SettingsPlatformFacts::Text1(*platform));
  list.AddInt32(Tag(1), 0);
  list.AddString(Tag(2), foundation::IosEnvironment::Version().ToString(3));
  list.AddString(Tag(3), extended->Text10().value_or(defaultText));
  list.AddInt32(Tag(4), -1);
  list.AddString(Tag(5), SettingsPlatformFacts::Text2(*platform));
  list.AddInt32(Tag(6), HostInfoHolder::Instance().Value());
  list.AddInt32(Tag(7), extended->Number01());
  list.AddString(Tag(8), SettingsPlatformFacts::Text3(*platform));
  list.AddInt32(Tag(9), mode);
  list.AddString(Tag(10), modeText);
  list.AddInt32(Tag(11), ExtendedSettings::PlatformNumber());
  list.AddString(Tag(12), defaultText);
  list.AddString(Tag(13), defaultText);
  list.AddList(Tag(14), source->NamedTexts());
  list.AddString(Tag(15), defaultText);
  list.AddString(Tag(16), SettingsPlatformFacts::Text4(*platform));
  // The view states come from the default controller, while columns 14 and 27 come from the
  // resolved source, so the two can differ when a profile is selected.
  list.AddInt32(Tag(17), ViewState(kViewKeys[0]));
  list.AddInt32(Tag(18), ViewState(kViewKeys[1]));
  list.AddInt32(Tag(19), ViewState(kViewKeys[2]));
  list.AddString(Tag(27), source->InstallationNumber());
  list.AddString(Tag(28), SettingsController::KindText(CurrentKind()));
  // Kind 3 is fixed here and does not follow the host options as column 28 does.
  list.AddString(Tag(29), SettingsController::KindText(3));
  list.AddString(Tag(30), kControllerText);
  return 0;
}

}  // namespace tarvex::settings

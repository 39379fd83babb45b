#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/platform/platform_info.h"

namespace tarvex::settings {

// The names that the peer reads the settings rows by: the store names it asks the row service for and the
// column names of each store's schema (all eight stores, 204 columns). They never change once released. A column that carries a property
// with a JSON key uses that key as its name.
struct SettingsRowNames {
  // Column 0 of every list store: the entry's key (the host entry's InstanceId JSON key).
  static constexpr std::string_view kKeyColumn = "InstanceId";
  // Column 1 of the string list and of the numeric settings (the numeric entry's Caption JSON key).
  static constexpr std::string_view kCaptionColumn = "Caption";
  // Column 5 of the host entry rows, which carries nothing; the view rows reuse it for their always-0 column.
  static constexpr std::string_view kReservedColumn = "Reserved5";

  static constexpr std::string_view kViewSettingsStore = "ViewSettings";
  static constexpr std::string_view kNumericSettingsStore = "NumericSettings";
  static constexpr std::string_view kStringListStore = "StringList";
  static constexpr std::string_view kInfoRowStore = "HostInfo";
  static constexpr std::string_view kExtendedSettingsStore = "ExtendedSettings";
  static constexpr std::string_view kHostSettingsStore = "HostSettings";
  static constexpr std::string_view kStatusRowStore = "Status";
  static constexpr std::string_view kSessionOptionsStore = "SessionOptions";
  // Column 4 of the information row, shared with column 4 of the status row.
  static constexpr std::string_view kStatusColumn4 = "StatusValue";
};

// The schemas (name, type code) in column order; the index is the column's tag.
struct SettingsColumnName {
  std::string_view name;
  char16_t typeCode;
};

inline constexpr std::array<SettingsColumnName, 10> kViewSettingsColumns{{
    {SettingsRowNames::kKeyColumn, u's'},
    {"ExtraText", u's'},
    {"SourceText", u's'},
    {"SecondText", u's'},
    {"Enabled", u'i'},
    {"ViewValue", u'i'},
    {"DerivedNumber", u'i'},
    {"ThirdNumber", u'i'},
    {"ThirdText", u's'},
    {SettingsRowNames::kReservedColumn, u'i'},
}};

inline constexpr std::array<SettingsColumnName, 8> kNumericSettingsColumns{{
    {SettingsRowNames::kKeyColumn, u's'},
    {SettingsRowNames::kCaptionColumn, u's'},
    {"Number1", u'i'},
    {"Number2", u'i'},
    {"Number3", u'i'},
    {"Number4", u'i'},
    {"Number5", u'i'},
    {"Number6", u'i'},
}};

inline constexpr std::array<SettingsColumnName, 2> kStringListColumns{{
    {SettingsRowNames::kKeyColumn, u's'},
    {SettingsRowNames::kCaptionColumn, u's'},
}};

inline constexpr std::array<SettingsColumnName, 14> kInfoRowColumns{{
    {"HostText", u's'},
    {"HostSubText", u's'},
    {"CanShare", u'i'},
    {"IsRestricted", u'i'},
    {SettingsRowNames::kStatusColumn4, u'i'},
    {"FeatureBit", u'i'},
    {"InfoValue6", u'i'},
    {"InfoText7", u's'},
    {"InfoValue8", u'i'},
    {"InfoValue9", u'i'},
    {"HostWord", u'i'},
    {"InfoValue11", u'i'},
    {"InfoValue12", u'i'},
    {"InfoValue13", u'i'},
}};

// The stores of the host entries, the session options, the status row and the extended settings. Columns
// that carry a property with a JSON key use that key; reserved and fixed columns have names of their own.
inline constexpr std::array<SettingsColumnName, 28> kHostSettingsColumns{{
    {SettingsRowNames::kKeyColumn, u's'},
    {"Text0", u's'},
    {"Name", u's'},
    {"Endpoint", u's'},
    {"Text2", u's'},
    {SettingsRowNames::kReservedColumn, u'i'},
    {"Value6", u'i'},
    {"Account", u's'},
    {"Text201B", u's'},
    {"Text203", u's'},
    {"Time204", u't'},
    {"Time205", u't'},
    {"Value206", u'i'},
    {"Value207", u'i'},
    {"Flag208", u'i'},
    {"Flag209", u'i'},
    {"Order", u'i'},
    {"TablesRecord", u'r'},
    {"Reserved18", u'i'},
    {"Reserved19", u'p'},
    {"Reserved20", u'p'},
    {"Reserved21", u's'},
    {"Reserved22", u'i'},
    {"Reserved23", u'i'},
    {"Reserved24", u's'},
    {"Reserved25", u's'},
    {"Flag211", u'i'},
    {"Value215", u'i'},
}};

inline constexpr std::array<SettingsColumnName, 75> kSessionOptionsColumns{{
    {"Label", u's'},
    {"Option01", u'p'},
    {"Unused2", u'i'},
    {"Option04", u'i'},
    {"Option05", u'i'},
    {"Option06", u's'},
    {"Option07", u'i'},
    {"Option08", u'i'},
    {"Option09", u'v'},
    {"Option10", u'i'},
    {"Option11", u'i'},
    {"Option12", u'i'},
    {"Option13", u'i'},
    {"Option14", u'i'},
    {"Option15", u'i'},
    {"Option16", u'i'},
    {"Option23", u's'},
    {"Fixed17", u'p'},
    {"Fixed18", u'p'},
    {"Fixed19", u'i'},
    {"Fixed20", u'p'},
    {"Fixed21", u'p'},
    {"Fixed22", u'i'},
    {"Fixed23", u'p'},
    {"Fixed24", u'p'},
    {"Fixed25", u'i'},
    {"Fixed26", u'p'},
    {"Option22", u'i'},
    {"Option24", u'i'},
    {"Option25", u'i'},
    {"Option26", u'i'},
    {"Option17", u'i'},
    {"Option27", u'p'},
    {"Unused33", u'i'},
    {"Option29", u'i'},
    {"Option31", u'i'},
    {"Option32", u's'},
    {"Option33", u'p'},
    {"Unused38", u'i'},
    {"FlagListA", u'r'},
    {"FlagListB", u'r'},
    {"IdentityText", u's'},
    {"Option36", u'i'},
    {"Option37", u's'},
    {"Option38", u's'},
    {"Option39", u's'},
    {"Option03", u'i'},
    {"Option30", u'i'},
    {"Option35", u'i'},
    {"Option18", u'i'},
    {"Option40", u'i'},
    {"Option41", u'i'},
    {"Option43", u's'},
    {"Option42", u's'},
    {"Option44", u'i'},
    {"Option45", u's'},
    {"Option47", u'i'},
    {"Option48", u'i'},
    {"Fixed58", u'p'},
    {"Fixed59", u'i'},
    {"Fixed60", u'p'},
    {"NamedTexts", u'r'},
    {"Unused62", u's'},
    {"Unused63", u's'},
    {"Option49", u'i'},
    {"Option50", u'i'},
    {"Option51", u'i'},
    {"Option52", u'i'},
    {"Option53", u'i'},
    {"Option54", u'i'},
    {"Option55", u'i'},
    {"Option56", u'i'},
    {"Option57", u'i'},
    {"Option58", u'i'},
    {"InstallationNumber", u's'},
}};

// Column 9 is also the session property that the row reports when the session holds it.
inline constexpr std::array<SettingsColumnName, 31> kStatusRowColumns{{
    {"PlatformText1", u's'},
    {"StatusZero1", u'i'},
    {"HostVersion", u's'},
    {"Text10", u's'},
    {SettingsRowNames::kStatusColumn4, u'i'},
    {"PlatformText2", u's'},
    {"HostWord", u'i'},
    {"Number01", u'i'},
    {"PlatformText3", u's'},
    {"Mode", u'i'},
    {"ModeText", u's'},
    {"PlatformNumber", u'i'},
    {"StatusText12", u's'},
    {"StatusText13", u's'},
    {"NamedTexts", u'p'},
    {"StatusText15", u's'},
    {"PlatformText4", u's'},
    {"ViewState1", u'i'},
    {"ViewState2", u'i'},
    {"ViewState3", u'i'},
    {"Reserved20", u'r'},
    {"Reserved21", u'i'},
    {"Reserved22", u'p'},
    {"Reserved23", u'p'},
    {"Reserved24", u's'},
    {"Reserved25", u's'},
    {"Reserved26", u's'},
    {"InstallationNumber", u's'},
    {"KindText", u's'},
    {"KindThreeText", u's'},
    {"ControllerText", u's'},
}};

// 17 columns share the status row's names (and values): 0, 6 to 13, 18 to 22 and 33 to 35.
inline constexpr std::array<SettingsColumnName, 36> kExtendedSettingsColumns{{
    {"Number01", u'i'},
    {"Text02", u's'},
    {"Text03", u's'},
    {"Text04", u's'},
    {"Number05", u'i'},
    {"IdentityText", u's'},
    {"PlatformText1", u's'},
    {"StatusZero1", u'i'},
    {"HostVersion", u's'},
    {"Text10", u's'},
    {SettingsRowNames::kStatusColumn4, u'i'},
    {"PlatformText2", u's'},
    {"HostWord", u'i'},
    {"PlatformText3", u's'},
    {"VersionMajor", u'i'},
    {"VersionMinor", u'i'},
    {"VersionBuild", u'i'},
    {"VersionRevision", u'i'},
    {"Mode", u'i'},
    {"ModeText", u's'},
    {"PlatformNumber", u'i'},
    {"StatusText12", u's'},
    {"StatusText13", u's'},
    {"Text21", u's'},
    {"Text22", u's'},
    {"Text23", u's'},
    {"Flag24", u'i'},
    {"Text25", u's'},
    {"Text26", u's'},
    {"Text27", u's'},
    {"Number28", u'i'},
    {"PlatformValue16", u'i'},
    {"HostDescription", u's'},
    {"KindText", u's'},
    {"KindThreeText", u's'},
    {"ControllerText", u's'},
}};

// Which platform facts (foundation::PlatformInfo::Current()) the settings report where the rows and the host
// description speak of platform texts 1 to 4, the platform number, the 16-bit platform value and the text
// of Option23. Decided here once so that every row and the description agree. Each call reads the current
// provider, whose base form throws NotImplementedError; the settings do not catch it.
struct SettingsPlatformFacts {
  static std::string Text1(const foundation::PlatformInfo& info) { return info.OsDescription(); }
  static std::string Text2(const foundation::PlatformInfo& info) { return info.OsName(); }
  static std::string Text3(const foundation::PlatformInfo& info) { return info.MachineName(); }
  static std::string Text4(const foundation::PlatformInfo& info) { return info.HardwareModel(); }
  static int32_t Number(const foundation::PlatformInfo& info) { return info.PlatformCode(); }
  static uint16_t Value16(const foundation::PlatformInfo& info) { return info.ProcessorArchitecture(); }
  static std::string Option23Text(const foundation::PlatformInfo& info) { return info.OsVersionText(); }
};

}  // namespace tarvex::settings

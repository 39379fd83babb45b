#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/platform/platform_info.h"

namespace tarvex::settings {

// The names that the peer reads the settings rows by: the store names it asks the row service for and the
// column names of each store's schema. They never change once released. A column that carries a property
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
};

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

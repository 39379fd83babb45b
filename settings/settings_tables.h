#pragma once

#include <array>
#include <string_view>

#include "foundation/errors/value_record.h"
#include "settings/settings_json.h"

namespace tarvex::settings {

// The JSON form of foundation::ValueRecord, and the two fixed interface-name tables.
//
//   { "Item": { "Number": uint32, "FirstData": base64, "SecondData": base64, "Text0": text,
//               "FirstTime": time text, "SecondTime": time text },      (only with a detail)
//     "First": int32, "Second": int32 }
//
// Empty data arrays and an empty text are not written; a missing member reads as zero or empty.
class SettingsTables {
 public:
  static constexpr std::string_view kItemKey = "Item";
  static constexpr std::string_view kFirstKey = "First";
  static constexpr std::string_view kSecondKey = "Second";
  static constexpr std::string_view kNumberKey = "Number";
  static constexpr std::string_view kFirstDataKey = "FirstData";
  static constexpr std::string_view kSecondDataKey = "SecondData";
  // The same key as the entry's Text0 member.
  static constexpr std::string_view kTextKey = "Text0";
  static constexpr std::string_view kFirstTimeKey = "FirstTime";
  static constexpr std::string_view kSecondTimeKey = "SecondTime";

  // Throws JsonSettingsException for a member of the wrong kind (an item that is not an object included).
  static foundation::ValueRecord FromJson(const Json& object);
  // Throws std::out_of_range for a detail time outside years 1 to 9999.
  static Json ToJson(const foundation::ValueRecord& record);

  // Interface names that the local address filters leave out, and names of virtual interfaces.
  static const std::array<std::string_view, 16> ExcludedInterfaceNames;
  static const std::array<std::string_view, 11> VirtualInterfaceNames;
};

}  // namespace tarvex::settings

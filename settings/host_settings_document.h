#pragma once

#include <string_view>

namespace tarvex::settings {

// The member keys of the host settings document that a SettingsController saves and loads (see
// SettingsController::SaveToText). Stored documents and the shared store depend on them: they never change.
// Members are written in this order; an endpoint entry is written only when it holds something, the numeric
// entries only when there are any, Option45 only when not empty and the label only when set.
//
//   { "HostEntries": [ host entry, ... ],
//     "EndpointEntry": { "Endpoint": "host:port", "Text1": text },
//     "NumericEntries": [ numeric entry, ... ],
//     "Option45": text,
//     "NamedTexts": [ { "Name": text, "Text": text }, ... ],
//     "Label": text,
//     "Option10": int, "Option11": int, "Option12": int, "Option47": int,
//     "Option48": 0|1, "Option57": 0|1, "Option60": 0|1 }
struct HostSettingsDocument {
  static constexpr std::string_view kHostEntriesKey = "HostEntries";
  static constexpr std::string_view kEndpointEntryKey = "EndpointEntry";
  static constexpr std::string_view kNumericEntriesKey = "NumericEntries";
  static constexpr std::string_view kOption45Key = "Option45";
  static constexpr std::string_view kNamedTextsKey = "NamedTexts";
  static constexpr std::string_view kNameKey = "Name";
  static constexpr std::string_view kTextKey = "Text";
  static constexpr std::string_view kLabelKey = "Label";
  static constexpr std::string_view kOption10Key = "Option10";
  static constexpr std::string_view kOption11Key = "Option11";
  static constexpr std::string_view kOption12Key = "Option12";
  static constexpr std::string_view kOption47Key = "Option47";
  static constexpr std::string_view kOption48Key = "Option48";
  static constexpr std::string_view kOption57Key = "Option57";
  static constexpr std::string_view kOption60Key = "Option60";
};

}  // namespace tarvex::settings

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/common/event.h"
#include "settings/settings_json.h"
#include "settings/settings_row_names.h"
#include "settings/settings_row_provider.h"

namespace tarvex::settings {

class SettingsController;
class SettingsProfile;

// The argument of the profile events: the profile and, for a change, the controller's settled change code
// (kNoCode for additions and removals).
struct ProfileEventArgs {
  static constexpr int32_t kNoCode = -9999;
  std::shared_ptr<SettingsProfile> Profile;
  int32_t Code = kNoCode;
};

// The keys of a profile's JSON object and of the profile store's document. They never change:
//   { "Profiles": [ { "Source": name, "IdentityText": GUID text, "InstallationNumber": number text,
//                     "Settings": the profile controller's settings document as a JSON string }, ... ] }
// The name key is the key under which a session names its profile; the GUID and number keys are the names
// of the session options columns that carry the same facts.
struct ProfileDocument {
  static constexpr std::string_view kProfilesKey = "Profiles";
  static constexpr std::string_view kNameKey = SettingsRowProvider::kProfileKey;
  static constexpr std::string_view kGuidKey = kSessionOptionsColumns[41].name;
  static constexpr std::string_view kNumberKey = kSessionOptionsColumns[74].name;
  static constexpr std::string_view kSettingsKey = "Settings";
};

// A named, separately stored set of host settings with an identity of its own. The fields are set by the
// profile's creator before it is shared (the profile store, LoadFrom) and read afterwards.
class SettingsProfile : public std::enable_shared_from_this<SettingsProfile> {
 public:
  std::string Name;
  std::string GuidText;
  std::string NumberText;
  // None for a profile made without a settings text; its JSON forms then have no settings member.
  std::shared_ptr<SettingsController> Controller;

  foundation::Event<const ProfileEventArgs&> Changed;

  // A new controller for a profile, ready for the profile's own settings text: the default controller's
  // preset, then the default controller's document of that profile (flags left out) with Option47 kept,
  // then view preset 3. All of it quietly (no change code is stored).
  static std::shared_ptr<SettingsController> PrepareController(std::string_view name);

  // The object with the four members (the settings as SaveToText of the controller) as text.
  std::string ToText() const;
  void WriteTo(Json& object) const;
  // The object with the settings as SaveProfileText of the controller for this profile's name.
  Json ToJson(bool skipFlags) const;
  // Reads the profile's object whole before anything changes: a text that is not a JSON object, a member
  // that is not a string, or a settings document that does not load throws JsonSettingsException and leaves
  // the profile as it was. A missing name reads as the default text, a missing GUID or number as a new one;
  // a missing or empty settings text keeps the controller.
  void LoadFrom(std::string_view text);
  void RaiseChanged(int32_t code);
};

}  // namespace tarvex::settings

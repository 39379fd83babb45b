/*
 * Fills a session configuration from a host settings entry and later tells whether the two still
 * agree. Load copies the values, then resolves the entry's profile to an identity, falling back to
 * the installation's; it may also rewrite the entry's Source. Matches resolves the identity anew
 * from the current stores and compares it with the one Load kept, so a changed profile is noticed
 * even when the entry is untouched.
 */
#include "server/session_config.h"

#include <stdexcept>

#include "foundation/config/config_identity.h"
#include "server/server_log.h"
#include "settings/host_settings_list.h"
#include "settings/profile_store.h"
#include "settings/settings_controller.h"

namespace tarvex::server {

namespace {

// NamesOwnProfile relies on this spelling; if the two constants drifted apart, the default profile
// would be looked up in the store like a named one.
static_assert(SessionConfig::kDefaultProfile == settings::HostSettingsList::kDefaultProfileName);

// The identity of a stored profile: its own controller's when it has one, else the texts it was stored with.
bool ProfileIdentity(const settings::SettingsProfile& profile, foundation::Guid& guid, std::string& number) {
  // An identity text that does not parse makes the result false, which Load and Matches treat like
  // a profile missing from the store.
  try {
    if (profile.Controller) {
      guid = foundation::Guid::Parse(profile.Controller->IdentityText());
      number = profile.Controller->InstallationNumber();
    } else {
      guid = foundation::Guid::Parse(profile.GuidText);
      number = profile.NumberText;
    }
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

}  // namespace

bool SessionConfig::NamesOwnProfile(std::string_view profile) {
  return profile != kBlankProfile && profile != kDefaultProfile;
}

void SessionConfig::Load(std::shared_ptr<settings::HostSettings> entry) {
  Settings = std::move(entry);
  if (!Settings) return;
  Name = Settings->InstanceId();
  DisplayText = Settings->Text1();
  Host = Settings->Host();
  Port = Settings->Port();
  Value6 = Settings->Value6();
  Value207 = Settings->Value207();
  Value215 = Settings->Value215();

  const std::string profileName = Settings->Source();
  if (NamesOwnProfile(profileName)) {
    if (auto profile = settings::ProfileStore::Instance()->Find(profileName)) {
      foundation::Guid guid;
      std::string number;
      if (ProfileIdentity(*profile, guid, number)) {
        ProfileName = profileName;
        IdentityId = guid;
        IdentityNumber = number;
        // Returns here so that the installation identity below does not overwrite the profile's.
        return;
      }
    }
    ServerLog::Source().Info("entry {0} names the unknown profile {1}", Name, profileName);
    // Entry and record get the same name, because Matches compares ProfileName with the entry's
    // Source.
    Settings->SetSource(std::string(kBlankProfile));
    ProfileName = std::string(kBlankProfile);
  } else {
    // A blank name is also written back as "Default", so the entry is changed by loading it.
    Settings->SetSource(std::string(kDefaultProfile));
    ProfileName = std::string(kDefaultProfile);
  }
  auto& identity = foundation::ConfigIdentity::Instance();
  IdentityId = identity.GetOrCreateGuid();
  IdentityNumber = identity.GetOrCreateNumber();
}

bool SessionConfig::Matches(const settings::HostSettings& entry) const {
  if (Name != entry.InstanceId() || DisplayText != entry.Text1() || Host != entry.Host()) return false;
  if (Port != entry.Port() || Value6 != entry.Value6() || Value207 != entry.Value207()) return false;
  const std::string profileName = entry.Source();
  if (ProfileName != profileName) return false;
  foundation::Guid expected;
  if (NamesOwnProfile(profileName)) {
    auto profile = settings::ProfileStore::Instance()->Find(profileName);
    std::string number;
    if (!profile || !ProfileIdentity(*profile, expected, number)) return false;
  } else {
    try {
      expected = foundation::Guid::Parse(settings::SettingsController::Instance()->IdentityText());
    } catch (const std::invalid_argument&) {
      // An unreadable installation identity leaves the default Guid, and the comparison below
      // decides without an exception reaching the caller.
      expected = {};
    }
  }
  return IdentityId == expected;
}

}  // namespace tarvex::server

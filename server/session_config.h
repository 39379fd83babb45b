#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/config/guid.h"
#include "settings/host_settings.h"

namespace tarvex::server {

// One host settings entry as the session server and the connection manager use it: a copy of the entry's
// values, the identity of the settings profile it names, and the run-time state of its connection.
//
// Texts: Name is the entry's InstanceId (the route text of its connections names the entry), DisplayText its
// Text1 (the address), Host its Host (the connection kind); the profile name is the entry's Source.
//
// No lock of its own: the owner guards the run-time fields (State to SessionId) with its lock.
class SessionConfig {
 public:
  // The profile name of an entry that names no profile, and the name that the default profile stands for.
  static constexpr std::string_view kBlankProfile = settings::HostSettings::kDefaultText;
  static constexpr std::string_view kDefaultProfile = "Default";

  std::shared_ptr<settings::HostSettings> Settings;
  std::string Name;
  std::string DisplayText;
  std::string Host;
  std::string ProfileName{kBlankProfile};
  std::string IdentityNumber{kBlankProfile};
  int32_t Port = 0;
  int32_t Value6 = 0;
  int32_t Value207 = 0;
  int32_t Value215 = 0;
  foundation::Guid IdentityId;
  int32_t State = -1;
  int32_t NextAttempt = 0;
  int32_t AttemptCount = 0;
  bool SessionSeen = false;
  bool Connected = false;
  foundation::Guid SessionId;

  // Fills the record from the entry (nothing but Settings when it is null). A profile name that the profile
  // store does not know is cleared on the entry and the installation identity is used.
  void Load(std::shared_ptr<settings::HostSettings> entry);
  // Whether the record still describes the entry: texts, Port, Value6, Value207 (not Value215), the profile
  // name and the identity the entry's profile stands for.
  bool Matches(const settings::HostSettings& entry) const;

  static bool NamesOwnProfile(std::string_view profile);
};

}  // namespace tarvex::server

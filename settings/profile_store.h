#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/reentrant_lock.h"
#include "settings/settings_profile.h"

namespace tarvex::settings {

// The settings profiles of the process, loaded and saved as one document (ProfileDocument), with events for
// additions, removals and the settled changes of each stored profile's controller.
//
// A stored profile with a controller is wired twice: controller Settled -> profile RaiseChanged -> profile
// Changed -> store ProfileChanged (raised on the controller's change worker). Remove, Clear and replacement
// undo both. ProfileAdded and ProfileRemoved are raised after the store's lock is released.
//
// The store keeps at most one profile: a new one replaces the one it holds (keeping its GUID and number when
// the names are equal). The names "" and HostSettingsList::kDefaultProfileName are reserved: such a profile
// is made and returned but never stored.
class ProfileStore : public std::enable_shared_from_this<ProfileStore> {
 public:
  foundation::Event<const ProfileEventArgs&> ProfileAdded;
  foundation::Event<const ProfileEventArgs&> ProfileRemoved;
  foundation::Event<const ProfileEventArgs&> ProfileChanged;

  ProfileStore();
  ~ProfileStore();
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  // The process-wide store, made on first use. It also answers the settings stores' profile lookups: a
  // stored profile's controller by name, and the default controller for the default profile's name.
  static std::shared_ptr<ProfileStore> Instance();
  // Forgets the process-wide store; the next Instance() makes a new one and installs its lookup again.
  static void ResetInstance();

  // Adds the profiles of a store document, in order. The whole document is read first: a text that is not a
  // JSON object, a profile array that is not an array, an element that is not an object, a member that is
  // not a string or a settings text that does not load throws JsonSettingsException, and nothing is added.
  // Elements with an empty name or settings text are skipped.
  void LoadAll(std::string_view text);
  // The document with each profile's ToJson(skipFlags) object.
  std::string SaveAll(bool skipFlags) const;
  // The same shape with each profile's ToText() as a JSON string (not loadable by LoadAll).
  std::string SaveAllText() const;

  std::shared_ptr<SettingsProfile> Find(std::string_view name) const;
  std::vector<std::shared_ptr<SettingsProfile>> Snapshot() const;
  size_t Count() const;

  // Makes a profile (a missing GUID or number text is made new) and stores it as the class comment says.
  // With a settings text the profile gets a prepared controller loaded quietly from it (a text that does
  // not load throws and nothing changes); without one it has no controller. Returns the new profile.
  std::shared_ptr<SettingsProfile> AddOrUpdate(std::string name, std::optional<std::string> settingsText,
                                               std::optional<std::string> guidText,
                                               std::optional<std::string> numberText);
  bool Remove(std::string_view name);
  // Removes every profile, undoing their wiring; raises nothing.
  void Clear();

  void OnProfileChanged(const ProfileEventArgs& args);

 private:
  struct Slot {
    std::shared_ptr<SettingsProfile> profile;
    foundation::EventToken settledToken;
    foundation::EventToken changedToken;
  };

  // Both under lock_.
  void Wire(Slot& slot);
  static void Unwire(Slot& slot);
  std::shared_ptr<SettingsProfile> MakeProfile(std::string name, std::optional<std::string> settingsText,
                                               std::optional<std::string> guidText,
                                               std::optional<std::string> numberText) const;
  // Stores a made profile (the steps after making it in AddOrUpdate); cannot fail.
  void Store(const std::shared_ptr<SettingsProfile>& profile);

  mutable foundation::ReentrantLock lock_;
  std::vector<Slot> slots_;  // guarded by lock_
  foundation::LogSource log_;
};

}  // namespace tarvex::settings

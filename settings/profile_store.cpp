/*
 * Holds settings profiles by name and passes the settled changes of their controllers on as store
 * events. New profiles take two steps: MakeProfile builds and loads one without touching the
 * stored slots, then Store swaps it in under lock_ and raises the events afterwards. Loading can
 * throw and happens in the first step, so a bad settings text leaves the stored profile as it was.
 * The process-wide instance has its own mutex and installs the lookup through which row providers
 * find a controller by profile name.
 */
#include "settings/profile_store.h"

#include <mutex>

#include "foundation/config/config_identity.h"
#include "foundation/config/guid.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/json_settings_exception.h"
#include "settings/json_settings_helpers.h"
#include "settings/settings_controller.h"
#include "settings/settings_log.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;
using H = JsonSettingsHelpers;
using P = ProfileDocument;

namespace {

std::mutex gInstanceMutex;
std::shared_ptr<ProfileStore> gInstance;  // guarded by gInstanceMutex

bool IsReserved(std::string_view name) {
  return name == HostSettings::kDefaultText || name == HostSettingsList::kDefaultProfileName;
}

}  // namespace

ProfileStore::ProfileStore() : log_(foundation::LogSource::For(SettingsLog::Component(), this)) {}

ProfileStore::~ProfileStore() {
  ReentrantLockGuard guard(lock_, true);
  // A profile can outlive the store in a caller's hands, so its subscriptions are removed here and
  // not left behind on it.
  for (auto& slot : slots_) Unwire(slot);
}

std::shared_ptr<ProfileStore> ProfileStore::Instance() {
  std::lock_guard lock(gInstanceMutex);
  if (!gInstance) {
    // The store must be owned by a shared_ptr: Wire uses weak_from_this, which is empty otherwise,
    // and ProfileChanged would then stay silent.
    gInstance = std::make_shared<ProfileStore>();
    // The lookup holds the store weakly, so installing it does not keep the store alive after
    // ResetInstance.
    SettingsRowProvider::SetProfileLookup(
        [weak = std::weak_ptr<ProfileStore>(gInstance)](std::string_view name) -> std::shared_ptr<SettingsController> {
          // Answered before the store is looked at, so the default controller is found even when
          // the store is gone.
          if (name == HostSettingsList::kDefaultProfileName) return SettingsController::Instance();
          const auto store = weak.lock();
          const auto profile = store ? store->Find(name) : nullptr;
          // Null stands for both an unknown name and a profile without a controller.
          return profile ? profile->Controller : nullptr;
        });
  }
  return gInstance;
}

void ProfileStore::ResetInstance() {
  std::shared_ptr<ProfileStore> old;
  {
    std::lock_guard lock(gInstanceMutex);
    // Only the pointer moves under the mutex. If this was the last owner, the store is destroyed
    // when old goes out of scope, after the mutex is released.
    old = std::move(gInstance);
  }
}

void ProfileStore::Wire(Slot& slot) {
  const auto& profile = slot.profile;
  // Without a controller neither subscription is made, so such a profile raises no ProfileChanged.
  if (!profile->Controller) return;
  // A strong pointer here would close a ring: the profile owns the controller, the controller's
  // event owns the handler, and the handler would own the profile. Both handlers capture the
  // profile or the store but not the slot, so slots may move.
  slot.settledToken = profile->Controller->Settled.Subscribe(
      [weak = std::weak_ptr<SettingsProfile>(profile)](int32_t code) {
        if (const auto target = weak.lock()) target->RaiseChanged(code);
      });
  // A change can arrive on another thread while the store is going away. Locking the weak pointer
  // either keeps the store alive for the call or skips it.
  slot.changedToken = profile->Changed.Subscribe([weak = weak_from_this()](const ProfileEventArgs& args) {
    if (const auto store = weak.lock()) store->OnProfileChanged(args);
  });
}

void ProfileStore::Unwire(Slot& slot) {
  // The token is handed to the controller the profile has now, so a stored profile's Controller
  // must not be exchanged between Wire and Unwire.
  if (slot.settledToken && slot.profile->Controller) slot.profile->Controller->Settled.Unsubscribe(slot.settledToken);
  if (slot.changedToken) slot.profile->Changed.Unsubscribe(slot.changedToken);
  // Cleared tokens make a second Unwire of the same slot do nothing.
  slot.settledToken = {};
  slot.changedToken = {};
}

std::shared_ptr<SettingsProfile> ProfileStore::MakeProfile(std::string name, std::optional<std::string> settingsText,
                                                           std::optional<std::string> guidText,
                                                           std::optional<std::string> numberText) const {
  // Names and sizes only: a settings document may carry host names and identities that a log must not keep.
  log_.Trace(SettingsLog::kSettings, "profile {0}, identity {1}, number {2}, settings of {3} characters", name,
             guidText.value_or("(new)"), numberText.value_or("(new)"),
             settingsText ? static_cast<int64_t>(settingsText->size()) : int64_t{-1});
  auto profile = std::make_shared<SettingsProfile>();
  profile->GuidText = guidText ? std::move(*guidText) : foundation::Guid::NewRandom().ToString();
  profile->NumberText = numberText ? std::move(*numberText) : foundation::ConfigIdentity::NewNumber();
  if (settingsText) {
    // The controller is loaded completely before the profile gets it; if the text does not load,
    // the exception discards both.
    auto controller = SettingsProfile::PrepareController(name);
    controller->LoadProfileText(name, *settingsText, false);
    // Identity and number are applied after the settings text, so they have the last word over
    // what the text may have set.
    controller->LoadIdentityText(profile->GuidText);
    controller->SetInstallationNumberQuietly(profile->NumberText);
    profile->Controller = std::move(controller);
  }
  // Moved last because the controller calls above still read the name.
  profile->Name = std::move(name);
  return profile;
}

void ProfileStore::Store(const std::shared_ptr<SettingsProfile>& profile) {
  // The caller keeps a usable profile, but it is not wired and no event is raised for it.
  if (IsReserved(profile->Name)) {
    log_.Trace(SettingsLog::kSettings, "profile name {0} is reserved: not stored", profile->Name);
    return;
  }
  std::shared_ptr<SettingsProfile> removed;
  {
    ReentrantLockGuard guard(lock_, true);
    // Each store takes out the front slot before it adds one, so slots_ holds one profile at most
    // and the front is the only one.
    if (!slots_.empty()) {
      Slot old = std::move(slots_.front());
      slots_.erase(slots_.begin());
      Unwire(old);
      // The stored identity wins over the one passed in: if "a" is held with GUID G1 and is added
      // again with G2, the new profile ends up with G1.
      if (old.profile->Name == profile->Name) {
        log_.Trace(SettingsLog::kSettings, "profile {0} updated", profile->Name);
        profile->GuidText = old.profile->GuidText;
        profile->NumberText = old.profile->NumberText;
        if (profile->Controller && old.profile->Controller) {
          // Taken from the old controller itself, so its current identity and number carry over.
          profile->Controller->LoadIdentityText(old.profile->Controller->IdentityGuid().ToString());
          profile->Controller->SetInstallationNumberQuietly(old.profile->Controller->InstallationNumber());
        }
      } else {
        log_.Trace(SettingsLog::kSettings, "profile {0} replaces {1}", profile->Name, old.profile->Name);
        // Set only when the names differ, so an update raises ProfileAdded but not ProfileRemoved.
        removed = old.profile;
      }
    }
    slots_.push_back(Slot{profile, {}, {}});
    // Wired in the vector, so the tokens land in the slot that Unwire will later see. It comes
    // after the identity is copied, so that copying is not reported as a change of the profile.
    Wire(slots_.back());
  }
  // For a replacement, listeners hear of the removal before the addition. The local pointer keeps
  // the removed profile alive for its handlers.
  if (removed && ProfileRemoved.HasSubscribers()) ProfileRemoved.Raise(ProfileEventArgs{removed, ProfileEventArgs::kNoCode});
  if (ProfileAdded.HasSubscribers()) ProfileAdded.Raise(ProfileEventArgs{profile, ProfileEventArgs::kNoCode});
}

std::shared_ptr<SettingsProfile> ProfileStore::AddOrUpdate(std::string name, std::optional<std::string> settingsText,
                                                           std::optional<std::string> guidText,
                                                           std::optional<std::string> numberText) {
  auto profile = MakeProfile(std::move(name), std::move(settingsText), std::move(guidText), std::move(numberText));
  Store(profile);
  return profile;
}

void ProfileStore::LoadAll(std::string_view text) {
  const Json document = H::ParseDocument(text, "A profile store document must be a JSON object.");
  const auto found = document.find(P::kProfilesKey);
  // A document without the profile list is accepted and changes nothing.
  if (found == document.end()) return;
  if (!found->is_array())
    throw JsonSettingsException(std::string(P::kProfilesKey), "The profile list must be a JSON array.");
  // Every profile is made (its settings loaded) before the first is stored.
  std::vector<std::shared_ptr<SettingsProfile>> made;
  const std::string defaultText(HostSettings::kDefaultText);
  for (const auto& element : *found) {
    if (!element.is_object()) throw JsonSettingsException(std::string(P::kProfilesKey), "A profile must be a JSON object.");
    std::string name = H::GetString(element, P::kNameKey, defaultText);
    std::string guid = H::GetString(element, P::kGuidKey, foundation::Guid::NewRandom().ToString());
    std::string number = H::GetString(element, P::kNumberKey, foundation::ConfigIdentity::NewNumber());
    std::string settings = H::GetString(element, P::kSettingsKey, defaultText);
    if (name.empty() || settings.empty()) {
      log_.Trace(SettingsLog::kSettings, "profile element without a name or settings skipped");
      continue;
    }
    made.push_back(MakeProfile(std::move(name), std::move(settings), std::move(guid), std::move(number)));
  }
  // Each profile replaces the one before. Loading "a", "b" and "c" into an empty store raises
  // added a, removed a, added b, removed b, added c, and only "c" remains.
  for (const auto& profile : made) Store(profile);
}

std::string ProfileStore::SaveAll(bool skipFlags) const {
  Json array = Json::array();
  {
    ReentrantLockGuard guard(lock_, true);
    for (const auto& slot : slots_) array.push_back(slot.profile->ToJson(skipFlags));
  }
  Json root = Json::object();
  root[std::string(P::kProfilesKey)] = std::move(array);
  // The array is already a separate copy, so the text is produced without holding the lock.
  return root.dump();
}

std::string ProfileStore::SaveAllText() const {
  Json array = Json::array();
  {
    ReentrantLockGuard guard(lock_, true);
    for (const auto& slot : slots_) array.push_back(slot.profile->ToText());
  }
  Json root = Json::object();
  root[std::string(P::kProfilesKey)] = std::move(array);
  return root.dump();
}

std::shared_ptr<SettingsProfile> ProfileStore::Find(std::string_view name) const {
  ReentrantLockGuard guard(lock_, true);
  for (const auto& slot : slots_) {
    if (slot.profile->Name == name) return slot.profile;
  }
  return nullptr;
}

std::vector<std::shared_ptr<SettingsProfile>> ProfileStore::Snapshot() const {
  ReentrantLockGuard guard(lock_, true);
  std::vector<std::shared_ptr<SettingsProfile>> profiles;
  // The profiles are shared, not copied; the vector stays valid when the store changes, but the
  // profiles in it may no longer be stored.
  for (const auto& slot : slots_) profiles.push_back(slot.profile);
  return profiles;
}

size_t ProfileStore::Count() const {
  ReentrantLockGuard guard(lock_, true);
  return slots_.size();
}

bool ProfileStore::Remove(std::string_view name) {
  log_.Trace(SettingsLog::kSettings, "remove profile {0}", name);
  std::shared_ptr<SettingsProfile> removed;
  {
    ReentrantLockGuard guard(lock_, true);
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (it->profile->Name != name) continue;
      // Must come before the erase, which destroys the tokens needed to undo the subscriptions.
      Unwire(*it);
      removed = it->profile;
      slots_.erase(it);
      // The erase has invalidated the iterator, so the loop must end here.
      break;
    }
  }
  if (removed && ProfileRemoved.HasSubscribers()) ProfileRemoved.Raise(ProfileEventArgs{removed, ProfileEventArgs::kNoCode});
  return removed != nullptr;
}

void ProfileStore::Clear() {
  log_.Trace(SettingsLog::kSettings, "clear the profiles");
  ReentrantLockGuard guard(lock_, true);
  for (auto& slot : slots_) {
    log_.Trace(SettingsLog::kSettings, "clear profile {0}", slot.profile->Name);
    // Profiles still held elsewhere live on, but their changes no longer reach this store.
    Unwire(slot);
  }
  slots_.clear();
}

// Takes no lock, so a handler may call back into the store.
void ProfileStore::OnProfileChanged(const ProfileEventArgs& args) {
  ProfileChanged.Raise(args);
}

}  // namespace tarvex::settings

/*
 * Holds host entries in slots, each pairing a shared entry with its change subscription, and
 * reports changes as integer codes. Structural methods edit the slots under the lock, rewrite the
 * affected Order values and then raise the list code. Changes made directly on an attached entry
 * come back through CategoryOf, which picks a code and re-sorts when the Order changed. Because
 * renumbering also sets Order on attached entries, it re-enters the list on the same thread; the
 * reentrant lock lets that through and sorting_ stops a nested sort. Both loaders plan first and
 * apply afterwards through the same Insert and RemoveById that callers use.
 */
#include "settings/host_settings_list.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "foundation/shared/reentrant_lock_guard.h"
#include "settings/json_settings_helpers.h"
#include "settings/settings_log.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;

namespace {

constexpr int32_t kEntryCode = 93;
constexpr int32_t kListCode = 95;

// The comparison of profile names, entry names and endpoints: equal ignoring ASCII case.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The loaders skip an entry that fails this. All three values are needed later: the id for lookup
// and removal, the host and Text1 for telling duplicates apart.
bool IsComplete(const HostSettings& entry) {
  return !entry.InstanceId().empty() && !entry.Host().empty() && !entry.Text1().empty();
}

bool SameNameAndEndpoint(const HostSettings& a, const HostSettings& b) {
  return SameText(a.Text1(), b.Text1()) && SameText(a.Endpoint(), b.Endpoint());
}

void RequireArray(const Json& array) {
  if (!array.is_array()) throw JsonSettingsException("", "A host entry list must be a JSON array.");
}

void RequireObjectElement(const Json& element) {
  if (!element.is_object()) throw JsonSettingsException("", "A host entry must be a JSON object.");
}

}  // namespace

HostSettingsList::HostSettingsList() : log_(foundation::LogSource::For(SettingsLog::Component(), this)) {}

// Entries are shared and may outlive the list, while their handlers hold a raw pointer to it, so
// each subscription must end here.
HostSettingsList::~HostSettingsList() {
  ReentrantLockGuard guard(lock_, true);
  for (auto& slot : slots_) Detach(slot);
}

// An entry whose Source is still the default text counts as one of the default profile's.
// Otherwise the names are compared ignoring case, so "P" and "p" are one profile.
bool HostSettingsList::BelongsTo(const HostSettings& entry, std::string_view profile) {
  const std::string source = entry.Source();
  if (profile == kDefaultProfileName && source == HostSettings::kDefaultText) return true;
  return SameText(source, profile);
}

// The handler captures this, so a slot must not leave the list without Detach. The token lives in
// the slot and travels with it when slots are swapped or sorted.
void HostSettingsList::Attach(Slot& slot) {
  slot.token = slot.entry->Changed.Subscribe([this](int32_t changeId) { CategoryOf(changeId); });
}

void HostSettingsList::Detach(Slot& slot) {
  if (slot.token) slot.entry->Changed.Unsubscribe(slot.token);
  slot.token = {};
}

// SetOrder on an attached entry leads through CategoryOf to Resort. With sorting_ set, Resort
// leaves the slots alone; otherwise they could move under this loop. Take the orders 0, INT_MIN,
// -5 after an insertion at the front: once the second becomes 1, a sort would pull -5 to the front
// before it was renumbered.
void HostSettingsList::RenumberFrom(size_t from) {
  sorting_ = true;
  for (size_t i = from; i < slots_.size(); ++i) slots_[i].entry->SetOrder(static_cast<int32_t>(i));
  sorting_ = false;
}

// Copies the pointers, not the entries. Callers can walk the result without the lock while the
// list changes, and an entry removed meanwhile stays alive, but edits to an entry show through.
std::vector<std::shared_ptr<HostSettings>> HostSettingsList::Snapshot() const {
  ReentrantLockGuard guard(lock_, true);
  std::vector<std::shared_ptr<HostSettings>> entries;
  entries.reserve(slots_.size());
  for (const auto& slot : slots_) entries.push_back(slot.entry);
  return entries;
}

std::shared_ptr<HostSettings> HostSettingsList::FindById(std::string_view id) const {
  ReentrantLockGuard guard(lock_, true);
  for (const auto& slot : slots_) {
    // Ids are compared exactly, unlike names and endpoints.
    if (slot.entry->InstanceId() == id) return slot.entry;
  }
  return nullptr;
}

void HostSettingsList::Insert(int32_t position, std::shared_ptr<HostSettings> entry) {
  if (!entry) throw std::invalid_argument("no host entry to insert");
  {
    ReentrantLockGuard guard(lock_, true);
    const auto count = static_cast<int32_t>(slots_.size());
    if (position < 0 || position > count) position = count;
    // Set before Attach, so that the entry's own first Order does not come back through this
    // list's handler.
    entry->SetOrder(position);
    slots_.insert(slots_.begin() + position, Slot{entry, {}});
    RenumberFrom(static_cast<size_t>(position) + 1);
    // The slot is addressed by index after the insertion, because inserting may reallocate the
    // vector and leave earlier references dangling.
    Attach(slots_[static_cast<size_t>(position)]);
  }
  RaiseChanged(kListCode);
}

// Removal goes by InstanceId, not by pointer: a different object with the same id removes the one
// held here. Null answers kNotFound.
int32_t HostSettingsList::Remove(const std::shared_ptr<HostSettings>& entry) {
  if (!entry) return kNotFound;
  return RemoveById(entry->InstanceId());
}

int32_t HostSettingsList::RemoveById(std::string_view id) {
  {
    ReentrantLockGuard guard(lock_, true);
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [&](const Slot& slot) { return slot.entry->InstanceId() == id; });
    if (it == slots_.end()) return kNotFound;
    // Detach needs the token stored in the slot, so it comes before the erase. The index is taken
    // before it as well, because erasing invalidates the iterator.
    Detach(*it);
    const auto at = static_cast<size_t>(it - slots_.begin());
    slots_.erase(it);
    RenumberFrom(at);
  }
  RaiseChanged(kListCode);
  return 0;
}

// Raises the list code even when the list was already empty.
void HostSettingsList::Clear() {
  {
    ReentrantLockGuard guard(lock_, true);
    while (!slots_.empty()) {
      Detach(slots_.back());
      slots_.pop_back();
    }
  }
  RaiseChanged(kListCode);
}

// Swapping whole slots keeps each token with its entry, so no resubscription is needed. With c, b,
// d, position 2 gives c, d, b, and only the two swapped entries get a new Order.
int32_t HostSettingsList::MoveUp(int32_t position) {
  bool moved = false;
  {
    ReentrantLockGuard guard(lock_, true);
    if (position > 0 && position < static_cast<int32_t>(slots_.size())) {
      const auto at = static_cast<size_t>(position);
      std::swap(slots_[at - 1], slots_[at]);
      sorting_ = true;
      slots_[at - 1].entry->SetOrder(position - 1);
      slots_[at].entry->SetOrder(position);
      sorting_ = false;
      moved = true;
    }
  }
  if (moved) RaiseChanged(kListCode);
  return 0;
}

int32_t HostSettingsList::MoveDown(int32_t position) {
  bool moved = false;
  {
    ReentrantLockGuard guard(lock_, true);
    // A negative position would index before the list.
    if (position >= 0 && position < static_cast<int32_t>(slots_.size()) - 1) {
      const auto at = static_cast<size_t>(position);
      std::swap(slots_[at], slots_[at + 1]);
      sorting_ = true;
      slots_[at].entry->SetOrder(position);
      slots_[at + 1].entry->SetOrder(position + 1);
      sorting_ = false;
      moved = true;
    }
  }
  if (moved) RaiseChanged(kListCode);
  return 0;
}

int32_t HostSettingsList::Resort() {
  bool several = false;
  {
    ReentrantLockGuard guard(lock_, true);
    // The flag is set when a renumbering further up this thread's call stack triggered the call
    // through SetOrder. Sorting is skipped then, since that code is still indexing the slots.
    if (!sorting_) {
      sorting_ = true;
      // Compare with <: the difference of two orders that a peer wrote can overflow.
      std::stable_sort(slots_.begin(), slots_.end(),
                       [](const Slot& a, const Slot& b) { return a.entry->Order() < b.entry->Order(); });
      sorting_ = false;
    }
    several = slots_.size() > 1;
  }
  if (several) RaiseChanged(kListCode);
  return 0;
}

bool HostSettingsList::Apply(const std::function<bool(HostSettings&)>& function) {
  if (!function) throw std::invalid_argument("no function to apply");
  bool any = false;
  {
    ReentrantLockGuard guard(lock_, true);
    for (auto& slot : slots_) {
      // The function runs for every entry; a true answer does not end the loop early.
      if (function(*slot.entry)) any = true;
    }
  }
  if (any) RaiseChanged(kListCode);
  return any;
}

Json HostSettingsList::ToJson() const {
  ReentrantLockGuard guard(lock_, true);
  Json array = Json::array();
  for (const auto& slot : slots_) {
    if (BelongsTo(*slot.entry, kDefaultProfileName)) array.push_back(slot.entry->ToJson());
  }
  return array;
}

Json HostSettingsList::ToJson(std::string_view profile, bool skipFlags) const {
  ReentrantLockGuard guard(lock_, true);
  Json array = Json::array();
  for (const auto& slot : slots_) {
    if (BelongsTo(*slot.entry, profile)) array.push_back(slot.entry->ToJson(skipFlags));
  }
  return array;
}

// Reads slots_ without locking, so the caller must hold the lock. The pending entries come from
// earlier in the same array and are not in slots_ yet; without them, two equal elements of one
// array would both be accepted. When anyProfile is true, the profile argument has no effect.
bool HostSettingsList::HoldsDuplicate(const HostSettings& candidate, std::string_view profile, bool anyProfile,
                                      const std::vector<std::shared_ptr<HostSettings>>& pending) const {
  for (const auto& slot : slots_) {
    if ((anyProfile || BelongsTo(*slot.entry, profile)) && SameNameAndEndpoint(*slot.entry, candidate))
      return true;
  }
  for (const auto& other : pending) {
    if (SameNameAndEndpoint(*other, candidate)) return true;
  }
  return false;
}

void HostSettingsList::LoadJson(const Json& array) {
  if (array.is_null()) return;
  RequireArray(array);
  if (array.empty()) return;
  // Read and check every element before anything changes; insert outside the lock, so that the codes go
  // out with no lock held.
  std::vector<std::shared_ptr<HostSettings>> accepted;
  ReentrantLockGuard guard(lock_, true);
  for (const auto& element : array) {
    RequireObjectElement(element);
    auto entry = std::make_shared<HostSettings>();
    entry->LoadJsonWithIdentity(element);
    if (!IsComplete(*entry)) {
      log_.Trace(SettingsLog::kSettings, "skipped incomplete host entry {0} {1}", entry->Text1(), entry->Endpoint());
      continue;
    }
    if (HoldsDuplicate(*entry, kDefaultProfileName, true, accepted)) {
      log_.Trace(SettingsLog::kServer, "skipped duplicate host entry {0} {1}", entry->Text1(), entry->Endpoint());
      continue;
    }
    accepted.push_back(std::move(entry));
  }
  guard.Release();
  for (auto& entry : accepted) {
    // The entry is not attached yet, so setting its Source raises nothing through this list.
    entry->SetSource(std::string(kDefaultProfileName));
    log_.Trace(SettingsLog::kSettings, "added host entry {0} to {1}, flag 208 {2}", entry->Text1(),
               std::string(kDefaultProfileName), entry->Flag208());
    Insert(-1, std::move(entry));
  }
}

void HostSettingsList::LoadProfileJson(std::string_view profile, const Json& array, bool skipFlags) {
  // Null leaves the profile as it is, but an empty array goes on and removes all of the profile's
  // entries. LoadJson, in contrast, ignores an empty array.
  if (array.is_null()) return;
  RequireArray(array);
  const std::string profileName(profile);
  // Plan the whole load under the lock first; nothing changes until every element has been read. The
  // changes then run outside the lock, so that their codes go out with no lock held.
  struct Reload {
    std::shared_ptr<HostSettings> entry;
    // Points into the caller's array, which outlives both the plan and the changes made from it.
    const Json* element;
  };
  std::vector<Reload> reloads;
  std::vector<std::shared_ptr<HostSettings>> added;
  std::vector<std::string> ownIds;
  {
    ReentrantLockGuard guard(lock_, true);
    for (const auto& element : array) {
      RequireObjectElement(element);
      const std::string id =
          JsonSettingsHelpers::GetString(element, HostSettings::kInstanceIdKey, std::string(HostSettings::kDefaultText));
      std::shared_ptr<HostSettings> existing;
      for (const auto& slot : slots_) {
        // Only an entry of another profile is reloaded in place. An id that the profile itself
        // already holds takes the path for new entries below, and the old entry is removed through
        // ownIds.
        if (slot.entry->InstanceId() == id && !BelongsTo(*slot.entry, profile)) existing = slot.entry;
      }
      if (existing) {
        // Read into a scratch entry so that a wrong-typed member fails before the real entry changes.
        HostSettings probe;
        probe.Load(element, skipFlags);
        reloads.push_back({existing, &element});
        continue;
      }
      auto entry = HostSettings::FromJson(element, skipFlags);
      if (!IsComplete(*entry)) {
        log_.Trace(SettingsLog::kSettings, "skipped incomplete host entry {0} {1} of {2}", entry->Text1(),
                   entry->Endpoint(), profileName);
        continue;
      }
      // New elements are compared with the planned ones, not with slots_: the profile's present
      // entries are about to be replaced, and other profiles may hold the same name and endpoint.
      const bool idTaken = std::any_of(added.begin(), added.end(),
                                       [&](const auto& other) { return other->InstanceId() == entry->InstanceId(); });
      if (idTaken || std::any_of(added.begin(), added.end(),
                                 [&](const auto& other) { return SameNameAndEndpoint(*other, *entry); }) ||
          std::any_of(reloads.begin(), reloads.end(),
                      [&](const Reload& r) { return SameNameAndEndpoint(*r.entry, *entry); })) {
        log_.Trace(SettingsLog::kServer, "skipped duplicate host entry {0} {1} of {2}", entry->Text1(),
                   entry->Endpoint(), profileName);
        continue;
      }
      added.push_back(std::move(entry));
    }
    for (const auto& slot : slots_) {
      // Collected before any reload changes a Source, so an entry that moves into the profile is
      // not removed with the old ones. Copying the ids also avoids walking slots_ while RemoveById
      // shifts it.
      if (BelongsTo(*slot.entry, profile)) ownIds.push_back(slot.entry->InstanceId());
    }
  }
  {
    for (const auto& id : ownIds) {
      log_.Trace(SettingsLog::kSettings, "removed host entry {0} of {1}", id, profileName);
      RemoveById(id);
    }
    for (auto& reload : reloads) {
      // This entry is still attached, so what the load changes is reported through CategoryOf like
      // any other edit.
      reload.entry->Load(*reload.element, skipFlags);
      log_.Trace(SettingsLog::kSettings, "reloaded host entry {0} into {1}", reload.entry->InstanceId(), profileName);
      const std::string source = reload.entry->Source();
      if (source != profileName) {
        log_.Trace(SettingsLog::kSettings, "host entry {0} moves from {1} to {2}", reload.entry->InstanceId(), source,
                   profileName);
        reload.entry->SetSource(profileName);
      }
    }
    for (auto& entry : added) {
      entry->SetSource(profileName);
      log_.Trace(SettingsLog::kSettings, "added host entry {0} to {1}", entry->Text1(), profileName);
      Insert(-1, std::move(entry));
    }
  }
  Resort();
  // Resort raises nothing for a list of fewer than two entries, so the code is raised here as
  // well. An empty array that removes the last entry still ends with 95.
  RaiseChanged(kListCode);
}

// Ids from 3 to 199 and 207 give 95, while 200 and above give 93 apart from 207. Id 16 re-sorts
// first, so it gives 95 twice when the list holds two or more entries and once otherwise.
void HostSettingsList::CategoryOf(int32_t changeId) {
  if (changeId == 0 || changeId == 2) {
    RaiseChanged(kEntryCode);
  } else if (changeId == 1 || changeId < 0) {
    RaiseChanged(kListCode);
  } else if (changeId == 16) {
    Resort();
    RaiseChanged(kListCode);
  } else if (changeId < 200 || changeId == 207) {
    RaiseChanged(kListCode);
  } else {
    RaiseChanged(kEntryCode);
  }
}

void HostSettingsList::RaiseChanged(int32_t code) {
  Changed.Raise(code);
}

}  // namespace tarvex::settings

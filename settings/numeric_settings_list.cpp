/*
 * Keeps settings entries in order and turns a change of a held entry into one event of the list.
 * Each slot pairs an entry with the token of the list's subscription to it, and Attach and Detach
 * keep the two in step. Inserting, replacing and loading work through these slots under one lock.
 * That lock is re-entrant because LoadEntries calls Replace while holding it.
 */
#include "settings/numeric_settings_list.h"

#include "foundation/shared/reentrant_lock_guard.h"
#include "settings/json_settings_exception.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;

namespace {

struct DefaultValues {
  int32_t values[6];
};
constexpr DefaultValues kDefaultValues[5] = {{{1, 75, 10, 6, 5, -1}},
                                             {{1, 85, 10, 6, 8, -1}},
                                             {{1, 65, 8, 4, 5, 201400}},
                                             {{1, 55, 6, 2, 3, 61440}},
                                             {{1, 35, 4, 1, 1, 30720}}};

}  // namespace

NumericSettingsList::NumericSettingsList(bool withDefaults) {
  if (!withDefaults) return;
  for (int i = 0; i < 5; ++i) {
    const int32_t* v = kDefaultValues[i].values;
    // Index -1 appends, so the list order follows the tables: row 2, whose sixth value is 201400,
    // gets the caption "High quality" and the name "quality".
    Insert(-1, std::make_shared<NumericSettings>(std::string(kDefaultCaptions[i]), v[0], v[1], v[2], v[3], v[4],
                                                 v[5], std::string(kDefaultNames[i])));
  }
}

NumericSettingsList::~NumericSettingsList() {
  ReentrantLockGuard guard(lock_, true);
  for (auto& slot : slots_) Detach(slot);
}

void NumericSettingsList::Attach(Slot& slot) {
  // The token doubles as the mark of a live subscription, so attaching twice does not raise
  // Changed twice for one change. The handler holds a plain this, which is why the destructor has
  // to detach every slot.
  if (!slot.token) slot.token = slot.entry->Changed.Subscribe([this](int32_t id) { OnEntryChanged(id); });
}

void NumericSettingsList::Detach(Slot& slot) {
  // The token belongs to the entry that issued it, so a slot must be detached before its entry is
  // exchanged.
  if (slot.token) slot.entry->Changed.Unsubscribe(slot.token);
  slot.token = {};
}

void NumericSettingsList::Insert(int32_t index, std::shared_ptr<NumericSettings> entry) {
  if (!entry) return;
  {
    ReentrantLockGuard guard(lock_, true);
    const auto count = static_cast<int32_t>(slots_.size());
    // With five entries both -1 and 99 become 5, the end position.
    if (index < 0 || index > count) index = count;
    Slot slot{std::move(entry), {}};
    // Attaching before the move is fine: the handler refers to the list, not to the slot's
    // address.
    Attach(slot);
    slots_.insert(slots_.begin() + index, std::move(slot));
  }
  // Raised outside the lock, so a handler that reads the list from another thread cannot deadlock on it.
  Changed.Raise(kChangeCode);
}

std::shared_ptr<NumericSettings> NumericSettingsList::Find(std::string_view name) const {
  ReentrantLockGuard guard(lock_, true);
  for (const auto& slot : slots_) {
    if (slot.entry->Name() == name) return slot.entry;
  }
  return nullptr;
}

int32_t NumericSettingsList::IndexOf(std::string_view name) const {
  ReentrantLockGuard guard(lock_, true);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].entry->Name() == name) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t NumericSettingsList::Replace(std::shared_ptr<NumericSettings> entry) {
  if (!entry) return kNotFound;
  const std::string name = entry->Name();
  ReentrantLockGuard guard(lock_, true);
  for (auto& slot : slots_) {
    if (slot.entry->Name() != name) continue;
    // False while LoadEntries has the slots detached; the new entry then stays unattached until
    // the load ends.
    const bool listening = static_cast<bool>(slot.token);
    Detach(slot);
    slot.entry = std::move(entry);
    if (listening) Attach(slot);
    return 0;
  }
  return kNotFound;
}

std::vector<std::shared_ptr<NumericSettings>> NumericSettingsList::Snapshot() const {
  ReentrantLockGuard guard(lock_, true);
  std::vector<std::shared_ptr<NumericSettings>> entries;
  entries.reserve(slots_.size());
  // Copies pointers, not entries, so a caller sees later value changes through its snapshot.
  for (const auto& slot : slots_) entries.push_back(slot.entry);
  return entries;
}

Json NumericSettingsList::ToJsonArray() const {
  Json array = Json::array();
  if (auto editable = Find(NumericSettings::kEditableName)) array.push_back(editable->ToJson());
  return array;
}

void NumericSettingsList::LoadEntries(const Json& array) {
  if (array.is_null() || !array.is_array() || array.empty()) return;
  ReentrantLockGuard guard(lock_, true);
  for (auto& slot : slots_) Detach(slot);
  // Declared after the guard and so destroyed before it: the slots are attached again while the
  // lock is still held, on a normal return and on an exception alike.
  struct Reattach {
    NumericSettingsList& list;
    ~Reattach() {
      for (auto& slot : list.slots_) list.Attach(slot);
    }
  } reattach{*this};
  for (const auto& element : array) {
    if (!element.is_object()) throw JsonSettingsException("", "a numeric settings entry is not a JSON object");
    auto entry = NumericSettings::FromJson(element);
    // The answer is ignored, so an entry whose name is not stored is dropped. Replacements made
    // before a later element throws stay in place.
    if (entry->Caption() == kLoadedCaption) Replace(std::move(entry));
  }
}

void NumericSettingsList::OnEntryChanged(int32_t) {
  Changed.Raise(kChangeCode);
}

}  // namespace tarvex::settings

/*
 * Keeps shared view entries in order and passes their changes on as its own single change code.
 * Insert subscribes to each entry and stores the token beside it, and the destructor uses the
 * tokens to unsubscribe. Readers take shared pointers out under the lock and use the entries after
 * it is released.
 */
#include "settings/view_settings_list.h"

#include "foundation/shared/reentrant_lock_guard.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;

ViewSettingsList::~ViewSettingsList() {
  ReentrantLockGuard guard(lock_, true);
  // The handlers capture this list's address and the entries may outlive it through other owners,
  // so a handler left behind would call into a destroyed list.
  for (auto& slot : slots_) slot.entry->Changed.Unsubscribe(slot.token);
}

std::vector<std::shared_ptr<ViewSettings>> ViewSettingsList::Snapshot() const {
  ReentrantLockGuard guard(lock_, true);
  std::vector<std::shared_ptr<ViewSettings>> entries;
  entries.reserve(slots_.size());
  for (const auto& slot : slots_) entries.push_back(slot.entry);
  return entries;
}

std::shared_ptr<ViewSettings> ViewSettingsList::FindByKey(std::string_view key) const {
  ReentrantLockGuard guard(lock_, true);
  for (const auto& slot : slots_) {
    if (slot.entry->Key() == key) return slot.entry;
  }
  return nullptr;
}

void ViewSettingsList::Insert(int32_t index, std::shared_ptr<ViewSettings> entry) {
  if (!entry) return;
  {
    ReentrantLockGuard guard(lock_, true);
    const auto count = static_cast<int32_t>(slots_.size());
    // With two slots, index 5 or -1 becomes 2, an append; index 2 is already the end and stays.
    if (index < 0 || index > count) index = count;
    Slot slot{entry, {}};
    slot.token = entry->Changed.Subscribe([this](int32_t) { RaiseChanged(kChangeCode); });
    slots_.insert(slots_.begin() + index, std::move(slot));
  }
  RaiseChanged(kChangeCode);
}

int32_t ViewSettingsList::Lookup(std::string_view key, std::string& text) const {
  text = std::string(kLookupDefaultText);
  const auto entry = FindByKey(key);
  if (!entry) return -1;
  // A disabled entry gives -1 without asking the number source, but its text is still built below.
  const int32_t result = entry->Enabled() ? entry->DerivedNumber() : -1;
  const std::string source = entry->SourceText();
  if (!entry->ViewText().empty() && !source.empty()) {
    const size_t at = source.find(kLookupSeparator);
    // "src|rest" has the separator at 3 and gives the prefix plus "src"; "|starts" has it at 0 and
    // is taken whole.
    text = std::string(kLookupPrefix) + (at == std::string::npos || at == 0 ? source : source.substr(0, at));
  }
  return result;
}

void ViewSettingsList::RaiseChanged(int32_t code) {
  Changed.Raise(code);
}

}  // namespace tarvex::settings

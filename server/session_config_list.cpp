/*
 * Guards a vector of shared session configurations by taking the list's lock in each operation.
 */
#include "server/session_config_list.h"

#include "foundation/shared/reentrant_lock_guard.h"

namespace tarvex::server {

void SessionConfigList::Add(std::shared_ptr<SessionConfig> item) {
  foundation::ReentrantLockGuard guard(lock_, true);
  items_.push_back(std::move(item));
}

void SessionConfigList::Clear() {
  foundation::ReentrantLockGuard guard(lock_, true);
  items_.clear();
}

size_t SessionConfigList::Size() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return items_.size();
}

// Copies the pointers, not the records: callers can walk the result without the list's lock, but
// the records stay shared with the list.
std::vector<std::shared_ptr<SessionConfig>> SessionConfigList::Snapshot() const {
  foundation::ReentrantLockGuard guard(lock_, true);
  return items_;
}

std::shared_ptr<SessionConfig> SessionConfigList::FindByName(std::string_view name) const {
  foundation::ReentrantLockGuard guard(lock_, true);
  for (const auto& item : items_) {
    // Add accepts a null pointer, so null items are skipped here.
    if (item && item->Name == name) return item;
  }
  return nullptr;
}

}  // namespace tarvex::server

/*
 * Post copies the matching entries under the lock and calls them without it, recording its thread
 * in each entry for the length of the call. RemoveObserver marks the entry removed, then waits on
 * those records, which EndDelivery clears before it wakes the waiters.
 */
#include "platform/notifications/notification_center.h"

#include <vector>

namespace tarvex::platform {

NotificationCenter& NotificationCenter::Default() {
  static NotificationCenter center;
  return center;
}

uint64_t NotificationCenter::AddObserver(std::string name, Observer observer) {
  if (!observer) return 0;
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->observer = std::move(observer);
  std::lock_guard lock(mutex_);
  // Tokens only grow, so the map's key order is the order of adding; starting at 1 leaves 0 free
  // for "not added".
  const uint64_t token = nextToken_++;
  observers_.emplace(token, std::move(entry));
  return token;
}

bool NotificationCenter::RemoveObserver(uint64_t token) {
  std::unique_lock lock(mutex_);
  const auto it = observers_.find(token);
  if (it == observers_.end()) return false;
  const std::shared_ptr<Entry> entry = it->second;
  observers_.erase(it);
  entry->removed = true;
  const std::thread::id self = std::this_thread::get_id();
  // Calls on this thread don't count, or an observer removing itself would wait forever. With one
  // delivery here and one elsewhere, 2 != 1 waits; when the other ends, 1 == 1 goes on.
  deliveryEnded_.wait(lock, [&] { return entry->deliveries.size() == entry->deliveries.count(self); });
  return true;
}

void NotificationCenter::Post(std::string_view name, const std::shared_ptr<void>& object) {
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, entry] : observers_) {
      if (entry->name == name) matching.push_back(entry);
    }
  }
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& entry : matching) {
    {
      // An observer removed since the list was taken is skipped: its owner may already be gone.
      std::lock_guard lock(mutex_);
      if (entry->removed) continue;
      entry->deliveries.insert(self);
    }
    try {
      entry->observer(name, object);
    } catch (...) {
      // Without this, a throwing observer would leave its record behind and block a later removal
      // from another thread.
      EndDelivery(*entry, self);
      throw;
    }
    EndDelivery(*entry, self);
  }
}

void NotificationCenter::EndDelivery(Entry& entry, std::thread::id thread) {
  {
    std::lock_guard lock(mutex_);
    // Erasing through the iterator drops a single record; erasing by value would also drop those
    // of nested posts on this thread.
    entry.deliveries.erase(entry.deliveries.find(thread));
  }
  deliveryEnded_.notify_all();
}

}  // namespace tarvex::platform

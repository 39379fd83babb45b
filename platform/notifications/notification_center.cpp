#include "platform/notifications/notification_center.h"

#include <vector>

namespace tarvex::platform {

NotificationCenter& NotificationCenter::Default() {
  static NotificationCenter center;
  return center;
}

uint64_t NotificationCenter::AddObserver(std::string name, Observer observer) {
  if (!observer) return 0;
  std::lock_guard lock(mutex_);
  const uint64_t token = nextToken_++;
  observers_.emplace(token, Entry{std::move(name), std::make_shared<Observer>(std::move(observer))});
  return token;
}

bool NotificationCenter::RemoveObserver(uint64_t token) {
  std::lock_guard lock(mutex_);
  return observers_.erase(token) > 0;
}

void NotificationCenter::Post(std::string_view name, const std::shared_ptr<void>& object) {
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, entry] : observers_) {
      if (entry.name == name) matching.push_back(entry.observer);
    }
  }
  for (const auto& observer : matching) (*observer)(name, object);
}

}  // namespace tarvex::platform

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvex::platform {

// The in-process notification centre: observers register for a named notification and are called with the
// notification's object when someone posts it. Observers run on the posting thread, outside the centre's
// lock, so they may add or remove observers themselves.
class NotificationCenter {
 public:
  using Observer = std::function<void(std::string_view name, const std::shared_ptr<void>& object)>;

  // The process's default centre.
  static NotificationCenter& Default();

  // Returns a token for RemoveObserver; an empty observer is not added and gives 0.
  uint64_t AddObserver(std::string name, Observer observer);
  // False when the token names no observer.
  bool RemoveObserver(uint64_t token);
  // Calls each observer of the name, in the order they were added.
  void Post(std::string_view name, const std::shared_ptr<void>& object = nullptr);

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<Observer> observer;
  };
  std::mutex mutex_;
  uint64_t nextToken_ = 1;
  std::map<uint64_t, Entry> observers_;
};

}  // namespace tarvex::platform

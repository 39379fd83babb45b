#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace tarvex::platform {

// The in-process notification centre: observers register for a named notification and are called with the
// notification's object when someone posts it. Observers run on the posting thread, outside the centre's
// lock, so they may add or remove observers themselves.
//
// Once RemoveObserver returns, the observer is not running on any other thread and is never called again,
// so its owner may release what the observer uses.
class NotificationCenter {
 public:
  using Observer = std::function<void(std::string_view name, const std::shared_ptr<void>& object)>;

  // The process's default centre.
  static NotificationCenter& Default();

  // Returns a token for RemoveObserver; an empty observer is not added and gives 0.
  uint64_t AddObserver(std::string name, Observer observer);
  // False when the token names no observer. Waits for deliveries of that observer running on other threads
  // to end; called from inside the observer, it does not wait for that call.
  bool RemoveObserver(uint64_t token);
  // Calls each observer of the name, in the order they were added.
  void Post(std::string_view name, const std::shared_ptr<void>& object = nullptr);

 private:
  struct Entry {
    std::string name;
    Observer observer;
    bool removed = false;                       // guarded by mutex_
    std::multiset<std::thread::id> deliveries;  // threads now calling it; guarded by mutex_
  };
  void EndDelivery(Entry& entry, std::thread::id thread);

  std::mutex mutex_;
  std::condition_variable deliveryEnded_;
  uint64_t nextToken_ = 1;
  std::map<uint64_t, std::shared_ptr<Entry>> observers_;  // guarded by mutex_
};

}  // namespace tarvex::platform

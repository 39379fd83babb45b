/*
 * Keeps a watch list and an availability flag behind one mutex and turns changes of that flag into
 * events.
 */
#include "netclient/connection/watcher.h"

namespace tarvex::netclient {

int32_t Watcher::Setting1() const {
  std::lock_guard lock(mutex_);
  return setting1_;
}

void Watcher::SetSetting1(int32_t value) {
  std::lock_guard lock(mutex_);
  setting1_ = value;
}

int32_t Watcher::AddWatch(int32_t kind, int32_t value, std::string text) {
  std::lock_guard lock(mutex_);
  if (stopped_) return 0;
  watches_.push_back(Watch{kind, value, std::move(text)});
  // Nothing but Stop removes entries, and it also blocks additions, so the list size never gives
  // the same number twice.
  return static_cast<int32_t>(watches_.size());
}

std::vector<Watcher::Watch> Watcher::Watches() const {
  std::lock_guard lock(mutex_);
  return watches_;
}

// The flag changes under the lock, but the event is raised after its release, so a handler can
// call the watcher again without deadlock.
void Watcher::Report(bool available) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || available_ == available) return;
    available_ = available;
  }
  if (available) {
    Restored.Raise();
  } else {
    Lost.Raise();
  }
}

void Watcher::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  watches_.clear();
}

bool Watcher::Stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace tarvex::netclient

#pragma once
// The process-wide instance of a service and the lock that guards it, one pair per type.
#include <memory>
#include <mutex>

namespace tarvex::netclient {

template <class T>
struct InstanceSlot {
  std::mutex mutex;
  std::shared_ptr<T> instance;

  static InstanceSlot& Get() {
    static InstanceSlot slot;
    return slot;
  }
};

}  // namespace tarvex::netclient

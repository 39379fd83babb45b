#pragma once
// The process-wide instance of a service and the lock that guards it, one pair per type.
#include <memory>
#include <mutex>

#include "foundation/common/task_pool.h"

namespace tarvex::netclient {

template <class T>
struct InstanceSlot {
  std::mutex mutex;
  std::shared_ptr<T> instance;

  static InstanceSlot& Get() {
    // The task pool is made before the slot, so it is destroyed after it: an instance still held at exit
    // stops its timers and sockets on a pool that is still there.
    static InstanceSlot slot(foundation::TaskPool::Instance());
    return slot;
  }

 private:
  explicit InstanceSlot(asio::thread_pool&) {}
};

}  // namespace tarvex::netclient

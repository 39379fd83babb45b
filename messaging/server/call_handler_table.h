#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "messaging/server/message_interfaces.h"

namespace tarvex::messaging {

// Call handlers by service group. Thread-safe: sessions look up while the host may still register.
class CallHandlerTable {
 public:
  // Replaces any handler of the group.
  void Set(uint32_t group, std::shared_ptr<IMessageHandler> handler);
  std::shared_ptr<IMessageHandler> TryGet(uint32_t group) const;

 private:
  mutable std::mutex mutex_;  // guards handlers_
  std::map<uint32_t, std::shared_ptr<IMessageHandler>> handlers_;
};

}  // namespace tarvex::messaging

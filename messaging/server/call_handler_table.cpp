/*
 * Maps groups to shared handlers under one mutex; TryGet returns a shared_ptr of its own, or null
 * for an unknown group, so a handler in use outlives its replacement.
 */
#include "messaging/server/call_handler_table.h"

namespace tarvex::messaging {

void CallHandlerTable::Set(uint32_t group, std::shared_ptr<IMessageHandler> handler) {
  std::lock_guard lock(mutex_);
  handlers_.insert_or_assign(group, std::move(handler));
}

std::shared_ptr<IMessageHandler> CallHandlerTable::TryGet(uint32_t group) const {
  std::lock_guard lock(mutex_);
  auto it = handlers_.find(group);
  return it == handlers_.end() ? nullptr : it->second;
}

}  // namespace tarvex::messaging

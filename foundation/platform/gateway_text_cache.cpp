/*
 * Keeps texts by key under one lock, which each operation holds from start to finish.
 */
#include "foundation/platform/gateway_text_cache.h"

namespace tarvex::foundation {

void GatewayTextCache::Set(std::string_view key, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  if (value) {
    values_.insert_or_assign(std::string(key), std::move(*value));
  } else if (const auto it = values_.find(key); it != values_.end()) {
    // The lookup takes the view as it is, and a missing key is left alone.
    values_.erase(it);
  }
}

std::optional<std::string> GatewayTextCache::Get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // The copy is made before the lock is released.
  return it->second;
}

void GatewayTextCache::Clear() {
  std::lock_guard lock(mutex_);
  values_.clear();
}

}  // namespace tarvex::foundation

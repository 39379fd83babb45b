#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/shared/reentrant_lock.h"
#include "server/session_config.h"

namespace tarvex::server {

// An ordered list of session configurations with a lock of its own, taken only inside its operations.
class SessionConfigList {
 public:
  SessionConfigList() = default;
  explicit SessionConfigList(std::vector<std::shared_ptr<SessionConfig>> items) : items_(std::move(items)) {}

  void Add(std::shared_ptr<SessionConfig> item);
  void Clear();
  size_t Size() const;
  std::vector<std::shared_ptr<SessionConfig>> Snapshot() const;
  // The first record whose Name equals the text exactly, or none.
  std::shared_ptr<SessionConfig> FindByName(std::string_view name) const;

 private:
  mutable foundation::ReentrantLock lock_;
  std::vector<std::shared_ptr<SessionConfig>> items_;  // guarded by lock_
};

}  // namespace tarvex::server

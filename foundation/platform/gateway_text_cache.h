#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// A small map of texts for the users of a gateway provider, guarded by its own lock.
class GatewayTextCache {
 public:
  // Stores the value; none removes the key.
  void Set(std::string_view key, std::optional<std::string> value);
  std::optional<std::string> Get(std::string_view key) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace tarvex::foundation

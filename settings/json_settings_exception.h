#pragma once

#include <stdexcept>
#include <string>

namespace tarvex::settings {

// The invalid-data error of the settings documents: a member of the wrong JSON kind, a number out of its
// range or not whole, or a text not in its fixed form. Key() names the member.
class JsonSettingsException : public std::runtime_error {
 public:
  JsonSettingsException(std::string key, const std::string& message)
      : std::runtime_error(message), key_(std::move(key)) {}
  const std::string& Key() const { return key_; }

 private:
  std::string key_;
};

}  // namespace tarvex::settings

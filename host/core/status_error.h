#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings/settings_json.h"

namespace tarvex::host {

// The failure part of a stored broadcast status: the error's message and its result code.
class StatusError {
 public:
  StatusError() = default;
  StatusError(std::optional<std::string> message, int32_t hresult)
      : message_(std::move(message)), hresult_(hresult) {}

  const std::optional<std::string>& Message() const { return message_; }
  void SetMessage(std::optional<std::string> value) { message_ = std::move(value); }
  int32_t HResult() const { return hresult_; }
  void SetHResult(int32_t value) { hresult_ = value; }

  settings::Json ToJson() const;
  // Throws JsonSettingsException for a member of the wrong kind or an argument that is not an object.
  static StatusError FromJson(const settings::Json& object);

 private:
  std::optional<std::string> message_;
  int32_t hresult_ = 0;
};

}  // namespace tarvex::host

/*
 * Converts a stored error to and from a JSON object, with the same two keys in both directions.
 */
#include "host/core/status_error.h"

#include "host/core/optional_json_text.h"
#include "settings/json_settings_helpers.h"

namespace tarvex::host {

namespace {
constexpr std::string_view kMessageKey = "message";
constexpr std::string_view kHResultKey = "hresult";
}  // namespace

using settings::Json;
using settings::JsonSettingsHelpers;

Json StatusError::ToJson() const {
  Json object = Json::object();
  // An absent message writes no member at all, while the code below it is written even when it is
  // 0.
  if (message_) JsonSettingsHelpers::PutString(object, kMessageKey, *message_);
  JsonSettingsHelpers::PutInt32(object, kHResultKey, hresult_);
  return object;
}

StatusError StatusError::FromJson(const Json& object) {
  StatusError error;
  error.message_ = GetOptionalText(object, kMessageKey, std::nullopt);
  error.hresult_ = JsonSettingsHelpers::GetInt32(object, kHResultKey, 0);
  return error;
}

}  // namespace tarvex::host

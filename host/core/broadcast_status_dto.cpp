/*
 * Turns a BroadcastStatus into one JSON object and back. Writing copies the status with a
 * timestamp, builds the object member by member and dumps it. Reading parses the text, fills a
 * default object from whatever members are present, then rebuilds the status from that. A failure
 * in any reading step leaves as an exception, so a caller gets a complete status or none.
 */
#include "host/core/broadcast_status_dto.h"

#include <chrono>
#include <stdexcept>

#include "foundation/shared/interface_exception.h"
#include "host/core/optional_json_text.h"
#include "settings/json_settings_helpers.h"

namespace tarvex::host {

namespace {

constexpr std::string_view kStateKey = "state";
constexpr std::string_view kErrorKey = "error";
constexpr std::string_view kDetailKey = "detail";
constexpr std::string_view kInfoAKey = "infoA";
constexpr std::string_view kInfoBKey = "infoB";
constexpr std::string_view kInfoValueKey = "infoValue";
constexpr std::string_view kTimestampKey = "timestamp";

// Cut to whole microseconds; the ticks are then kept as they are and just the kind is set to UTC.
foundation::TimeValue UtcNow() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  const foundation::TimeValue value = foundation::TimeValue::FromSystemTime(now);
  return foundation::TimeValue(value.Ticks(), foundation::TimeKind::Utc);
}

}  // namespace

using foundation::BroadcastStatus;
using settings::Json;
using settings::JsonSettingsHelpers;

BroadcastStatusDto::BroadcastStatusDto(const BroadcastStatus& status) : BroadcastStatusDto(status, UtcNow()) {}

BroadcastStatusDto::BroadcastStatusDto(const BroadcastStatus& status, foundation::TimeValue timestamp)
    : state_(status.State()),
      detail_(status.Detail()),
      infoA_(status.FirstInfo()),
      infoB_(status.SecondInfo()),
      infoValue_(status.InfoNumber()),
      timestamp_(timestamp) {
  // Without an error in the status error_ stays empty, and ToJson then leaves the member out.
  if (status.Error()) error_ = StatusError(status.ErrorMessage(), status.ErrorResultCode());
}

// The order of these calls is the member order in the text, which the tests check.
Json BroadcastStatusDto::ToJson() const {
  Json object = Json::object();
  JsonSettingsHelpers::PutInt32(object, kStateKey, state_);
  if (error_) object[std::string(kErrorKey)] = error_->ToJson();
  JsonSettingsHelpers::PutInt32(object, kDetailKey, detail_);
  if (infoA_) JsonSettingsHelpers::PutString(object, kInfoAKey, *infoA_);
  if (infoB_) JsonSettingsHelpers::PutString(object, kInfoBKey, *infoB_);
  JsonSettingsHelpers::PutInt32(object, kInfoValueKey, infoValue_);
  JsonSettingsHelpers::PutDateTime(object, kTimestampKey, timestamp_);
  return object;
}

BroadcastStatusDto BroadcastStatusDto::FromJson(const Json& object) {
  BroadcastStatusDto dto;
  dto.state_ = JsonSettingsHelpers::GetInt32(object, kStateKey, 0);
  if (JsonSettingsHelpers::HasMember(object, kErrorKey)) {
    // Present means an object: a null error member is as malformed as a number there.
    const Json& error = object.at(std::string(kErrorKey));
    if (!error.is_object()) throw std::invalid_argument("The status error member must be a JSON object.");
    dto.error_ = StatusError::FromJson(error);
  }
  // The fallbacks are the fresh object's own values, so a missing detail reads as 0 and missing
  // info texts as none.
  dto.detail_ = JsonSettingsHelpers::GetInt32(object, kDetailKey, dto.detail_);
  dto.infoA_ = GetOptionalText(object, kInfoAKey, dto.infoA_);
  dto.infoB_ = GetOptionalText(object, kInfoBKey, dto.infoB_);
  dto.infoValue_ = JsonSettingsHelpers::GetInt32(object, kInfoValueKey, dto.infoValue_);
  dto.timestamp_ = JsonSettingsHelpers::GetDateTime(object, kTimestampKey, dto.timestamp_);
  return dto;
}

BroadcastStatusDto::Result BroadcastStatusDto::ToStatus() const {
  BroadcastStatus status;
  // State 1 is set through its error, and detail_ is not passed on. A missing message becomes
  // empty text. With another state, say 8, an error member that was read is ignored.
  if (state_ == 1 && error_) {
    status.SetError(std::make_exception_ptr(
        foundation::InterfaceException(error_->Message().value_or(std::string()), error_->HResult())));
  } else {
    status.SetState(state_, detail_);  // refuses state 1, which needs its error
  }
  // Info A decides for all three: with infoA "" and infoValue 9 the status keeps no info B and the
  // number 0.
  if (infoA_ && !infoA_->empty()) status.SetInfo(infoA_, infoB_, infoValue_);
  return {std::move(status), timestamp_};
}

std::string BroadcastStatusDto::Serialize(const BroadcastStatus& status) {
  return BroadcastStatusDto(status).ToJson().dump();
}

BroadcastStatusDto::Result BroadcastStatusDto::Parse(std::string_view text) {
  // Malformed text throws here; valid JSON such as 42 or [] gets as far as the next check.
  const Json root = Json::parse(text);
  if (!root.is_object()) throw std::invalid_argument("The stored broadcast status is not a JSON object.");
  return FromJson(root).ToStatus();
}

}  // namespace tarvex::host

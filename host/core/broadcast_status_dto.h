#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/common/time_value.h"
#include "foundation/shared/broadcast_status.h"
#include "host/core/status_error.h"
#include "settings/settings_json.h"

namespace tarvex::host {

// The stored form of the broadcast status that the upload extension publishes and the app reads: one
// JSON object with the status's members and the time it was written, which tells a live status from a
// stale one. Member order in the text: state, error (only when present), detail, info A, info B, info
// value, timestamp. Empty info texts are not written.
class BroadcastStatusDto {
 public:
  using Result = std::pair<foundation::BroadcastStatus, foundation::TimeValue>;

  BroadcastStatusDto() = default;
  // Takes the status's members; the timestamp is the current UTC time.
  explicit BroadcastStatusDto(const foundation::BroadcastStatus& status);
  BroadcastStatusDto(const foundation::BroadcastStatus& status, foundation::TimeValue timestamp);

  static std::string Serialize(const foundation::BroadcastStatus& status);
  // Throws for text that is not JSON, a root that is not an object, a member of the wrong kind, an error
  // member that is not an object (null included) and state 1 without an error.
  static Result Parse(std::string_view text);

  settings::Json ToJson() const;
  static BroadcastStatusDto FromJson(const settings::Json& object);
  Result ToStatus() const;

  int32_t State() const { return state_; }
  void SetState(int32_t value) { state_ = value; }
  const std::optional<StatusError>& Error() const { return error_; }
  void SetError(std::optional<StatusError> value) { error_ = std::move(value); }
  int32_t Detail() const { return detail_; }
  void SetDetail(int32_t value) { detail_ = value; }
  const std::optional<std::string>& InfoA() const { return infoA_; }
  void SetInfoA(std::optional<std::string> value) { infoA_ = std::move(value); }
  const std::optional<std::string>& InfoB() const { return infoB_; }
  void SetInfoB(std::optional<std::string> value) { infoB_ = std::move(value); }
  int32_t InfoValue() const { return infoValue_; }
  void SetInfoValue(int32_t value) { infoValue_ = value; }
  foundation::TimeValue Timestamp() const { return timestamp_; }
  void SetTimestamp(foundation::TimeValue value) { timestamp_ = value; }

 private:
  int32_t state_ = 0;
  std::optional<StatusError> error_;
  int32_t detail_ = 0;
  std::optional<std::string> infoA_;
  std::optional<std::string> infoB_;
  int32_t infoValue_ = 0;
  foundation::TimeValue timestamp_;
};

}  // namespace tarvex::host

/*
 * Hands out parameter sets by index as views into the description's own storage, without copying.
 */
#include "platform/pixelbuffer/format_description.h"

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

int32_t FormatDescription::GetH264ParameterSet(size_t index, std::span<const uint8_t>& out) const {
  // Cleared first, so a failed call leaves no earlier view in place.
  out = {};
  if (index >= parameterSets_.size()) return media_status::kOutOfRange;
  out = parameterSets_[index];
  return media_status::kOk;
}

}  // namespace tarvex::platform

#include "host/core/video_quality.h"

#include <array>
#include <cstddef>

namespace tarvex::host {

int32_t QualityBitRates::BitRate(int32_t level) {
  static constexpr std::array<int32_t, 5> kRates = {300000, 600000, 1200000, 2500000, 4000000};
  if (level < 0 || level >= static_cast<int32_t>(kRates.size())) return kRates[1];
  return kRates[static_cast<size_t>(level)];
}

}  // namespace tarvex::host

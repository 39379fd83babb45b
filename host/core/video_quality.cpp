/*
 * Maps broadcast quality levels to bit rates and names by table index, and falls back to level 1
 * for input outside the tables.
 */
#include "host/core/video_quality.h"

#include <array>
#include <cstddef>

namespace tarvex::host {

int32_t QualityBitRates::BitRate(int32_t level) {
  static constexpr std::array<int32_t, 5> kRates = {300000, 600000, 1200000, 2500000, 4000000};
  // The range is checked before the cast, since -1 as size_t would be a huge index.
  if (level < 0 || level >= static_cast<int32_t>(kRates.size())) return kRates[1];
  return kRates[static_cast<size_t>(level)];
}

namespace {
constexpr std::array<std::string_view, 5> kNames = {"Lowest", "Low", "Medium", "High", "Highest"};
}  // namespace

std::string_view QualityBitRates::Name(int32_t level) {
  if (level < 0 || level >= static_cast<int32_t>(kNames.size())) return kNames[1];
  return kNames[static_cast<size_t>(level)];
}

int32_t QualityBitRates::LevelOfName(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<int32_t>(i);
  }
  return 1;
}

}  // namespace tarvex::host

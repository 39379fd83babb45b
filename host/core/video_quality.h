#pragma once

#include <cstdint>
#include <string_view>

namespace tarvex::host {

// The bit-rate ladder of the broadcast video: levels 0 to 4.
class QualityBitRates {
 public:
  // The average bit rate of a level in bit/s; a level outside the ladder gives level 1's rate.
  static int32_t BitRate(int32_t level);
  // The stored name of a level; a level outside the ladder gives level 1's name. The names stay fixed from
  // one version to the next: the shared store keeps them.
  static std::string_view Name(int32_t level);
  // The level whose name equals the text exactly; 1 when none does.
  static int32_t LevelOfName(std::string_view name);
};

// The quality of the broadcast video: a ladder level and the frame rate.
struct VideoQuality {
  explicit VideoQuality(int32_t level) : Level(level) {}

  int32_t Level;
  int32_t FrameRate = 30;
};

}  // namespace tarvex::host

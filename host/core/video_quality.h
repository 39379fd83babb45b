#pragma once

#include <cstdint>

namespace tarvex::host {

// The bit-rate ladder of the broadcast video: levels 0 to 4.
class QualityBitRates {
 public:
  // The average bit rate of a level in bit/s; a level outside the ladder gives level 1's rate.
  static int32_t BitRate(int32_t level);
};

// The quality of the broadcast video: a ladder level and the frame rate.
struct VideoQuality {
  explicit VideoQuality(int32_t level) : Level(level) {}

  int32_t Level;
  int32_t FrameRate = 30;
};

}  // namespace tarvex::host

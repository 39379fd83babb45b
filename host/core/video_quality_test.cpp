/*
 * Checks the bit rates of levels 0 to 4 and the fallback just outside them, where 5 and -1 both
 * give 600000.
 */
#include "host/core/video_quality.h"

#include <gtest/gtest.h>

namespace tarvex::host {
namespace {

TEST(QualityBitRates, LadderAndFallbackToLevelOne) {
  const struct {
    int32_t Level;
    int32_t Rate;
  } kCases[] = {{0, 300000}, {1, 600000}, {2, 1200000}, {3, 2500000}, {4, 4000000}, {5, 600000}, {-1, 600000}};
  for (const auto& c : kCases) EXPECT_EQ(QualityBitRates::BitRate(c.Level), c.Rate) << c.Level;
  EXPECT_EQ(VideoQuality(7).FrameRate, 30);
}

}  // namespace
}  // namespace tarvex::host

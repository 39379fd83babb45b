/*
 * Checks that frames depend on size, seed and index alone, that each carries its number, that
 * still mode repeats one picture and that bad sizes are refused. Pictures are compared as byte
 * vectors from Pixels, which two buffers of different stride can share. FrameAt advances a pattern
 * through Next, so the order of calls on one pattern matters.
 */
#include "platform/framesource/synthetic_pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {
namespace {

// The bytes of a frame's visible samples, without stride padding.
std::vector<uint8_t> Pixels(const PixelBuffer& frame) {
  std::vector<uint8_t> bytes;
  for (int32_t plane = 0; plane < 2; ++plane) {
    // WidthOfPlane(1) counts Cb/Cr pairs, so a chroma row has two bytes for each: at 320x240 the
    // vector gets 76800 luma and 38400 chroma bytes.
    int32_t rowBytes = plane == 0 ? frame.Width() : 2 * frame.WidthOfPlane(1);
    for (int32_t row = 0; row < frame.HeightOfPlane(plane); ++row) {
      const uint8_t* start =
          frame.BaseAddressOfPlane(plane) + static_cast<size_t>(row) * frame.BytesPerRowOfPlane(plane);
      bytes.insert(bytes.end(), start, start + rowBytes);
    }
  }
  return bytes;
}

// Reads the frame number back from the top luma row, one sample inside each block. Number 3 has
// white blocks 0 and 1, sampled at columns 3 and 11. The last sample is at column 251, so the
// frame must be at least 252 wide.
uint32_t Stamp(const PixelBuffer& frame) {
  uint32_t value = 0;
  for (int32_t bit = 0; bit < SyntheticPattern::kStampBits; ++bit) {
    if (frame.BaseAddressOfPlane(0)[bit * SyntheticPattern::kStampBlock + 3] > 128) value |= 1u << bit;
  }
  return value;
}

// Calls Next until frame `index` has been made and returns its pixels. `index` must not be below
// pattern.FrameIndex(), or the loop makes no frame to read.
std::vector<uint8_t> FrameAt(SyntheticPattern& pattern, int64_t index) {
  std::shared_ptr<PixelBuffer> frame;
  while (pattern.FrameIndex() <= index) EXPECT_EQ(pattern.Next(frame), media_status::kOk);
  return Pixels(*frame);
}

TEST(SyntheticPatternTest, FramesAreTheSameForTheSameSeedAndCarryTheirNumber) {
  // The second size is larger than the texture, which then repeats across the frame.
  for (auto [width, height] : {std::pair{320, 240}, std::pair{1170, 2532}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    SyntheticPattern first(width, height, 7);
    SyntheticPattern second(width, height, 7);
    SyntheticPattern other(width, height, 8);
    EXPECT_EQ(FrameAt(first, 5), FrameAt(second, 5));
    EXPECT_NE(FrameAt(other, 5), FrameAt(second, 6));

    SyntheticPattern pattern(width, height, 7);
    // Empty at first, so the comparison below starts to mean something at frame 1; after the loop
    // it holds frame 3.
    std::vector<uint8_t> previous;
    for (uint32_t index = 0; index < 4; ++index) {
      std::shared_ptr<PixelBuffer> frame;
      ASSERT_EQ(pattern.Next(frame), media_status::kOk);
      EXPECT_EQ(frame->Format(), PixelFormat::kBiPlanar420FullRange);
      EXPECT_EQ(Stamp(*frame), index);
      auto pixels = Pixels(*frame);
      EXPECT_NE(pixels, previous);  // it moves
      previous = pixels;
    }
    // Render gives the frame Next gives, so a test can make frame n again on its own.
    std::shared_ptr<PixelBuffer> rendered;
    ASSERT_EQ(PixelBuffer::Create(width, height, PixelFormat::kBiPlanar420FullRange, rendered), media_status::kOk);
    pattern.Render(3, *rendered);
    EXPECT_EQ(Pixels(*rendered), previous);
  }
}

TEST(SyntheticPatternTest, StillModeRepeatsOneFrame) {
  SyntheticPattern pattern(64, 32, 3, true);
  auto first = FrameAt(pattern, 0);
  EXPECT_EQ(FrameAt(pattern, 4), first);
  // The counter goes on in still mode: frames 0 to 4 were made, so the next is 5.
  EXPECT_EQ(pattern.FrameIndex(), 5);
}

TEST(SyntheticPatternTest, OddOrTooLargeSizesAreRefused) {
  // Odd width, odd height, zero width, and a width that is even but past 16384. The constructor
  // takes them all; Next is what refuses.
  for (auto [width, height] : {std::pair{63, 32}, std::pair{64, 31}, std::pair{0, 2}, std::pair{16386, 2}}) {
    SyntheticPattern pattern(width, height);
    std::shared_ptr<PixelBuffer> frame;
    EXPECT_EQ(pattern.Next(frame), media_status::kInvalidArgument);
    EXPECT_EQ(frame, nullptr);
  }
}

}  // namespace
}  // namespace tarvex::platform

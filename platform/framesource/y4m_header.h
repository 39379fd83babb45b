#pragma once

#include <cstdint>
#include <string_view>

namespace tarvex::platform {

// The stream header of a YUV4MPEG2 file: one line "YUV4MPEG2" followed by space-separated tags, each a
// letter and its value: W width, H height, F rate as num:den, C colour space, I interlacing, A aspect ratio,
// X extensions (XCOLORRANGE=FULL or LIMITED). Each frame follows as a line "FRAME" with optional tags and
// then the planes Y, Cb, Cr of 8-bit 4:2:0 samples, chroma planes rounded up to whole samples.
struct Y4mHeader {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t RateNumerator = 30;
  int32_t RateDenominator = 1;
  bool FullRange = false;

  // Bytes of one frame's planes.
  int64_t FrameBytes() const;
};

inline constexpr size_t kY4mMaxLineLength = 1024;

// Parses a header line (without its '\n'). kOk, or kBadData for a missing signature, a size outside
// 1..16384, a rate that is not two positive numbers, a colour space other than 8-bit 4:2:0 or a malformed
// tag.
int32_t ParseY4mHeader(std::string_view line, Y4mHeader& out);
// Checks a frame line (without its '\n'): "FRAME" alone or followed by a space and tags. kOk or kBadData.
int32_t ParseY4mFrameLine(std::string_view line);

}  // namespace tarvex::platform

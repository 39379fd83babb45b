#pragma once

#include <cstdint>  // x264.h needs the fixed-width types first

#include <x264.h>

namespace tarvex::platform {

// What the compression session sets on the library for one stream.
struct X264StreamSettings {
  int32_t Width = 0;
  int32_t Height = 0;
  bool FullRange = true;
  int32_t MaxKeyFrameInterval = 21;
  int32_t FrameRate = 30;
  int32_t AverageBitRate = 1200000;  // bit/s
};

// Fills `param` with the live-screen settings of the compression session (see X264CompressionSession):
// false when the library refuses the preset or the profile.
bool FillX264Parameters(const X264StreamSettings& settings, x264_param_t& param);

}  // namespace tarvex::platform

#pragma once

#include <cstdint>  // x264.h needs the fixed-width types first

#include <x264.h>

#include "platform/pixelbuffer/pixel_buffer.h"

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

// Points `picture` at the two planes of an NV12 image, without a copy, with the time stamp in milliseconds.
// The caller holds a lock of the image while the library reads it.
void FillX264Picture(PixelBuffer& image, int64_t presentationMs, x264_picture_t& picture);

}  // namespace tarvex::platform

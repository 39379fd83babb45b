#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "platform/pixelbuffer/pixel_buffer.h"

namespace tarvex::platform {

// Reads one frame of 8-bit 4:2:0 samples from a stream into a bi-planar buffer of the frame's size: the
// luma rows, then either both chroma planes (I420, interleaved here with libyuv) or the interleaved plane
// (NV12). Chroma planes hold (width+1)/2 x (height+1)/2 samples. kOk; kEndOfData when the stream ends
// before the first byte; kBadData when it ends inside the frame; kNotAvailable when libyuv cannot be loaded
// for an I420 frame. `scratch` is reused between calls.
int32_t ReadI420Frame(std::istream& in, PixelBuffer& frame, std::vector<uint8_t>& scratch);
int32_t ReadNv12Frame(std::istream& in, PixelBuffer& frame);

}  // namespace tarvex::platform

#pragma once

#include <cstdint>
#include <memory>

#include "platform/pixelbuffer/pixel_buffer.h"

namespace tarvex::platform {

// Makes one frame after another: a pattern, a file read in order, the screen. Not thread-safe: one thread
// pulls frames at a time (the pacer's, or a program's own loop).
class FrameGenerator {
 public:
  virtual ~FrameGenerator() = default;

  // kOk and the next frame in `out` (a new reference that the generator no longer writes to), or
  // kEndOfData when a non-looping source has no more frames, or another failure status.
  virtual int32_t Next(std::shared_ptr<PixelBuffer>& out) = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
};

}  // namespace tarvex::platform

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pixelbuffer/pixel_buffer.h"

namespace tarvex::platform {

// Hands out frame buffers of one geometry, reusing one that nobody else holds any more, so that a source
// running for hours does not map and fault in a fresh frame for every frame. Keeps at most `capacity`
// buffers; when all are held elsewhere it makes a new one that it does not keep.
class FrameBufferRecycler {
 public:
  FrameBufferRecycler(int32_t width, int32_t height, PixelFormat format, size_t capacity = 3)
      : width_(width), height_(height), format_(format), capacity_(capacity) {}

  int32_t Take(std::shared_ptr<PixelBuffer>& out);

 private:
  int32_t width_;
  int32_t height_;
  PixelFormat format_;
  size_t capacity_;
  std::vector<std::shared_ptr<PixelBuffer>> buffers_;
};

}  // namespace tarvex::platform

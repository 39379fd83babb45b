#include "platform/framesource/frame_buffer_recycler.h"

#include <atomic>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

int32_t FrameBufferRecycler::Take(std::shared_ptr<PixelBuffer>& out) {
  for (const auto& buffer : buffers_) {
    // Only this list holds it: whoever took it last has let go.
    if (buffer.use_count() == 1) {
      // Pairs with the release of the last other reference, so its reads finish before our writes start.
      std::atomic_thread_fence(std::memory_order_acquire);
      out = buffer;
      return media_status::kOk;
    }
  }
  int32_t status = PixelBuffer::Create(width_, height_, format_, out);
  if (status == media_status::kOk && buffers_.size() < capacity_) buffers_.push_back(out);
  return status;
}

}  // namespace tarvex::platform

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/errors/disposable_base.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace tarvex::extensions {

// Copies the image of a pixel buffer into another of the same geometry and keeps the copies for reuse: one
// pooled buffer per geometry (width, height, pixel format). The pool does not track which buffers are in
// use: every GetCopy of one geometry overwrites and returns the same buffer. No lock: one thread at a time.
class PixelBufferPool final : public foundation::DisposableBase {
 public:
  PixelBufferPool() = default;
  ~PixelBufferPool() override { ReleaseOnDestruction(); }

  // The pooled buffer of the source's geometry, holding a copy of the source; made on first use.
  std::shared_ptr<platform::PixelBuffer> GetCopy(const platform::PixelBuffer& source);
  // A new copy that the pool does not keep.
  std::shared_ptr<platform::PixelBuffer> Copy(const platform::PixelBuffer& source);
  // A new buffer of the source's geometry, carrying the source's attachments that propagate. Throws
  // std::runtime_error when the buffer cannot be made.
  std::shared_ptr<platform::PixelBuffer> CreateLike(const platform::PixelBuffer& source);
  // Copies the image plane by plane, each side with its own strides. Throws std::invalid_argument, copying
  // and locking nothing, when the two are not compatible.
  void CopyTo(platform::PixelBuffer& source, platform::PixelBuffer& destination);

  static bool IsCompatible(const platform::PixelBuffer& a, const platform::PixelBuffer& b);
  // Copies `rows` rows: with equal strides as one block of stride x rows bytes (std::invalid_argument when
  // that is negative), otherwise row by row, min(strides) bytes a row, each side advancing by its own stride.
  static void CopyRows(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                       int32_t destinationStride, int32_t rows);

  size_t PooledCount() const { return buffers_.size(); }

 protected:
  void Release(bool disposing) override;

 private:
  std::vector<std::shared_ptr<platform::PixelBuffer>> buffers_;  // in creation order
};

}  // namespace tarvex::extensions

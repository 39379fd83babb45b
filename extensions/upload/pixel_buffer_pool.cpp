/*
 * Copies images between pixel buffers of equal width, height and format. GetCopy looks for a kept
 * buffer and adds one on a miss, while Copy makes a fresh one each time; both fill it through
 * CopyTo, which locks the two buffers and passes the image to CopyRows plane by plane. Strides are
 * read from each side, since CreateLike does not ask for the source's strides.
 */
#include "extensions/upload/pixel_buffer_pool.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::extensions {

using platform::PixelBuffer;
using platform::PixelBufferLock;

std::shared_ptr<PixelBuffer> PixelBufferPool::GetCopy(const PixelBuffer& source) {
  // The source is only read; its lock count is the one thing CopyTo changes on it.
  auto& readable = const_cast<PixelBuffer&>(source);
  for (const auto& buffer : buffers_) {
    if (IsCompatible(source, *buffer)) {
      CopyTo(readable, *buffer);
      return buffer;
    }
  }
  auto buffer = CreateLike(source);
  CopyTo(readable, *buffer);
  // Kept only once it is filled, so a throw from CreateLike or CopyTo leaves the pool as it was.
  buffers_.push_back(buffer);
  return buffer;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::Copy(const PixelBuffer& source) {
  auto buffer = CreateLike(source);
  CopyTo(const_cast<PixelBuffer&>(source), *buffer);
  return buffer;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::CreateLike(const PixelBuffer& source) {
  platform::PixelBufferOptions options;
  options.Attributes = source.GetAttachments().OfMode(platform::AttachmentMode::kShouldPropagate);
  std::shared_ptr<PixelBuffer> buffer;
  int32_t status = PixelBuffer::Create(source.Width(), source.Height(), source.Format(), options, buffer);
  if (status != platform::media_status::kOk) {
    throw std::runtime_error("The pixel buffer could not be created (status " + std::to_string(status) +
                             ").");
  }
  return buffer;
}

// The plane loop in CopyTo relies on equal formats having equal planes; strides may differ and are
// not compared.
bool PixelBufferPool::IsCompatible(const PixelBuffer& a, const PixelBuffer& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.Format() == b.Format();
}

void PixelBufferPool::CopyTo(PixelBuffer& source, PixelBuffer& destination) {
  if (!IsCompatible(source, destination)) {
    throw std::invalid_argument("The pixel buffers differ in width, height or pixel format.");
  }
  // Destination unlocked first, then the source, as the locks were taken the other way round.
  PixelBufferLock sourceLock(source, PixelBuffer::kLockReadOnly);
  PixelBufferLock destinationLock(destination, PixelBuffer::kLockWritable);
  if (source.PlaneCount() == 0) {
    CopyRows(source.BaseAddress(), source.BytesPerRow(), destination.BaseAddress(), destination.BytesPerRow(),
             source.Height());
    return;
  }
  for (int32_t plane = 0; plane < source.PlaneCount(); ++plane) {
    CopyRows(source.BaseAddressOfPlane(plane), source.BytesPerRowOfPlane(plane),
             destination.BaseAddressOfPlane(plane), destination.BytesPerRowOfPlane(plane),
             source.HeightOfPlane(plane));
  }
}

void PixelBufferPool::CopyRows(const uint8_t* source, int32_t sourceStride, uint8_t* destination,
                               int32_t destinationStride, int32_t rows) {
  if (sourceStride == destinationStride) {
    // In 64 bits: a 32-bit product of a large frame would wrap.
    int64_t bytes = int64_t{sourceStride} * rows;
    // Strides of 4 with -1 rows give -4 and throw, while the row loop below takes -1 rows as
    // nothing to do.
    if (bytes < 0) throw std::invalid_argument("The rows to copy have a negative size.");
    // memmove needs valid pointers even for a size of 0, so an empty copy skips the call.
    if (bytes > 0) std::memmove(destination, source, static_cast<size_t>(bytes));
    return;
  }
  if (sourceStride < 0 || destinationStride < 0) throw std::invalid_argument("A row stride is negative.");
  // Strides 40 and 32 copy 32 bytes a row; 40 and 64 copy 40 and leave the last 24 of each
  // destination row untouched.
  auto rowBytes = static_cast<size_t>(std::min(sourceStride, destinationStride));
  for (int32_t row = 0; row < rows; ++row) {
    std::memmove(destination, source, rowBytes);
    source += sourceStride;
    destination += destinationStride;
  }
}

// With `disposing` false, the vector's own destructor lets go of the buffers.
void PixelBufferPool::Release(bool disposing) {
  if (disposing) buffers_.clear();
}

}  // namespace tarvex::extensions

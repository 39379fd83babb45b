/*
 * Creates pixel buffers in two steps: Lay checks the arguments and works out strides, plane
 * offsets and total size, then Create allocates that many bytes or CreateWithBytes adopts the
 * caller's. Which of the two supplied the bytes decides how the destructor lets them go. The lock
 * functions only keep two atomic counts and never touch the pixels.
 */
#include "platform/pixelbuffer/pixel_buffer.h"

#include <cstdlib>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

namespace {

// With this limit the widest row is 16384 * 4 = 65536 bytes, so the int32_t row arithmetic can't
// overflow.
constexpr int32_t kMaxDimension = 16384;
constexpr int32_t kRowAlignment = 64;

int32_t AlignedRow(int32_t bytes) {
  // Rounds up to the next multiple: 100 gives 163 / 64 * 64 = 128, while 64 stays 64.
  return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

}  // namespace

std::atomic<int64_t> PixelBuffer::live_{0};

bool IsBiPlanar420(PixelFormat format) {
  return format == PixelFormat::kBiPlanar420VideoRange || format == PixelFormat::kBiPlanar420FullRange;
}

int32_t PixelBuffer::Lay(int32_t width, int32_t height, PixelFormat format, const PixelBufferOptions& options,
                         std::shared_ptr<PixelBuffer>& out) {
  out.reset();
  if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension) {
    return media_status::kInvalidArgument;
  }
  std::array<int32_t, 2> rowBytes{};
  std::array<int32_t, 2> rows{};
  int32_t planes = 0;
  if (IsBiPlanar420(format)) {
    planes = 2;
    // Chroma has one Cb/Cr byte pair for every two pixels across and one row for every two down,
    // both rounded up: a 5x5 image has 6-byte chroma rows, 3 of them.
    rowBytes = {width, (width + 1) / 2 * 2};
    rows = {height, (height + 1) / 2};
  } else if (format == PixelFormat::kBgra) {
    rowBytes = {width * 4, 0};
    rows = {height, 0};
  } else {
    return media_status::kInvalidArgument;
  }

  std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->format_ = format;
  buffer->planeCount_ = planes;
  size_t total = 0;
  // The loop goes by rows and not by planeCount_, because a BGRA buffer has one set of rows but a
  // plane count of 0.
  for (int plane = 0; plane < 2 && rows[plane] > 0; ++plane) {
    int32_t stride = options.BytesPerRow[plane];
    if (stride == 0) stride = AlignedRow(rowBytes[plane]);
    // This also refuses a negative stride.
    if (stride < rowBytes[plane]) return media_status::kInvalidArgument;
    buffer->bytesPerRow_[plane] = stride;
    buffer->planeHeight_[plane] = rows[plane];
    // Planes follow each other without a gap. For 100x50 in 4:2:0 with default strides, plane 1
    // starts at 128 * 50 = 6400 and the total is 6400 + 128 * 25 = 9600.
    buffer->planeOffset_[plane] = total;
    total += static_cast<size_t>(stride) * static_cast<size_t>(rows[plane]);
  }
  buffer->dataSize_ = total;
  for (const auto& [key, value] : options.Attributes) {
    buffer->attachments_.Set(key, value, AttachmentMode::kShouldPropagate);
  }
  out = std::move(buffer);
  return media_status::kOk;
}

int32_t PixelBuffer::Create(int32_t width, int32_t height, PixelFormat format,
                            const PixelBufferOptions& options, std::shared_ptr<PixelBuffer>& out) {
  std::shared_ptr<PixelBuffer> buffer;
  if (const int32_t status = Lay(width, height, format, options, buffer); status != media_status::kOk) {
    return status;
  }
  // Zeroed, so that no reader ever sees memory nobody wrote (fresh pages cost nothing to zero).
  buffer->data_ = static_cast<uint8_t*>(std::calloc(buffer->dataSize_, 1));
  // The half-made buffer is destroyed here with ownsData_ still false and no release_, so its
  // destructor only lowers the live count.
  if (buffer->data_ == nullptr) return media_status::kAllocationFailed;
  buffer->ownsData_ = true;
  out = std::move(buffer);
  return media_status::kOk;
}

int32_t PixelBuffer::CreateWithBytes(int32_t width, int32_t height, PixelFormat format,
                                     const PixelBufferOptions& options, uint8_t* bytes, size_t size,
                                     std::function<void()> release, std::shared_ptr<PixelBuffer>& out) {
  std::shared_ptr<PixelBuffer> buffer;
  int32_t status = bytes == nullptr ? media_status::kInvalidArgument : Lay(width, height, format, options, buffer);
  // The status is tested first because buffer is null when Lay did not succeed.
  if (status == media_status::kOk && buffer->dataSize_ > size) status = media_status::kInvalidArgument;
  if (status != media_status::kOk) {
    // The bytes are the caller's to let go, whatever the answer: the buffer would have owned them.
    if (release) release();
    out.reset();
    return status;
  }
  // ownsData_ stays false, so the destructor calls release_ instead of free. release_ is set only
  // on this path, which keeps the failure path above from running it twice.
  buffer->data_ = bytes;
  buffer->release_ = std::move(release);
  out = std::move(buffer);
  return media_status::kOk;
}

PixelBuffer::~PixelBuffer() {
  if (ownsData_) {
    std::free(data_);
  } else if (release_) {
    release_();
  }
  // Balances the increment in the constructor, also for buffers dropped by a failed creation.
  live_.fetch_sub(1);
}

uint8_t* PixelBuffer::BaseAddressOfPlane(int32_t plane) const {
  // planeCount_ is 0 for BGRA, so even plane 0 gives null; such a buffer is reached through
  // BaseAddress.
  if (plane < 0 || plane >= planeCount_) return nullptr;
  return data_ + planeOffset_[plane];
}

int32_t PixelBuffer::BytesPerRowOfPlane(int32_t plane) const {
  return plane < 0 || plane >= planeCount_ ? 0 : bytesPerRow_[plane];
}

int32_t PixelBuffer::WidthOfPlane(int32_t plane) const {
  if (plane < 0 || plane >= planeCount_) return 0;
  // The chroma width counts Cb/Cr pairs, not bytes: a width of 5 gives 3.
  return plane == 0 ? width_ : (width_ + 1) / 2;
}

int32_t PixelBuffer::HeightOfPlane(int32_t plane) const {
  return plane < 0 || plane >= planeCount_ ? 0 : planeHeight_[plane];
}

int32_t PixelBuffer::Lock(uint32_t flags) {
  // Bits other than kLockReadOnly are refused before either count changes.
  if (flags & ~static_cast<uint32_t>(kLockReadOnly)) return media_status::kInvalidArgument;
  (flags & kLockReadOnly ? readLocks_ : writeLocks_).fetch_add(1);
  return media_status::kOk;
}

int32_t PixelBuffer::Unlock(uint32_t flags) {
  if (flags & ~static_cast<uint32_t>(kLockReadOnly)) return media_status::kInvalidArgument;
  auto& count = flags & kLockReadOnly ? readLocks_ : writeLocks_;
  int32_t held = count.load();
  // The count drops only while it is positive, which a plain fetch_sub could not ensure when two
  // threads unlock at once. A failed exchange reloads held, so the loop tests the fresh value.
  while (held > 0) {
    if (count.compare_exchange_weak(held, held - 1)) return media_status::kOk;
  }
  return media_status::kUnbalancedUnlock;
}

}  // namespace tarvex::platform

#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/pixelbuffer/attachments.h"

namespace tarvex::platform {

// Pixel formats, as four-character codes.
enum class PixelFormat : uint32_t {
  // 4:2:0 with a luma plane and an interleaved Cb/Cr plane (NV12), video range (16-235).
  kBiPlanar420VideoRange = 0x34323076,  // '420v'
  // The same layout, full range (0-255).
  kBiPlanar420FullRange = 0x34323066,  // '420f'
  // One plane of 4-byte pixels, blue first.
  kBgra = 0x42475241,  // 'BGRA'
};

bool IsBiPlanar420(PixelFormat format);

struct PixelBufferOptions {
  // Bytes per row of each plane (index 0 for a non-planar buffer); 0 picks the smallest 64-byte multiple.
  std::array<int32_t, 2> BytesPerRow{0, 0};
  // Attachments the new buffer carries, marked to propagate.
  std::map<std::string, AttachmentValue> Attributes;
};

// An image in memory: width, height, pixel format and planes with their rows. Made only through Create or
// CreateWithBytes and shared by std::shared_ptr, whose use count is the reference count.
//
// Lock and Unlock bracket every access to the pixels (read-only or writable); each Unlock must match an
// earlier Lock of the same kind, else it answers kUnbalancedUnlock and changes nothing. The buffer does not
// synchronise the pixels: the locks only check that readers and writers say when they start and stop.
class PixelBuffer {
 public:
  enum LockFlags : uint32_t { kLockWritable = 0, kLockReadOnly = 1 };

  // Status kOk and the buffer in `out`, or kInvalidArgument for a size outside 1..16384, a stride smaller
  // than a row or an unknown format, or kAllocationFailed.
  static int32_t Create(int32_t width, int32_t height, PixelFormat format, const PixelBufferOptions& options,
                        std::shared_ptr<PixelBuffer>& out);
  static int32_t Create(int32_t width, int32_t height, PixelFormat format,
                        std::shared_ptr<PixelBuffer>& out) {
    return Create(width, height, format, PixelBufferOptions{}, out);
  }
  // A buffer over bytes that someone else owns (memory shared with the process that made the image): the
  // planes are laid out as Create would lay them in `size` bytes at `bytes`, and `release` runs once when the
  // buffer goes, or at once when the answer is not kOk (kInvalidArgument also when the layout needs more
  // than `size` bytes or `bytes` is null).
  static int32_t CreateWithBytes(int32_t width, int32_t height, PixelFormat format,
                                 const PixelBufferOptions& options, uint8_t* bytes, size_t size,
                                 std::function<void()> release, std::shared_ptr<PixelBuffer>& out);

  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer();

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  PixelFormat Format() const { return format_; }

  // 2 for the bi-planar formats, 0 for a non-planar one.
  int32_t PlaneCount() const { return planeCount_; }
  // The whole buffer: for a planar buffer, the start of its first plane.
  uint8_t* BaseAddress() const { return data_; }
  int32_t BytesPerRow() const { return bytesPerRow_[0]; }
  // Plane queries answer null or 0 for an index outside 0..PlaneCount()-1.
  uint8_t* BaseAddressOfPlane(int32_t plane) const;
  int32_t BytesPerRowOfPlane(int32_t plane) const;
  int32_t WidthOfPlane(int32_t plane) const;
  int32_t HeightOfPlane(int32_t plane) const;
  size_t DataSize() const { return dataSize_; }

  int32_t Lock(uint32_t flags);
  int32_t Unlock(uint32_t flags);
  bool IsLocked() const { return readLocks_.load() + writeLocks_.load() != 0; }

  Attachments& GetAttachments() { return attachments_; }
  const Attachments& GetAttachments() const { return attachments_; }

  // Pixel buffers alive in the process: a test that ends with more than it started with leaked one.
  static int64_t LiveCount() { return live_.load(); }

 private:
  PixelBuffer() { live_.fetch_add(1); }
  // A buffer with its geometry and plane layout set and no bytes yet.
  static int32_t Lay(int32_t width, int32_t height, PixelFormat format, const PixelBufferOptions& options,
                     std::shared_ptr<PixelBuffer>& out);

  int32_t width_ = 0;
  int32_t height_ = 0;
  PixelFormat format_ = PixelFormat::kBgra;
  int32_t planeCount_ = 0;
  std::array<int32_t, 2> bytesPerRow_{0, 0};
  std::array<int32_t, 2> planeHeight_{0, 0};
  std::array<size_t, 2> planeOffset_{0, 0};
  uint8_t* data_ = nullptr;
  size_t dataSize_ = 0;
  bool ownsData_ = false;          // Create's own bytes, else someone else's
  std::function<void()> release_;  // runs when the buffer goes
  std::atomic<int32_t> readLocks_{0};
  std::atomic<int32_t> writeLocks_{0};
  Attachments attachments_;

  static std::atomic<int64_t> live_;
};

// Holds one lock of a pixel buffer for a scope; Status() tells whether the lock was taken.
class PixelBufferLock {
 public:
  PixelBufferLock(PixelBuffer& buffer, uint32_t flags)
      : buffer_(buffer), flags_(flags), status_(buffer.Lock(flags)) {}
  ~PixelBufferLock() {
    if (status_ == 0) buffer_.Unlock(flags_);
  }
  PixelBufferLock(const PixelBufferLock&) = delete;
  PixelBufferLock& operator=(const PixelBufferLock&) = delete;
  int32_t Status() const { return status_; }

 private:
  PixelBuffer& buffer_;
  uint32_t flags_;
  int32_t status_;
};

}  // namespace tarvex::platform

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/pixelbuffer/attachments.h"
#include "platform/pixelbuffer/format_description.h"
#include "platform/pixelbuffer/media_time.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace tarvex::platform {

// Attachment key of a broadcast sample: the video orientation (an integer, 1 = up).
inline constexpr const char* kVideoOrientationKey = "VideoOrientation";
// Per-sample attachment key of a compressed sample: true when the frame is not a sync (key) frame.
inline constexpr const char* kNotSyncKey = "NotSync";

// One media sample: either an image (an uncompressed frame from a frame source) or a block of compressed
// data with its format description (from the compression session), with its presentation time and
// attachments. Made only through the factories and shared by std::shared_ptr (its use count is the
// reference count); the content is fixed after creation, the attachments are set by the producer before it
// hands the sample on.
class SampleBuffer {
 public:
  static std::shared_ptr<SampleBuffer> ForImage(std::shared_ptr<PixelBuffer> image,
                                                MediaTime presentationTime);
  // A compressed frame: 4-byte big-endian length-prefixed NAL units. The sample carries one per-sample
  // attachment dictionary with kNotSyncKey = !keyFrame.
  static std::shared_ptr<SampleBuffer> ForData(std::vector<uint8_t> data,
                                               std::shared_ptr<const FormatDescription> format,
                                               MediaTime presentationTime, bool keyFrame);

  SampleBuffer(const SampleBuffer&) = delete;
  SampleBuffer& operator=(const SampleBuffer&) = delete;
  ~SampleBuffer();

  // The image of an image sample; null for a data sample.
  const std::shared_ptr<PixelBuffer>& ImageBuffer() const { return image_; }
  // The format description of a data sample; null for an image sample.
  const std::shared_ptr<const FormatDescription>& GetFormatDescription() const { return format_; }
  MediaTime PresentationTime() const { return presentationTime_; }

  // Attachments of the whole sample (the video orientation of a broadcast sample).
  Attachments& GetAttachments() { return attachments_; }
  const Attachments& GetAttachments() const { return attachments_; }
  // The per-sample attachment dictionaries; null when the sample has none (read without creating them).
  const std::vector<Attachments>* SampleAttachments() const {
    return sampleAttachments_.empty() ? nullptr : &sampleAttachments_;
  }

  size_t DataLength() const { return data_.size(); }
  // Copies `destination.size()` bytes from `offset` of the data block: kOk, or kOutOfRange (nothing copied)
  // when they run past its end.
  int32_t CopyDataBytes(size_t offset, std::span<uint8_t> destination) const;
  std::span<const uint8_t> Data() const { return data_; }

  // Sample buffers alive in the process, so that tests catch leaks.
  static int64_t LiveCount() { return live_.load(); }

 private:
  SampleBuffer() { live_.fetch_add(1); }

  std::shared_ptr<PixelBuffer> image_;
  std::shared_ptr<const FormatDescription> format_;
  std::vector<uint8_t> data_;
  MediaTime presentationTime_;
  Attachments attachments_;
  std::vector<Attachments> sampleAttachments_;

  static std::atomic<int64_t> live_;
};

}  // namespace tarvex::platform

/*
 * Builds the two kinds of sample and copies bytes out of compressed ones. Each factory creates an
 * empty object through the private constructor and fills its fields before handing it out, and the
 * destructor takes back the count that the constructor added.
 */
#include "platform/pixelbuffer/sample_buffer.h"

#include <cstring>

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

std::atomic<int64_t> SampleBuffer::live_{0};

std::shared_ptr<SampleBuffer> SampleBuffer::ForImage(std::shared_ptr<PixelBuffer> image,
                                                     MediaTime presentationTime) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
  sample->image_ = std::move(image);
  sample->presentationTime_ = presentationTime;
  return sample;
}

std::shared_ptr<SampleBuffer> SampleBuffer::ForData(std::vector<uint8_t> data,
                                                    std::shared_ptr<const FormatDescription> format,
                                                    MediaTime presentationTime, bool keyFrame) {
  std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
  sample->data_ = std::move(data);
  sample->format_ = std::move(format);
  sample->presentationTime_ = presentationTime;
  Attachments perSample;
  perSample.Set(kNotSyncKey, !keyFrame, AttachmentMode::kShouldNotPropagate);
  sample->sampleAttachments_.push_back(std::move(perSample));
  return sample;
}

SampleBuffer::~SampleBuffer() {
  live_.fetch_sub(1);
}

int32_t SampleBuffer::CopyDataBytes(size_t offset, std::span<uint8_t> destination) const {
  // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. With 10 bytes, offset 7 leaves 3, so a request for 4 is refused.
  if (offset > data_.size() || destination.size() > data_.size() - offset) return media_status::kOutOfRange;
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!destination.empty()) std::memcpy(destination.data(), data_.data() + offset, destination.size());
  return media_status::kOk;
}

}  // namespace tarvex::platform

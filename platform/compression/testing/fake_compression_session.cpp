/*
 * Replaces the encoder in tests with a session that writes its calls into a record. The factory
 * function creates the record, keeps one reference and gives the other to the session, so the
 * record outlives it. Output appears when the test calls Emit, which uses the callback stored in
 * the newest record.
 */
#include "platform/compression/testing/fake_compression_session.h"

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform::testing_support {

int32_t FakeCompressionSession::SetProperty(CompressionProperty key, CompressionPropertyValue value) {
  record_->Properties.emplace_back(key, value);
  return media_status::kOk;
}

int32_t FakeCompressionSession::EncodeFrame(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                                            MediaTime) {
  // The frame is recorded before the status is chosen, so a refused frame is in Frames too.
  record_->Frames.emplace_back(std::move(image), presentationTime);
  // Returns the planned status and resets it in one step, so it affects a single call.
  return std::exchange(record_->NextEncodeStatus, 0);
}

int32_t FakeCompressionSession::CompleteFrames() {
  ++record_->CompleteCalls;
  return media_status::kOk;
}

CompressionSessionFactory FakeCompressionSessionFactory::Factory() {
  return [this](int32_t width, int32_t height, uint32_t codecType, CompressionOutputCallback output,
                std::unique_ptr<CompressionSession>& out) {
    // Cleared first, so that a failed creation leaves the caller with null and not an earlier
    // session.
    out.reset();
    if (int32_t status = std::exchange(nextCreateStatus_, 0); status != media_status::kOk) return status;
    auto record = std::make_shared<FakeSessionRecord>();
    record->Width = width;
    record->Height = height;
    record->CodecType = codecType;
    record->Output = std::move(output);
    sessions_.push_back(record);
    out = std::make_unique<FakeCompressionSession>(record);
    return media_status::kOk;
  };
}

void FakeCompressionSessionFactory::Emit(int32_t status, std::shared_ptr<SampleBuffer> sample,
                                        uint32_t infoFlags) const {
  // Does nothing before the first creation or when the session was created without a callback. The
  // Invalidated flag is not consulted.
  if (!sessions_.empty() && sessions_.back()->Output) {
    sessions_.back()->Output(status, infoFlags, std::move(sample));
  }
}

std::shared_ptr<SampleBuffer> MakeCompressedSample(const std::vector<std::vector<uint8_t>>& units,
                                                   bool keyFrame, MediaTime presentationTime,
                                                   std::vector<std::vector<uint8_t>> parameterSets) {
  std::vector<uint8_t> data;
  for (const auto& unit : units) {
    auto length = static_cast<uint32_t>(unit.size());
    // Writes the length from the highest byte down: 496 is 0x1F0 and becomes 0, 0, 1, 0xF0.
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<uint8_t>(length >> shift));
    data.insert(data.end(), unit.begin(), unit.end());
  }
  // The description has zero width and height; the parameter sets are its only content.
  auto format = std::make_shared<const FormatDescription>(0, 0, std::move(parameterSets));
  return SampleBuffer::ForData(std::move(data), std::move(format), presentationTime, keyFrame);
}

}  // namespace tarvex::platform::testing_support

#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/compression/compression_session.h"

namespace tarvex::platform::testing_support {

// What one fake session saw; shared with the factory so a test can read it after the session is gone.
struct FakeSessionRecord {
  int32_t Width = 0;
  int32_t Height = 0;
  uint32_t CodecType = 0;
  std::vector<std::pair<CompressionProperty, CompressionPropertyValue>> Properties;
  std::vector<std::pair<std::shared_ptr<PixelBuffer>, MediaTime>> Frames;
  int CompleteCalls = 0;
  bool Invalidated = false;
  bool Destroyed = false;
  // The status the next EncodeFrame answers (then 0 again).
  int32_t NextEncodeStatus = 0;
  CompressionOutputCallback Output;
};

// A compression session that encodes nothing: it records the calls, and the test plays the output thread
// by calling Emit, which runs the session's output callback on the test's thread.
class FakeCompressionSession final : public CompressionSession {
 public:
  explicit FakeCompressionSession(std::shared_ptr<FakeSessionRecord> record) : record_(std::move(record)) {}
  ~FakeCompressionSession() override { record_->Destroyed = true; }

  int32_t SetProperty(CompressionProperty key, CompressionPropertyValue value) override;
  int32_t EncodeFrame(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                      MediaTime duration) override;
  int32_t CompleteFrames() override;
  void Invalidate() override { record_->Invalidated = true; }

 private:
  std::shared_ptr<FakeSessionRecord> record_;
};

// Makes fake sessions and keeps the record of each, in creation order.
class FakeCompressionSessionFactory {
 public:
  // The factory function to hand to the code under test; valid while this object lives.
  CompressionSessionFactory Factory();
  // The status the next creation answers (then 0 again); a failed creation makes no session.
  void FailNextCreate(int32_t status) { nextCreateStatus_ = status; }
  const std::vector<std::shared_ptr<FakeSessionRecord>>& Sessions() const { return sessions_; }
  // Runs the output callback of the newest session.
  void Emit(int32_t status, std::shared_ptr<SampleBuffer> sample, uint32_t infoFlags = 0) const;

 private:
  int32_t nextCreateStatus_ = 0;
  std::vector<std::shared_ptr<FakeSessionRecord>> sessions_;
};

// A compressed sample as the session delivers it: each unit behind its 4-byte big-endian length, the
// parameter sets (SPS, PPS) in the format description, the not-sync flag set for a non-key frame.
std::shared_ptr<SampleBuffer> MakeCompressedSample(const std::vector<std::vector<uint8_t>>& units,
                                                   bool keyFrame, MediaTime presentationTime,
                                                   std::vector<std::vector<uint8_t>> parameterSets);

}  // namespace tarvex::platform::testing_support

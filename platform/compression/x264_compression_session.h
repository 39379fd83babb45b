#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/common/auto_reset_signal.h"
#include "platform/compression/compression_session.h"
#include "platform/pixelbuffer/format_description.h"

struct x264_t;

namespace tarvex::platform {

// H.264 compression over libx264, tuned for a live screen: preset veryfast with tune zerolatency (no
// B-frames, no lookahead, no frame delay), average bit rate with the VBV maximum equal to it and a 1 s VBV
// buffer, time base 1/1000, High profile applied last, one library thread, no frame held back.
// Input is NV12 (the two bi-planar 4:2:0 formats) handed to the library without a copy. Output is 4-byte
// length-prefixed NAL units without in-band parameter sets; SPS and PPS go into the format description.
//
// The library encodes synchronously, so the session runs it on a thread of its own fed by a one-slot queue:
// EncodeFrame waits only while the slot holds an earlier frame, and the output callback runs on that thread.
// A presentation time that does not increase is raised to the previous one plus 1 ms. Until a property is
// set: key frames at most 21 frames apart, 30 fps, 1.2 Mbit/s. Properties can change until the first frame.
class X264CompressionSession final : public CompressionSession {
 public:
  // kParameterError for a codec other than H.264 or a size that is not even and within 2..16384.
  static int32_t Create(int32_t width, int32_t height, uint32_t codecType, CompressionOutputCallback output,
                        std::unique_ptr<CompressionSession>& out);

  ~X264CompressionSession() override;

  int32_t SetProperty(CompressionProperty key, CompressionPropertyValue value) override;
  int32_t EncodeFrame(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                      MediaTime duration) override;
  int32_t CompleteFrames() override;
  void Invalidate() override;

  // Test hook: from now on EncodeFrame answers kInvalidSession, as a session the system invalidated does.
  void SimulateInvalidationForTesting() { simulatedInvalid_.store(true); }

 private:
  struct Job {
    bool Flush = false;
    std::shared_ptr<PixelBuffer> Image;
    int64_t PresentationMs = 0;
  };

  X264CompressionSession(int32_t width, int32_t height, CompressionOutputCallback output);
  int32_t OpenEncoder(PixelFormat format);
  int32_t Post(Job job);
  void Run();
  void EncodeJob(Job& job);
  void Drain();
  void Deliver(int32_t size, void* nals, int32_t nalCount, bool keyFrame, int64_t pts);

  const int32_t width_;
  const int32_t height_;
  const CompressionOutputCallback output_;

  // Settings; written by the owner before the first frame, read by the owner when it opens the encoder.
  int32_t maxKeyFrameInterval_ = 21;
  int32_t frameRate_ = 30;
  int32_t averageBitRate_ = 1200000;

  // Owner thread only.
  x264_t* encoder_ = nullptr;  // used by the worker only after it took a job, closed after the join
  PixelFormat inputFormat_ = PixelFormat::kBiPlanar420FullRange;
  std::optional<int64_t> lastPresentationMs_;
  std::shared_ptr<const FormatDescription> format_;

  std::mutex mutex_;
  std::optional<Job> slot_;  // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  foundation::AutoResetSignal workPosted_;
  foundation::AutoResetSignal slotFreed_;
  foundation::AutoResetSignal flushed_;
  std::atomic<bool> simulatedInvalid_{false};
  std::thread worker_;
};

}  // namespace tarvex::platform

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "platform/pixelbuffer/media_time.h"
#include "platform/pixelbuffer/pixel_buffer.h"
#include "platform/pixelbuffer/sample_buffer.h"

namespace tarvex::platform {

// The codec type of H.264, as a four-character code.
inline constexpr uint32_t kCodecTypeH264 = 0x61766331;  // 'avc1'

enum class CompressionProperty {
  kRealTime,              // bool
  kAllowFrameReordering,  // bool
  kMaxKeyFrameInterval,   // integer, frames
  kExpectedFrameRate,     // integer, frames per second
  kAverageBitRate,        // integer, bit/s
};

using CompressionPropertyValue = std::variant<bool, int64_t>;

// Set in the output callback's info flags for a frame the session encoded to nothing (no sample follows).
inline constexpr uint32_t kEncodeInfoFrameDropped = 0x2;

// Receives each compressed frame: status 0 and a data sample (length-prefixed NAL units, its format
// description, its presentation time, the not-sync flag), status 0 with kEncodeInfoFrameDropped and no sample
// for a frame encoded to nothing, or a failure status and no sample. Called once for each frame EncodeFrame
// queued (until the session is invalidated), on the session's own output thread, one frame at a time, so that
// the owner can tell when the session has finished a frame.
using CompressionOutputCallback =
    std::function<void(int32_t status, uint32_t infoFlags, std::shared_ptr<SampleBuffer> sample)>;

// A video compression session: frames in, compressed samples out through the output callback.
// All members but the callback are called from one thread at a time (the owner's); none may be called from
// inside the output callback.
class CompressionSession {
 public:
  virtual ~CompressionSession() = default;

  // Sets one property; a status other than 0 when the key, the value's type or the value is not supported,
  // or when the property can no longer change.
  virtual int32_t SetProperty(CompressionProperty key, CompressionPropertyValue value) = 0;
  // Queues one frame. The session keeps a reference to the image until it has been encoded. 0, or
  // kInvalidSession once the session is invalid, or kParameterError for an image the session cannot take.
  virtual int32_t EncodeFrame(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                              MediaTime duration) = 0;
  // Returns once every frame queued before the call has been delivered.
  virtual int32_t CompleteFrames() = 0;
  // Stops the session: frames not yet encoded are dropped and no callback runs after it returns. Idempotent.
  virtual void Invalidate() = 0;
};

// Creates a session of width x height for a codec type; status 0 and the session in `out`.
using CompressionSessionFactory =
    std::function<int32_t(int32_t width, int32_t height, uint32_t codecType, CompressionOutputCallback output,
                          std::unique_ptr<CompressionSession>& out)>;

}  // namespace tarvex::platform

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "extensions/upload/encoder_record_event_args.h"
#include "foundation/common/event.h"
#include "foundation/logging/log_source.h"
#include "host/core/video_quality.h"
#include "host/recordstream/descriptor_record.h"
#include "platform/compression/compression_session.h"
#include "platform/pixelbuffer/sample_buffer.h"

namespace tarvex::extensions {

// Turns screen frames into H.264 for the viewer: keeps one compression session open for the current size
// and orientation, and converts each compressed sample (length-prefixed NAL units) into Annex B (each unit
// behind 00 00 00 01) as typed records: a descriptor with the geometry and the parameter sets (SPS, PPS),
// and one payload record per frame.
//
// Each payload record owns the buffer it was converted into; the next frame takes a buffer that no record
// holds any more (recycled once the viewer session has let its record go) or a fresh one. The descriptor that
// ParameterSetsReady delivers is a copy, so a later key frame never changes a queued one.
//
// EncodeFrame, Reset and Close run on one thread (the owner's); the events are raised on the session's
// output thread, one frame at a time. Encoding and FrameFinished let the owner hand over the next frame only
// once the session has finished the previous one, so frames never wait inside the session.
class FrameEncoder {
 public:
  static constexpr size_t kInitialBufferSize = 262144;
  static constexpr int32_t kMaxKeyFrameInterval = 21;

  FrameEncoder(host::VideoQuality quality, platform::CompressionSessionFactory sessionFactory);
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // Raised with a copy of the descriptor when a key frame brings the parameter sets after a start or reset.
  foundation::Event<const EncoderRecordEventArgs&> ParameterSetsReady;
  // Raised once per converted frame with its payload record.
  foundation::Event<const EncoderRecordEventArgs&> FrameReady;
  // Raised on the output thread once the session has finished a frame (converted, encoded to nothing or
  // failed), after its FrameReady.
  foundation::Event<> FrameFinished;

  // Encodes the sample's image. Opens a session on the first frame and after a change of size or
  // orientation. Throws std::runtime_error for an encode failure other than an invalid session (which drops
  // the session so that the next frame opens a new one).
  void EncodeFrame(const platform::SampleBuffer& sample, int32_t orientation, platform::MediaTime presentationTime);
  // Closes the session; the next frame opens a new one whose first key frame announces fresh parameter sets.
  void Reset(bool flush);
  // Ends the session, first delivering the frames still pending when `flush` is set.
  void Close(bool flush);

  // True while a frame handed to EncodeFrame has not come out of the session yet. Any thread.
  bool Encoding() const { return framesInSession_.load() > 0; }

  // The size of the buffers the conversion uses: 256 KiB at first, grown to the largest frame, never shrunk.
  size_t BufferSize() const { return bufferSize_; }

 private:
  void OnEncodedFrame(int32_t status, uint32_t infoFlags, std::shared_ptr<platform::SampleBuffer> sample);
  void ProcessEncodedSample(const platform::SampleBuffer& sample);
  bool IsKeyFrame(const platform::SampleBuffer& sample) const;
  void TakeParameterSets(const platform::SampleBuffer& sample);
  // A buffer with room for at least `size` bytes that no record holds.
  std::shared_ptr<std::vector<uint8_t>> TakeBuffer(size_t size);
  const foundation::LogSource& Logger() const { return logger_; }

  const host::VideoQuality quality_;
  const platform::CompressionSessionFactory sessionFactory_;
  foundation::LogSource logger_;

  // Written on the owner's thread with no session open, read on the output thread.
  bool awaitingKeyFrame_ = true;
  bool parameterSetsPending_ = true;
  std::unique_ptr<platform::CompressionSession> session_;
  // Output thread, and the owner's thread only while no session is open.
  host::DescriptorRecord descriptor_;
  size_t bufferSize_ = kInitialBufferSize;
  // Buffers made so far, for reuse once their records are gone; a few at most.
  std::vector<std::shared_ptr<std::vector<uint8_t>>> buffers_;
  EncoderRecordEventArgs frameArgs_;
  // Frames queued in the open session and not yet finished; back to 0 when the session closes.
  std::atomic<int32_t> framesInSession_{0};
};

}  // namespace tarvex::extensions

/*
 * Encodes frames to H.264 with x264 on a worker thread that belongs to the session. The owner's
 * thread checks a frame, opens the encoder if none is open yet, and puts a job into a one-place
 * slot guarded by mutex_; the worker takes jobs out in order, encodes them and runs the output
 * callback. Three events link the two sides: work posted, slot freed and flush done. Properties
 * have to be set before the encoder opens, since its settings are fixed from then on. Invalidate
 * joins the worker before the destructor closes the encoder.
 */
#include "platform/compression/x264_compression_session.h"

#include <cstdint>  // x264.h needs the fixed-width types first
#include <utility>
#include <vector>

#include <x264.h>

#include "foundation/common/timeout.h"
#include "platform/compression/x264_parameters.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

namespace {

constexpr int32_t kMaxDimension = 16384;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

template <class T>
const T* As(const CompressionPropertyValue& value) {
  return std::get_if<T>(&value);
}

}  // namespace

int32_t X264CompressionSession::Create(int32_t width, int32_t height, uint32_t codecType,
                                       CompressionOutputCallback output,
                                       std::unique_ptr<CompressionSession>& out) {
  out.reset();
  // The callback is required here because the worker calls it without testing it.
  if (codecType != kCodecTypeH264 || !output) return media_status::kParameterError;
  // 4:2:0 needs even sizes.
  if (width < 2 || height < 2 || width > kMaxDimension || height > kMaxDimension || width % 2 || height % 2) {
    return media_status::kParameterError;
  }
  std::unique_ptr<X264CompressionSession> session(
      new X264CompressionSession(width, height, std::move(output)));
  out = std::move(session);
  return media_status::kOk;
}

X264CompressionSession::X264CompressionSession(int32_t width, int32_t height,
                                               CompressionOutputCallback output)
    : width_(width), height_(height), output_(std::move(output)) {
  // Started in the constructor body, when all members exist, because Run uses the mutex and the
  // events at once.
  worker_ = std::thread([this] { Run(); });
}

X264CompressionSession::~X264CompressionSession() {
  // Must come first: it joins the worker, which could otherwise still be using the encoder.
  Invalidate();
  if (encoder_ != nullptr) x264_encoder_close(encoder_);
}

int32_t X264CompressionSession::SetProperty(CompressionProperty key, CompressionPropertyValue value) {
  if (encoder_ != nullptr) return media_status::kPropertyNotSupported;
  switch (key) {
    case CompressionProperty::kRealTime:
    case CompressionProperty::kAllowFrameReordering: {
      const bool* flag = As<bool>(value);
      // The variant's type must match exactly: an integer 1 is not taken as true.
      if (flag == nullptr) return media_status::kParameterError;
      // The session always encodes in real time and never reorders frames; it only confirms that.
      bool supported = key == CompressionProperty::kRealTime ? *flag : !*flag;
      return supported ? media_status::kOk : media_status::kPropertyNotSupported;
    }
    case CompressionProperty::kMaxKeyFrameInterval:
    case CompressionProperty::kExpectedFrameRate:
    case CompressionProperty::kAverageBitRate: {
      const int64_t* number = As<int64_t>(value);
      if (number == nullptr) return media_status::kParameterError;
      if (key == CompressionProperty::kMaxKeyFrameInterval) {
        if (*number < 1 || *number > 10000) return media_status::kParameterError;
        maxKeyFrameInterval_ = static_cast<int32_t>(*number);
      } else if (key == CompressionProperty::kExpectedFrameRate) {
        if (*number < 1 || *number > 1000) return media_status::kParameterError;
        frameRate_ = static_cast<int32_t>(*number);
      } else {
        // x264 counts in whole kbit/s.
        if (*number < 1000 || *number > 1000000000) return media_status::kParameterError;
        // The upper bound of 1000000000 also keeps this cast within int32_t.
        averageBitRate_ = static_cast<int32_t>(*number);
      }
      return media_status::kOk;
    }
  }
  return media_status::kPropertyNotSupported;
}

// Runs on the owner's thread before the first frame is posted. The worker reads encoder_ and
// format_ without taking the lock for them; the later hand-over of the job through mutex_ makes
// these writes visible to it. On failure encoder_ stays null, so the next frame tries again.
int32_t X264CompressionSession::OpenEncoder(PixelFormat format) {
  X264StreamSettings settings;
  settings.Width = width_;
  settings.Height = height_;
  settings.FullRange = format == PixelFormat::kBiPlanar420FullRange;
  settings.MaxKeyFrameInterval = maxKeyFrameInterval_;
  settings.FrameRate = frameRate_;
  settings.AverageBitRate = averageBitRate_;
  x264_param_t param;
  if (!FillX264Parameters(settings, param)) return media_status::kEncoderFailed;

  x264_t* encoder = x264_encoder_open(&param);
  if (encoder == nullptr) return media_status::kEncoderFailed;

  x264_nal_t* nals = nullptr;
  int nalCount = 0;
  if (x264_encoder_headers(encoder, &nals, &nalCount) < 0) {
    x264_encoder_close(encoder);
    return media_status::kEncoderFailed;
  }
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
  for (int i = 0; i < nalCount; ++i) {
    // Each unit carries its 4-byte length prefix; the description holds the bare unit.
    if (nals[i].i_payload <= FormatDescription::kNalUnitHeaderLength) continue;
    std::vector<uint8_t> unit(nals[i].p_payload + FormatDescription::kNalUnitHeaderLength,
                              nals[i].p_payload + nals[i].i_payload);
    // Units of other types are ignored, and both parameter sets must turn up for the open to
    // succeed.
    if (nals[i].i_type == kNalSps) sps = std::move(unit);
    if (nals[i].i_type == kNalPps) pps = std::move(unit);
  }
  if (sps.empty() || pps.empty()) {
    x264_encoder_close(encoder);
    return media_status::kEncoderFailed;
  }
  format_ = std::make_shared<const FormatDescription>(
      width_, height_, std::vector<std::vector<uint8_t>>{std::move(sps), std::move(pps)});
  inputFormat_ = format;
  encoder_ = encoder;
  return media_status::kOk;
}

int32_t X264CompressionSession::EncodeFrame(std::shared_ptr<PixelBuffer> image, MediaTime presentationTime,
                                            MediaTime duration) {
  // This flag refuses new frames only; the worker keeps running and CompleteFrames does not look
  // at it.
  if (simulatedInvalid_.load()) return media_status::kInvalidSession;
  {
    // Checked before the encoder is opened, so a stopped session does not create one. Post checks
    // again under the same lock that fills the slot.
    std::lock_guard lock(mutex_);
    if (stopping_) return media_status::kInvalidSession;
  }
  if (!image || !IsBiPlanar420(image->Format()) || image->Width() != width_ || image->Height() != height_ ||
      !presentationTime.IsValid()) {
    return media_status::kParameterError;
  }
  if (encoder_ == nullptr) {
    int32_t status = OpenEncoder(image->Format());
    if (status != media_status::kOk) return status;
  } else if (image->Format() != inputFormat_) {
    return media_status::kParameterError;  // the colour range is fixed in the stream's parameter sets
  }
  int64_t ms = presentationTime.In(1000);
  // Keeps the timestamps strictly increasing, as x264 expects, even when frames fall into the same
  // millisecond: 40, 40, 41 become 40, 41, 42. The sample comes out with the adjusted time.
  if (lastPresentationMs_ && ms <= *lastPresentationMs_) ms = *lastPresentationMs_ + 1;
  lastPresentationMs_ = ms;
  return Post(Job{false, std::move(image), ms});
}

int32_t X264CompressionSession::CompleteFrames() {
  // The flush travels through the same slot as the frames, so the worker reaches it after the
  // frames posted before it.
  int32_t status = Post(Job{true, nullptr, 0});
  if (status != media_status::kOk) return status;
  flushed_.Wait(foundation::kInfiniteTimeout);
  return media_status::kOk;
}

// Blocks while the slot is full, which limits the backlog to one waiting job besides the one being
// encoded. The image of a waiting frame is held by its job.
int32_t X264CompressionSession::Post(Job job) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return media_status::kInvalidSession;
      if (!slot_) {
        slot_ = std::move(job);
        break;
      }
    }
    // Waits without the lock, since the worker needs it to empty the slot. The loop then tests the
    // slot again, because slotFreed_ is also set when nobody is waiting.
    slotFreed_.Wait(foundation::kInfiniteTimeout);
  }
  workPosted_.Set();
  return media_status::kOk;
}

void X264CompressionSession::Invalidate() {
  {
    std::lock_guard lock(mutex_);
    // Set before the events below, so that a woken thread sees it. Clearing the slot drops a job
    // not yet taken, along with its image reference.
    stopping_ = true;
    slot_.reset();
  }
  // Wake everyone who might wait on the worker: it, a caller waiting for the slot, a caller waiting for a
  // flush.
  workPosted_.Set();
  slotFreed_.Set();
  flushed_.Set();
  // After the first call the thread is no longer joinable, so a repeat does nothing here. Called
  // from the output callback, this would make the worker join itself.
  if (worker_.joinable()) worker_.join();
}

void X264CompressionSession::Run() {
  for (;;) {
    workPosted_.Wait(foundation::kInfiniteTimeout);
    // Empties the slot before waiting again, so one wake-up is enough for several posts.
    for (;;) {
      std::optional<Job> job;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        job.swap(slot_);
      }
      if (!job) break;
      // Signalled before encoding starts, so the owner can queue the next frame meanwhile.
      slotFreed_.Set();
      if (job->Flush) {
        Drain();
        flushed_.Set();
      } else {
        EncodeJob(*job);
      }
    }
  }
}

void X264CompressionSession::EncodeJob(Job& job) {
  x264_nal_t* nals = nullptr;
  int nalCount = 0;
  x264_picture_t encoded;
  int size = 0;
  {
    // The lock lasts until x264_encoder_encode returns, because the library copies the pixels
    // during that call.
    PixelBufferLock lock(*job.Image, PixelBuffer::kLockReadOnly);
    x264_picture_t picture;
    FillX264Picture(*job.Image, job.PresentationMs, picture);
    size = x264_encoder_encode(encoder_, &nals, &nalCount, &picture, &encoded);
  }
  // The library has its own copy now: the image goes back to its owner before the owner hears that the
  // frame is done, so that a frame taken after that never finds this one still held here.
  job.Image.reset();
  if (size < 0) {
    output_(media_status::kEncoderFailed, 0, nullptr);
    return;
  }
  if (size > 0) {
    // The output may belong to an earlier frame than the one just passed in, so its time and key
    // flag come from `encoded` and not from the job.
    Deliver(size, nals, nalCount, encoded.b_keyframe != 0, encoded.i_pts);
  } else if (x264_encoder_delayed_frames(encoder_) == 0) {
    // Nothing came out and nothing is held back: the owner still learns that this frame is done.
    output_(media_status::kOk, kEncodeInfoFrameDropped, nullptr);
  }
}

// Fetches the frames x264 still holds back, by encoding with a null picture until none are
// delayed. A flush before the first frame finds no encoder and has nothing to do.
void X264CompressionSession::Drain() {
  if (encoder_ == nullptr) return;
  while (x264_encoder_delayed_frames(encoder_) > 0) {
    x264_nal_t* nals = nullptr;
    int nalCount = 0;
    x264_picture_t encoded;
    int size = x264_encoder_encode(encoder_, &nals, &nalCount, nullptr, &encoded);
    if (size < 0) {
      output_(media_status::kEncoderFailed, 0, nullptr);
      return;
    }
    if (size > 0) Deliver(size, nals, nalCount, encoded.b_keyframe != 0, encoded.i_pts);
  }
}

// Copies the bytes, since x264 may reuse its memory at the next encoder call while the sample
// lives on. With units of 104 and 504 bytes, prefixes included, `size` is 608 and one copy from
// the first payload takes both.
void X264CompressionSession::Deliver(int32_t size, void* nalArray, int32_t nalCount, bool keyFrame,
                                     int64_t pts) {
  auto* nals = static_cast<x264_nal_t*>(nalArray);
  // The library lays the units of one frame out back to back, each behind its 4-byte length.
  std::vector<uint8_t> data(nals[0].p_payload, nals[0].p_payload + size);
  // Timestamps went in as milliseconds, so 1500 comes out as 1500/1000, or 1.5 seconds.
  output_(media_status::kOk, 0,
          SampleBuffer::ForData(std::move(data), format_, MediaTime{pts, 1000}, keyFrame));
}

}  // namespace tarvex::platform

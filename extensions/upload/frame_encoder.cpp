/*
 * Feeds screen images into an H.264 compression session and rewrites its output as records for the
 * viewer. EncodeFrame, on the owner's thread, opens or replaces the session and counts the frame;
 * the session answers through OnEncodedFrame, which converts the sample, lowers the count and
 * raises FrameFinished. Key frames refresh the parameter sets in descriptor_, which are announced
 * after a start or reset and also written in front of the key frame's own units. The two threads
 * share descriptor_ and the flags without a lock, so the owner changes them only after Close has
 * invalidated the session.
 */
#include "extensions/upload/frame_encoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "extensions/upload/extension_log.h"
#include "host/recordstream/payload_record.h"
#include "platform/pixelbuffer/media_status.h"

namespace tarvex::extensions {

namespace {

using platform::CompressionProperty;
using platform::media_status::kInvalidSession;
using platform::media_status::kOk;

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint16_t kKeyFrameFlags = 3;
constexpr int32_t kMicrosecondsPerSecond = 1000000;
// Buffers kept for reuse; more are made only while the viewer session still holds that many frames.
constexpr size_t kMaxKeptBuffers = 4;
// Exactly 42 characters, followed by the status.
constexpr const char* kEncodeFailedText = "The compression session refused the frame:";

// The bytes are widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. For example, 00 00 01 F0 gives 496.
uint32_t ReadBigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The sets are stored with their start code in front, so they can be copied into a frame
// unchanged; a 4-byte set becomes 8 bytes.
std::vector<uint8_t> WithStartCode(std::span<const uint8_t> unit) {
  std::vector<uint8_t> bytes(kStartCode, kStartCode + 4);
  bytes.insert(bytes.end(), unit.begin(), unit.end());
  return bytes;
}

}  // namespace

FrameEncoder::FrameEncoder(host::VideoQuality quality, platform::CompressionSessionFactory sessionFactory)
    : quality_(quality), sessionFactory_(std::move(sessionFactory)), logger_(ExtensionLog(), "FrameEncoder") {}

// Frames still pending are given up. The session's callback holds a bare pointer to this object,
// so the session must be invalidated before the members go.
FrameEncoder::~FrameEncoder() { Close(false); }

void FrameEncoder::EncodeFrame(const platform::SampleBuffer& sample, int32_t orientation,
                               platform::MediaTime presentationTime) {
  const std::shared_ptr<platform::PixelBuffer> image = sample.ImageBuffer();
  if (!image) {
    Logger().Trace(kExtensionCategory, "EncodeFrame: the sample holds no image");
    return;
  }
  const auto width = static_cast<uint32_t>(image->Width());
  const auto height = static_cast<uint32_t>(image->Height());
  const auto orientationCode = static_cast<uint32_t>(orientation);
  // While a session is open, descriptor_ holds the geometry it was opened for, so it serves as the
  // value to compare with.
  if (session_ && (width != descriptor_.Width || height != descriptor_.Height ||
                   orientationCode != descriptor_.Orientation)) {
    Logger().Trace(kExtensionCategory, "EncodeFrame: new geometry {0}x{1}, orientation {2}", width, height,
                   orientation);
    // Flushing delivers the frames of the old geometry before descriptor_ is overwritten below.
    // Unlike Reset, this leaves the two flags alone, so the new session's key frame carries its
    // parameter sets but is not announced.
    Close(true);
  }
  if (!session_) {
    descriptor_.Width = width;
    descriptor_.Height = height;
    descriptor_.Orientation = orientationCode;
    Logger().Trace(kExtensionCategory, "EncodeFrame: opening a session of {0}x{1}", width, height);
    const int32_t status = sessionFactory_(
        image->Width(), image->Height(), platform::kCodecTypeH264,
        [this](int32_t result, uint32_t infoFlags, std::shared_ptr<platform::SampleBuffer> encoded) {
          OnEncodedFrame(result, infoFlags, std::move(encoded));
        },
        session_);
    // The frame is skipped without an exception, and with session_ empty the next frame tries to
    // open a session again.
    if (status != kOk || !session_) {
      Logger().Error("EncodeFrame: no compression session ({0})", status);
      session_.reset();
      return;
    }
    // Failures to set a property leave the session's own default in place.
    session_->SetProperty(CompressionProperty::kRealTime, true);
    // Without reordering, frames come out in the order they went in, and none waits inside the
    // session for a later one.
    session_->SetProperty(CompressionProperty::kAllowFrameReordering, false);
    // At 30 frames per second, 21 frames put key frames at most 0.7 s apart.
    session_->SetProperty(CompressionProperty::kMaxKeyFrameInterval, int64_t{kMaxKeyFrameInterval});
    session_->SetProperty(CompressionProperty::kExpectedFrameRate, int64_t{quality_.FrameRate});
    session_->SetProperty(CompressionProperty::kAverageBitRate,
                          int64_t{host::QualityBitRates::BitRate(quality_.Level)});
    descriptor_.FrameRate = static_cast<uint32_t>(quality_.FrameRate);
    descriptor_.BlocksPresent = 1;
  }
  // Counted before the call: the session may finish the frame before EncodeFrame returns.
  framesInSession_.fetch_add(1);
  const int32_t status = session_->EncodeFrame(image, presentationTime, platform::MediaTime::Invalid());
  if (status == kOk) return;
  // A refused frame gets no callback, so its count is taken back here; otherwise Encoding would
  // stay true.
  framesInSession_.fetch_sub(1);
  Logger().Error("EncodeFrame: encode status {0}", status);
  if (status == kInvalidSession) {
    Logger().Trace(kExtensionCategory, "EncodeFrame: the session is no longer valid; the next frame opens another");
    Close(false);
    return;
  }
  // The session stays open after other failures, and frames it took earlier still count and may
  // still finish.
  throw std::runtime_error(std::string(kEncodeFailedText) + " " + std::to_string(status));
}

// The session is closed before the flags are set because the output thread reads them. They are
// set even if no session was open, when Close returns at once.
void FrameEncoder::Reset(bool flush) {
  Logger().Trace(kExtensionCategory, "Reset: flush {0}", flush);
  Close(flush);
  awaitingKeyFrame_ = true;
  parameterSetsPending_ = true;
}

void FrameEncoder::Close(bool flush) {
  if (!session_) return;
  Logger().Trace(kExtensionCategory, "Close: flush {0}", flush);
  // Has to come before Invalidate, after which the pending frames could no longer be delivered.
  if (flush) session_->CompleteFrames();
  session_->Invalidate();
  session_.reset();
  // No callback comes after Invalidate: frames not finished by now never will be.
  framesInSession_.store(0);
}

// Nothing may be thrown back into the session's callback, so failures are logged. Each outcome
// ends in the countdown and FrameFinished, since an owner waiting for that event would otherwise
// hand over no more frames.
void FrameEncoder::OnEncodedFrame(int32_t status, uint32_t infoFlags,
                                  std::shared_ptr<platform::SampleBuffer> sample) {
  // Success without a sample is normal only with the dropped flag; without it the next branch logs
  // an error.
  if (status == kOk && !sample && (infoFlags & platform::kEncodeInfoFrameDropped) != 0) {
    Logger().Trace(kExtensionCategory, "OnEncodedFrame: the session encoded the frame to nothing");
  } else if (status != kOk || !sample) {
    Logger().Error("OnEncodedFrame: status {0}", status);
  } else {
    try {
      ProcessEncodedSample(*sample);
    } catch (const std::exception& e) {
      Logger().Error("OnEncodedFrame: {0}", e.what());
    }
  }
  // Never below 0: a session may deliver what it holds when flushed.
  int32_t inSession = framesInSession_.load();
  // A failed exchange reloads inSession, so the test for more than 0 is repeated on the current
  // value. A plain subtraction could turn 0 into -1.
  while (inSession > 0 && !framesInSession_.compare_exchange_weak(inSession, inSession - 1)) {
  }
  try {
    // Raised after the countdown, so a handler that asks Encoding no longer sees this frame
    // counted.
    FrameFinished.Raise();
  } catch (const std::exception& e) {
    Logger().Error("OnEncodedFrame: {0}", e.what());
  }
}

// A sample counts as a key frame only if its first attachment states the not-sync flag as false. A
// missing attachment, a missing flag or a value of another type means no.
bool FrameEncoder::IsKeyFrame(const platform::SampleBuffer& sample) const {
  const auto* attachments = sample.SampleAttachments();
  if (!attachments || attachments->empty()) return false;
  const auto notSync = attachments->front().Get(platform::kNotSyncKey);
  const bool* flag = notSync ? std::get_if<bool>(&*notSync) : nullptr;
  return flag && !*flag;
}

// Set 0 goes to ParameterSetA and set 1 to ParameterSetB, each on its own: if one is unreadable,
// the other is still updated.
void FrameEncoder::TakeParameterSets(const platform::SampleBuffer& sample) {
  const auto& format = sample.GetFormatDescription();
  if (!format) {
    Logger().Error("ProcessEncodedSample: key frame without a format description");
    return;
  }
  std::vector<uint8_t>* blocks[2] = {&descriptor_.ParameterSetA, &descriptor_.ParameterSetB};
  for (size_t index = 0; index < 2; ++index) {
    std::span<const uint8_t> set;
    const int32_t status = format->GetH264ParameterSet(index, set);
    if (status != kOk || set.empty()) {
      Logger().Error("ProcessEncodedSample: parameter set {0} unreadable ({1}); keeping the previous one", index,
                     status);
      continue;
    }
    *blocks[index] = WithStartCode(set);
  }
}

std::shared_ptr<std::vector<uint8_t>> FrameEncoder::TakeBuffer(size_t size) {
  if (size > bufferSize_) {
    bufferSize_ = size;
    buffers_.clear();  // the smaller ones go once their records are gone
  }
  for (const auto& buffer : buffers_) {
    // A count of 1 means that buffers_ is the sole holder, so no record's bytes are overwritten.
    if (buffer.use_count() == 1) return buffer;
  }
  // Reserved, not filled: a frame touches only the pages it fills (a frame is a few KiB, the buffer 256).
  auto buffer = std::make_shared<std::vector<uint8_t>>();
  buffer->reserve(bufferSize_);
  // With four buffers already kept, a further one belongs to its record alone and is freed with
  // it.
  if (buffers_.size() < kMaxKeptBuffers) buffers_.push_back(buffer);
  return buffer;
}

void FrameEncoder::ProcessEncodedSample(const platform::SampleBuffer& sample) {
  const bool keyFrame = IsKeyFrame(sample);
  if (keyFrame) {
    Logger().Trace(kExtensionCategory, "ProcessEncodedSample: key frame");
    TakeParameterSets(sample);
    if (parameterSetsPending_) {
      Logger().Trace(kExtensionCategory, "ProcessEncodedSample: announcing the parameter sets");
      const EncoderRecordEventArgs args{std::make_shared<const host::DescriptorRecord>(descriptor_)};
      ParameterSetsReady.Raise(args);
      // Cleared only after the event: if a subscriber throws, the next key frame announces again.
      parameterSetsPending_ = false;
    }
    awaitingKeyFrame_ = false;
  }
  if (awaitingKeyFrame_) {
    Logger().Trace(kExtensionCategory, "ProcessEncodedSample: dropped, no key frame yet");
    return;
  }
  const std::span<const uint8_t> data = sample.Data();
  if (data.empty()) {
    Logger().Error("ProcessEncodedSample: no data");
    return;
  }
  const std::vector<uint8_t>& setA = descriptor_.ParameterSetA;
  const std::vector<uint8_t>& setB = descriptor_.ParameterSetB;
  // With either set missing, the key frame goes out with its own units alone.
  const bool withParameterSets = keyFrame && !setA.empty() && !setB.empty();
  // A 4-byte length becomes a 4-byte start code, so the data keeps its size: 1000 bytes stay 1000,
  // or 1020 with sets of 12 and 8 bytes.
  const size_t total = data.size() + (withParameterSets ? setA.size() + setB.size() : 0);
  if (total > static_cast<size_t>(host::StreamRecord::kMaxPayloadLength - host::PayloadRecord::kFixedLength)) {
    Logger().Error("ProcessEncodedSample: frame of {0} bytes is too large for a record", total);
    return;
  }
  const auto buffer = TakeBuffer(total);
  buffer->resize(total);  // within its capacity
  uint8_t* out = buffer->data();
  if (withParameterSets) {
    out = std::copy(setA.begin(), setA.end(), out);
    out = std::copy(setB.begin(), setB.end(), out);
  }
  // Each 4-byte big-endian length becomes a start code; a length that runs past the data drops the frame.
  const uint64_t length = data.size();
  uint64_t pos = 0;
  // A unit needs its length and at least one byte, so a tail of four bytes or fewer ends the walk.
  // pos never passes length, so the unsigned subtraction cannot wrap.
  while (length - pos > 4) {
    const uint64_t n = ReadBigEndian32(data.data() + pos);
    pos += 4;
    // Compared with the bytes that remain, in 64 bits, so a length of FF FF FF FF is simply too
    // large and not negative.
    if (n > length - pos) {
      Logger().Error("ProcessEncodedSample: unit of {0} bytes at {1} runs past the {2}-byte sample", n, pos - 4,
                     length);
      return;
    }
    out = std::copy(kStartCode, kStartCode + 4, out);
    out = std::copy_n(data.data() + pos, n, out);
    pos += n;
  }
  // Taken from the write position and not from total, so an ignored tail is not counted.
  const auto count = static_cast<int32_t>(out - buffer->data());
  const auto time = static_cast<uint64_t>(sample.PresentationTime().In(kMicrosecondsPerSecond));
  frameArgs_.Record = std::make_shared<const host::PayloadRecord>(
      0, keyFrame ? kKeyFrameFlags : 0, time, 0, std::shared_ptr<const std::vector<uint8_t>>(buffer), 0, count);
  FrameReady.Raise(frameArgs_);
  // The record now holds the buffer alone, for as long as the viewer session keeps it.
  frameArgs_.Record.reset();
}

}  // namespace tarvex::extensions

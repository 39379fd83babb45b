#include "platform/framesource/paced_frame_source.h"

#include "platform/pixelbuffer/media_status.h"

namespace tarvex::platform {

PacedFrameSource::PacedFrameSource(std::unique_ptr<FrameGenerator> generator, double framesPerSecond)
    : generator_(std::move(generator)),
      period_(framesPerSecond > 0 ? std::chrono::nanoseconds(static_cast<int64_t>(1e9 / framesPerSecond))
                                  : std::chrono::nanoseconds::zero()) {}

PacedFrameSource::~PacedFrameSource() {
  Stop();
}

int32_t PacedFrameSource::Start(FrameCallback callback) {
  if (period_ <= std::chrono::nanoseconds::zero() || !generator_ || !callback || started_) {
    return media_status::kInvalidArgument;
  }
  started_ = true;
  thread_ = std::thread([this, callback = std::move(callback)] { Run(callback); });
  return media_status::kOk;
}

void PacedFrameSource::Stop() {
  {
    std::lock_guard lock(pauseMutex_);
    stopping_.store(true);
  }
  pauseChanged_.notify_all();
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}

void PacedFrameSource::Pause() {
  std::unique_lock lock(pauseMutex_);
  paused_ = true;
  pauseChanged_.wait(lock, [this] { return !delivering_; });
}

void PacedFrameSource::Resume() {
  {
    std::lock_guard lock(pauseMutex_);
    paused_ = false;
  }
  pauseChanged_.notify_all();
}

void PacedFrameSource::Run(FrameCallback callback) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto due = start;
  // Ends a delivery however it leaves the loop, so that a Pause waiting for it returns.
  const auto delivered = [this] {
    {
      std::lock_guard lock(pauseMutex_);
      delivering_ = false;
    }
    pauseChanged_.notify_all();
  };
  while (!stopping_.load()) {
    {
      std::unique_lock lock(pauseMutex_);
      if (paused_) {
        pauseChanged_.wait(lock, [this] { return !paused_ || stopping_.load(); });
        if (stopping_.load()) return;
        due = Clock::now();  // the first frame after a pause comes at once
      }
    }
    // The frame is made when it is due, not a period ahead: a frame made early would sit in memory and
    // reach the consumer already old.
    if (auto now = Clock::now(); due > now) {
      // Waits for the frame's time, or for Stop.
      if (stop_.Wait(due - now)) return;
    } else {
      due = now;
    }
    {
      std::lock_guard lock(pauseMutex_);
      if (paused_) continue;  // paused while waiting: nothing is taken
      delivering_ = true;
    }
    std::shared_ptr<PixelBuffer> image;
    int32_t status = generator_->Next(image);
    if (status != media_status::kOk) {
      endStatus_.store(status);
      ended_.store(true);
      delivered();
      return;
    }
    const auto now = Clock::now();
    auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    auto sample = SampleBuffer::ForImage(std::move(image), MediaTime{elapsedMs, 1000});
    sample->GetAttachments().Set(kVideoOrientationKey, int64_t{1}, AttachmentMode::kShouldPropagate);
    if (stopping_.load()) {
      delivered();
      return;
    }
    callback(std::move(sample));
    delivered();
    due += period_;
  }
}

}  // namespace tarvex::platform

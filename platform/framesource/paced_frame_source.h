#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/common/auto_reset_signal.h"
#include "platform/framesource/frame_generator.h"
#include "platform/pixelbuffer/sample_buffer.h"

namespace tarvex::platform {

// Delivers the frames of a generator as sample buffers at a set rate to a callback on a thread of its own,
// as the platform delivers the screen to the broadcast extension. Each sample carries its image, the time
// since Start at timescale 1000 and the video orientation 1 (up). Each frame is taken from the generator when
// it is due. A frame that comes late is delivered at
// once and the schedule moves on from it, so a slow consumer never gets a burst.
class PacedFrameSource {
 public:
  using FrameCallback = std::function<void(std::shared_ptr<SampleBuffer>)>;

  PacedFrameSource(std::unique_ptr<FrameGenerator> generator, double framesPerSecond);
  ~PacedFrameSource();
  PacedFrameSource(const PacedFrameSource&) = delete;
  PacedFrameSource& operator=(const PacedFrameSource&) = delete;

  // Starts the delivery thread; kInvalidArgument for a rate that is not positive or a second start (also
  // after Stop).
  int32_t Start(FrameCallback callback);
  // Stops and joins the thread: no callback runs after it returns. Not from inside the callback. Idempotent.
  void Stop();
  // Stops taking and delivering frames until Resume: once Pause returns no callback runs and none starts, and
  // the generator is asked for nothing. Not from inside the callback. Before Start, the source starts paused.
  void Pause();
  // Delivers again, the first frame at once. Any thread.
  void Resume();
  // The status that ended the delivery (kEndOfData at the end of a file that does not loop), kOk while it
  // runs or after Stop.
  int32_t EndStatus() const { return endStatus_.load(); }
  // True once the delivery has ended by itself.
  bool Ended() const { return ended_.load(); }

 private:
  void Run(FrameCallback callback);

  std::unique_ptr<FrameGenerator> generator_;
  std::chrono::nanoseconds period_;
  foundation::AutoResetSignal stop_;
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> endStatus_{0};
  std::atomic<bool> ended_{false};
  std::mutex pauseMutex_;
  std::condition_variable pauseChanged_;
  bool paused_ = false;      // guarded by pauseMutex_
  bool delivering_ = false;  // guarded by pauseMutex_: a frame is being taken or handed over
  bool started_ = false;  // owner thread only: a source runs once
  std::thread thread_;
};

}  // namespace tarvex::platform

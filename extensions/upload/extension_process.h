#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "extensions/upload/broadcast_platform.h"
#include "extensions/upload/extension_options.h"
#include "extensions/upload/sample_handler.h"
#include "platform/framesource/frame_generator.h"
#include "platform/framesource/paced_frame_source.h"
#include "platform/mainthread/main_run_loop.h"
#include "platform/timers/steady_timer.h"

namespace tarvex::extensions {

// One broadcast of the extension process, played as the platform plays it: the calling thread runs the
// main run loop; the broadcast starts on a thread of its own; once it has started, the frame source's
// thread delivers the frames (with an application audio buffer now and then). The broadcast ends through
// RequestFinish (the platform's broadcastFinished) or when the controller finishes it with an error; the
// process then stops the source and runs until the host session has reported Stopped, or for at most
// `EndWait`.
class ExtensionProcess final : public BroadcastPlatform {
 public:
  struct Hooks {
    std::function<std::shared_ptr<BroadcastStore>()> PrepareEnvironment;
    std::function<void()> EnvironmentStopped;
    std::function<std::shared_ptr<BroadcastHostSession>(SampleHandler& handler)> CreateHostSession;
    platform::CompressionSessionFactory Compression;
    std::chrono::milliseconds EndWait{10000};
    // Diagnostics: see SampleHandler::Services::FrameSent.
    std::function<void(const SampleHandler::SentFrame&)> FrameSent;
  };

  ExtensionProcess(const ExtensionOptions& options, std::unique_ptr<platform::FrameGenerator> generator,
                   Hooks hooks);
  ~ExtensionProcess() override;
  ExtensionProcess(const ExtensionProcess&) = delete;
  ExtensionProcess& operator=(const ExtensionProcess&) = delete;

  // Runs the broadcast until it has ended; the calling thread is the main thread. Answers the exit status:
  // 1 when the broadcast ended with an error (code -1), else 0. Once per object.
  int Run();

  // The platform's callbacks, from any thread (a signal or control thread). Before Run they wait for it.
  // Pause stops the frame source (no frame is taken or delivered once it returns) and Resume starts it
  // again, as a paused broadcast of the platform delivers no samples; each says so on standard output.
  void RequestFinish();
  void RequestPause();
  void RequestResume();

  // Records the first end (later ones are logged), prints its description and stops the source.
  void FinishBroadcastWithError(const PlatformError& error) override;
  std::optional<PlatformError> FinishError() const;
  int64_t FramesDelivered() const { return framesDelivered_.load(); }

 private:
  void StartBroadcast();
  void BeginEnd();
  void CheckEnd();
  void StopSource();

  const ExtensionOptions options_;
  Hooks hooks_;
  platform::MainRunLoop loop_;
  platform::SteadyTimerSource timers_;
  std::shared_ptr<SampleHandler> handler_;

  std::mutex sourceMutex_;
  std::unique_ptr<platform::FrameGenerator> generator_;   // guarded by sourceMutex_ until the source takes it
  std::shared_ptr<platform::PacedFrameSource> source_;    // guarded by sourceMutex_
  bool ending_ = false;                                   // guarded by sourceMutex_
  bool paused_ = false;                                   // guarded by sourceMutex_
  std::atomic<int64_t> framesDelivered_{0};

  mutable std::mutex finishMutex_;
  std::optional<PlatformError> finishError_;  // guarded by finishMutex_: the first end

  std::atomic<bool> endBegun_{false};
  std::chrono::steady_clock::time_point endDeadline_;  // main thread
  std::unique_ptr<platform::Timer> endTimer_;          // main thread
  std::thread broadcastThread_;
};

}  // namespace tarvex::extensions

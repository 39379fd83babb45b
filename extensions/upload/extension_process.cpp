#include "extensions/upload/extension_process.h"

#include <cstdio>
#include <string>
#include <utility>

#include "extensions/upload/extension_log.h"
#include "foundation/logging/log_source.h"

namespace tarvex::extensions {
namespace {

const foundation::LogSource& Logger() {
  static const foundation::LogSource logger(ExtensionLog(), "ExtensionProcess");
  return logger;
}

// A line for the person or program that started the process.
void Say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// A rate as a person writes it: 30, 29.97.
std::string Rate(double framesPerSecond) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", framesPerSecond);
  return text;
}

std::shared_ptr<platform::SampleBuffer> AudioBuffer(platform::MediaTime time) {
  // 10 ms of silent 48 kHz stereo 16-bit samples.
  return platform::SampleBuffer::ForData(std::vector<uint8_t>(1920, 0), nullptr, time, true);
}

}  // namespace

ExtensionProcess::ExtensionProcess(const ExtensionOptions& options,
                                   std::unique_ptr<platform::FrameGenerator> generator, Hooks hooks)
    : options_(options), hooks_(std::move(hooks)), generator_(std::move(generator)) {
  SampleHandler::Services services;
  services.Main = &loop_;
  services.Timers = &timers_;
  services.Platform = this;
  services.PrepareEnvironment = hooks_.PrepareEnvironment;
  services.EnvironmentStopped = hooks_.EnvironmentStopped;
  services.CreateHostSession = hooks_.CreateHostSession;
  services.Compression = hooks_.Compression;
  services.StartWaitLimit = std::chrono::seconds(options_.StartWaitSeconds);
  services.FrameSent = hooks_.FrameSent;
  handler_ = std::make_shared<SampleHandler>(std::move(services));
}

ExtensionProcess::~ExtensionProcess() {
  StopSource();
  if (broadcastThread_.joinable()) broadcastThread_.join();
  endTimer_.reset();
  handler_.reset();  // its timers stop before the loop and timer source they use go
}

int ExtensionProcess::Run() {
  broadcastThread_ = std::thread([this] { StartBroadcast(); });
  loop_.Run();
  StopSource();
  broadcastThread_.join();
  endTimer_.reset();
  const auto error = FinishError();
  return error && error->Code != 0 ? 1 : 0;
}

void ExtensionProcess::StartBroadcast() {
  handler_->BroadcastStarted();
  // The line is said under the lock that an end takes before saying its own: never after it.
  std::lock_guard lock(sourceMutex_);
  if (ending_ || !generator_) return;
  source_ = std::make_shared<platform::PacedFrameSource>(std::move(generator_), options_.FramesPerSecond);
  if (paused_) source_->Pause();
  const int32_t audioEvery = options_.AudioEvery;
  const int32_t status = source_->Start([this, audioEvery](std::shared_ptr<platform::SampleBuffer> sample) {
    const auto time = sample->PresentationTime();
    const int64_t count = framesDelivered_.fetch_add(1) + 1;
    handler_->ProcessSampleBuffer(std::move(sample), sample_type::kVideo);
    if (audioEvery > 0 && count % audioEvery == 0) {
      handler_->ProcessSampleBuffer(AudioBuffer(time), sample_type::kApplicationAudio);
    }
  });
  if (status != 0) Logger().Error("The frame source did not start ({0})", status);
  else Say("sharing: frames at " + Rate(options_.FramesPerSecond) + " per second");
}

void ExtensionProcess::RequestFinish() {
  Say("finishing the broadcast");
  handler_->BroadcastFinished();
  BeginEnd();
}

void ExtensionProcess::RequestPause() {
  handler_->BroadcastPaused();
  // A paused broadcast delivers no samples, as the platform's does: the source stops, not only the log.
  std::shared_ptr<platform::PacedFrameSource> source;
  {
    std::lock_guard lock(sourceMutex_);
    if (paused_ || ending_) return;
    paused_ = true;
    source = source_;
  }
  // Outside the lock: the pause waits for a frame being handed over, whose end may take the lock.
  if (source) source->Pause();
  std::lock_guard lock(sourceMutex_);
  if (!ending_) Say("paused: no frames are taken");
}

void ExtensionProcess::RequestResume() {
  handler_->BroadcastResumed();
  std::lock_guard lock(sourceMutex_);
  if (!paused_ || ending_) return;
  paused_ = false;
  if (source_) source_->Resume();
  Say("resumed: frames are taken again");
}

void ExtensionProcess::FinishBroadcastWithError(const PlatformError& error) {
  {
    std::lock_guard lock(finishMutex_);
    if (finishError_) {
      Logger().Info("A later end of the broadcast is not taken: {0} {1}", error.Code, error.Description);
      return;
    }
    finishError_ = error;
  }
  {
    // No source starts, and no sharing line comes, after the end is said.
    std::lock_guard lock(sourceMutex_);
    ending_ = true;
    Say("ended: " + error.Description);
  }
  BeginEnd();
}

std::optional<PlatformError> ExtensionProcess::FinishError() const {
  std::lock_guard lock(finishMutex_);
  return finishError_;
}

void ExtensionProcess::BeginEnd() {
  if (endBegun_.exchange(true)) return;
  // The source cannot be stopped from its own thread, which may be the caller's: the main thread does it.
  loop_.Post([this] {
    StopSource();
    endDeadline_ = std::chrono::steady_clock::now() + hooks_.EndWait;
    endTimer_ = timers_.Start(std::chrono::milliseconds(50), true, [this] { loop_.Post([this] { CheckEnd(); }); });
    CheckEnd();
  });
}

void ExtensionProcess::CheckEnd() {
  if (!handler_) return;
  // The host session's Stopped comes after its Closed, once its teardown has saved the settings.
  const bool running = handler_->HostSessionRunning();
  if (running && std::chrono::steady_clock::now() < endDeadline_) return;
  if (running) Logger().Warning("The host session did not end in time");
  loop_.Quit();
}

void ExtensionProcess::StopSource() {
  std::shared_ptr<platform::PacedFrameSource> source;
  {
    std::lock_guard lock(sourceMutex_);
    ending_ = true;
    source = std::move(source_);
  }
  if (source) source->Stop();
}

}  // namespace tarvex::extensions

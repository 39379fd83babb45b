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
  std::lock_guard lock(sourceMutex_);
  if (ending_ || !generator_) return;
  source_ = std::make_unique<platform::PacedFrameSource>(std::move(generator_), options_.FramesPerSecond);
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
  else Say("sharing: frames at " + std::to_string(options_.FramesPerSecond) + " per second");
}

void ExtensionProcess::RequestFinish() {
  Say("finishing the broadcast");
  handler_->BroadcastFinished();
  BeginEnd();
}

void ExtensionProcess::RequestPause() { handler_->BroadcastPaused(); }
void ExtensionProcess::RequestResume() { handler_->BroadcastResumed(); }

void ExtensionProcess::FinishBroadcastWithError(const PlatformError& error) {
  {
    std::lock_guard lock(finishMutex_);
    if (finishError_) {
      Logger().Info("A later end of the broadcast is not taken: {0} {1}", error.Code, error.Description);
      return;
    }
    finishError_ = error;
  }
  Say("ended: " + error.Description);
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
  std::unique_ptr<platform::PacedFrameSource> source;
  {
    std::lock_guard lock(sourceMutex_);
    ending_ = true;
    source = std::move(source_);
  }
  if (source) source->Stop();
}

}  // namespace tarvex::extensions

#include "extensions/upload/sample_handler.h"

#include <time.h>

#include <utility>

#include "extensions/upload/extension_log.h"
#include "extensions/upload/timeout_setting.h"
#include "host/core/host_exception.h"
#include "host/core/shared_store.h"
#include "platform/mainthread/main_run_loop.h"

namespace tarvex::extensions {
namespace {

using Clock = platform::SteadyClockSource;

std::string MessageOf(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (...) {
    return "unknown failure";
  }
}

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

std::exception_ptr HostError(std::string text) { return std::make_exception_ptr(host::HostException(std::move(text))); }

// Clears a flag when the scope ends, however it ends.
template <class Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ~ScopeExit() { action_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Action action_;
};

}  // namespace

SampleHandler::SampleHandler(Services services)
    : services_(std::move(services)), logger_(ExtensionLog(), "SampleHandler") {}

SampleHandler::~SampleHandler() {
  StopTickTimer();
  StopIdleTimer();
  std::unique_ptr<FrameEncoder> encoder;
  {
    std::lock_guard lock(frameLock_);
    encoder = std::move(encoder_);
  }
  if (encoder) encoder->Close(false);
}

// ---- platform callbacks --------------------------------------------------------------------------------

void SampleHandler::BroadcastStarted() {
  Logger().Info("Broadcast started");
  try {
    std::atomic_store(&store_, services_.PrepareEnvironment());
    {
      std::lock_guard lock(frameLock_);
      // The previous broadcast's frame is released here: nothing else would ever release it.
      heldSample_.reset();
      sendScheduled_ = false;
      heldSampleInUse_ = false;
      heldSampleSent_ = false;
      framesClosed_ = false;
      videoSamples_ = 0;
      firstSendTime_.reset();
      lastSendTime_.reset();
    }
    {
      std::lock_guard lock(statusLock_);
      lastTickPublish_.reset();
    }
    formatSeen_ = false;
    SetStatus(broadcast_state::kStarting);
    StartTickTimer();
    finishedBySystem_ = false;
    stopping_ = false;
    platformFinished_ = false;
    {
      std::lock_guard lock(errorMutex_);
      stopReason_ = nullptr;
      pendingError_ = nullptr;
    }
    Logger().Debug("Starting the host session");
    startEvent_.Reset();
    StartHostSession();
    // Bounded, so that a host session that never reports cannot hold the platform's thread for ever.
    if (!startEvent_.Wait(services_.StartWaitLimit)) {
      Logger().Error("The host session did not report within {0} ms", services_.StartWaitLimit.count());
      auto reason = HostError("The host session did not start in time.");
      {
        std::lock_guard lock(errorMutex_);
        stopReason_ = reason;
      }
      StopTickTimer();
      stopping_ = true;
      SetError(reason);
      CloseHostSession();
      FinishBroadcast(reason);
      return;
    }
    Logger().Debug("Broadcast start complete");
  } catch (const host::HostException& error) {
    Logger().Error("Broadcast start failed: {0}", error.what());
    SetError(std::current_exception());
    FinishBroadcast(std::current_exception());
  } catch (const std::exception& error) {
    Logger().Error("Broadcast start failed unexpectedly: {0}", error.what());
    SetError(std::current_exception());
    FinishBroadcast(std::current_exception());
  }
}

void SampleHandler::BroadcastPaused() { Logger().Info("Broadcast paused"); }
void SampleHandler::BroadcastResumed() { Logger().Info("Broadcast resumed"); }

void SampleHandler::BroadcastFinished() {
  Logger().Info("Broadcast finished by the system");
  startEvent_.Set();
  finishedBySystem_ = true;
  Stop(nullptr);
  std::shared_ptr<platform::SampleBuffer> released;
  {
    std::lock_guard lock(frameLock_);
    framesClosed_ = true;
    if (heldSample_ && !heldSampleInUse_) {
      heldSampleInUse_ = true;
      released = std::move(heldSample_);
    }
  }
  released.reset();
  if (services_.EnvironmentStopped) services_.EnvironmentStopped();
}

void SampleHandler::ProcessSampleBuffer(std::shared_ptr<platform::SampleBuffer> sample, int32_t type) {
  const bool traced = static_cast<bool>(services_.FrameSent);
  const int64_t receivedNs = traced ? MonotonicNs() : 0;
  try {
    ReportPendingError();
    if (type != sample_type::kVideo) return;  // `sample` is released on return
    std::shared_ptr<platform::SampleBuffer> released;  // let go outside the lock
    std::lock_guard lock(frameLock_);
    if (traced) ++videoSamples_;
    // Only while EncodeFrame has the held frame is a new one let go. Once the session has taken it, the
    // newest frame is held again and goes out when the session has finished: on a source that delivers only
    // changes, the last change before a still screen must not be lost.
    if (heldSampleInUse_ || framesClosed_) {
      released = std::move(sample);
      droppedFrames_.fetch_add(1);
      return;
    }
    // Only the newest frame is held; one that never went out is let go at once.
    if (heldSample_ && !heldSampleSent_ && streaming_ && encoder_) droppedFrames_.fetch_add(1);
    released = std::move(heldSample_);
    heldSample_ = std::move(sample);
    heldSampleSent_ = false;
    if (traced) {
      heldSampleNumber_ = videoSamples_;
      heldSampleReceivedNs_ = receivedNs;
    }
    MaybeScheduleSend(false);
  } catch (const std::exception& error) {
    Logger().Error("Processing a sample failed: {0}", error.what());
  } catch (...) {
    Logger().Error("Processing a sample failed");
  }
}

// ---- host session --------------------------------------------------------------------------------------

void SampleHandler::StartHostSession() {
  try {
    Logger().Debug("Creating the host session");
    CloseHostSession();
    viewerSeen_ = false;
    stopping_ = false;
    if (!services_.CreateHostSession) throw host::HostException("No host session can be made.");
    auto session = services_.CreateHostSession(*this);
    if (!session) throw host::HostException("No host session was made.");
    {
      std::lock_guard lock(hostMutex_);
      hostSession_ = session;
    }
    hostSessionRunning_ = true;
    session->Start(kHostMode, 0);
    if (auto host = session->SelectedHost()) SetInfo(host->Text1, host->Host, host->Port);
  } catch (const host::HostException& error) {
    Logger().Error("The host session could not start: {0}", error.what());
    // A session whose start failed reports no Stopped: nothing is left for the process to wait for.
    hostSessionRunning_ = false;
    // Published at once: the app would otherwise show the start state until the status goes stale. The
    // cause (no host entry stored, for one) is what the person can act on.
    auto failure = HostError(std::string(kStartFailedText) + " " + error.what());
    SetError(failure);
    SetPendingError(failure);
    startEvent_.Set();
  } catch (const std::exception& error) {
    Logger().Error("The host session could not start: {0}", error.what());
    hostSessionRunning_ = false;
    SetError(std::current_exception());
    SetPendingError(std::current_exception());
    startEvent_.Set();
  }
}

std::shared_ptr<BroadcastHostSession> SampleHandler::CurrentHostSession() const {
  std::lock_guard lock(hostMutex_);
  return hostSession_;
}

bool SampleHandler::CloseHostSession() {
  Logger().Debug("Closing the host session");
  auto session = CurrentHostSession();
  if (!session) return true;
  try {
    session->Disconnect();
  } catch (const std::exception& error) {
    Logger().Error("Disconnecting the host session failed: {0}", error.what());
  }
  return false;
}

void SampleHandler::OnHostStateChanged(std::exception_ptr error, int32_t state) {
  Logger().Info("Host state {0} ({1})", state, MessageOf(error));
  switch (static_cast<uint32_t>(state)) {
    case 0:
      SetStatus(broadcast_state::kHostStopped);
      StopIdleTimer();
      startEvent_.Set();
      break;
    case 1:
      SetStatus(broadcast_state::kHostStarting);
      break;
    case 2: {
      SetStatus(broadcast_state::kWaitingForViewer);
      bool streaming;
      {
        std::lock_guard lock(frameLock_);
        streaming = streaming_;
      }
      if (!streaming) StartIdleTimer();
      startEvent_.Set();
      break;
    }
    case 3:
      SetStatus(broadcast_state::kHostStopping);
      StopIdleTimer();
      break;
    case 4: {
      // A published error state always carries its failure: the app drops a state 1 without one.
      if (!error) error = HostError("The host session failed.");
      SetError(error);
      StopIdleTimer();
      startEvent_.Set();
      SetPendingError(HostError("The host session failed: " + MessageOf(error)));
      break;
    }
    default:
      break;
  }
}

void SampleHandler::OnViewerConnected(std::shared_ptr<ServedViewer> viewer) {
  Logger().Info("Viewer connected");
  {
    std::lock_guard lock(frameLock_);
    if (streaming_) {
      Logger().Info("A viewer is already served; the new one is ignored");
      return;
    }
    streaming_ = true;
  }
  SetStatus(broadcast_state::kViewerConnected);
  StopIdleTimer();
  viewerSeen_ = true;
  viewer_.store(std::move(viewer));
}

void SampleHandler::OnViewerDisconnected(const ServedViewer& viewer) {
  Logger().Info("Viewer disconnected");
  if (!IsServed(viewer)) {
    Logger().Info("The viewer that left was not the served one");
    return;
  }
  bool wasStreaming = false;
  {
    std::lock_guard lock(frameLock_);
    if (streaming_) {
      streaming_ = false;
      wasStreaming = true;
    } else {
      Logger().Debug("The served viewer was not streaming");
    }
  }
  if (wasStreaming) SetStatus(broadcast_state::kViewerDisconnected);
  RunOnMain([&] {
    if (wasStreaming) ReleaseEncoder();
    if (stopping_) {
      CloseHostSession();
    } else {
      StartIdleTimer();
    }
  });
}

void SampleHandler::OnHostSessionClosed() {
  Logger().Info("Host session closed");
  startEvent_.Set();
  {
    std::lock_guard lock(hostMutex_);
    // Kept, not dropped: the session reports only while it lives, and its Stopped (after the teardown that
    // saves the settings) is what the process waits for.
    closedHostSession_ = std::move(hostSession_);
  }
  SetStatus(broadcast_state::kStopped);
  RunOnMain([this] { FinishBroadcast(nullptr); });
}

void SampleHandler::OnHostSessionStopped() {
  Logger().Info("Host session stopped");
  auto reason = HostError("The host session has ended.");
  // Stop is waiting for Closed, which may now never come: finish at once.
  if (stopping_ && CurrentHostSession()) {
    RunOnMain([&] { FinishBroadcast(reason); });
  } else {
    RunOnMain([&] { Stop(reason); });
  }
  hostSessionRunning_ = false;
}

bool SampleHandler::IsServed(const ServedViewer& viewer) const { return viewer_.load().get() == &viewer; }

void SampleHandler::OnViewerRefused(const ServedViewer& viewer) {
  Logger().Warning("Viewer refused");
  if (!IsServed(viewer)) return;
  RunOnMain([this] {
    if (auto served = viewer_.load()) served->Close();
  });
}

void SampleHandler::OnViewerFault(const ServedViewer& viewer) {
  Logger().Warning("Viewer fault");
  if (!IsServed(viewer)) return;
  RunOnMain([this] {
    if (auto served = viewer_.load()) served->Close();
  });
}

void SampleHandler::OnViewerStreamStarted(const ServedViewer& viewer) {
  Logger().Info("Viewer stream started");
  if (!IsServed(viewer)) return;
  RunOnMain([this] { CreateEncoder(); });
}

void SampleHandler::OnViewerStreamRestarted(const ServedViewer& viewer) {
  Logger().Info("Viewer stream restarted");
  if (!IsServed(viewer)) return;
  RunOnMain([this] { RequestKeyFrame(); });
}

void SampleHandler::OnViewerStreamReset(const ServedViewer& viewer) { Logger().Info("Viewer stream reset"); }

// ---- ends of the broadcast -----------------------------------------------------------------------------

void SampleHandler::Stop(std::exception_ptr reason) {
  Logger().Info("Stopping the broadcast ({0})", MessageOf(reason));
  {
    std::lock_guard lock(errorMutex_);
    stopReason_ = reason;
  }
  StopTickTimer();
  if (!CurrentHostSession()) SetStatus(broadcast_state::kStopped);
  stopping_ = true;
  if (CloseHostSession()) FinishBroadcast(reason);
}

void SampleHandler::SetPendingError(std::exception_ptr error) {
  Logger().Info("Pending error: {0}", MessageOf(error));
  std::lock_guard lock(errorMutex_);
  pendingError_ = std::move(error);
}

void SampleHandler::ReportPendingError() {
  std::exception_ptr error;
  {
    std::lock_guard lock(errorMutex_);
    error = std::exchange(pendingError_, nullptr);
  }
  if (error) FinishBroadcast(error);
}

void SampleHandler::FinishBroadcast(std::exception_ptr error) {
  Logger().Info("Finishing the broadcast");
  if (finishedBySystem_) {
    Logger().Debug("The system has finished the broadcast already");
    if (services_.EnvironmentStopped) services_.EnvironmentStopped();
    return;
  }
  if (!error) {
    std::lock_guard lock(errorMutex_);
    error = stopReason_ ? stopReason_ : std::exchange(pendingError_, nullptr);
  }
  PlatformError platformError{kErrorDomain, 0, kCleanEndText};
  if (error) {
    Logger().Error("The broadcast ends with an error: {0}", MessageOf(error));
    platformError.Code = -1;
    platformError.Description = kErrorTextPrefix + MessageOf(error);
  } else {
    Logger().Info("The broadcast ends cleanly");
  }
  if (services_.EnvironmentStopped) services_.EnvironmentStopped();
  if (platformFinished_.exchange(true)) {
    Logger().Info("The broadcast was finished before; this end ({0}) is not reported", platformError.Code);
    return;
  }
  services_.Platform->FinishBroadcastWithError(platformError);
}

// ---- status --------------------------------------------------------------------------------------------

void SampleHandler::SetStatus(int32_t code) {
  std::lock_guard lock(statusLock_);
  if (status_.State() == broadcast_state::kError) return;
  status_.SetState(code, 1);
  PublishStatus();
}

void SampleHandler::SetError(std::exception_ptr error) {
  std::lock_guard lock(statusLock_);
  status_.SetError(std::move(error));
  PublishStatus();
}

void SampleHandler::SetInfo(std::string textA, std::string textB, int32_t number) {
  std::lock_guard lock(statusLock_);
  status_.SetInfo(std::move(textA), std::move(textB), number);
  PublishStatus();
}

void SampleHandler::PublishStatus() {
  auto store = Store();
  if (!store) return;
  try {
    store->SaveBroadcastStatus(status_);
  } catch (const std::exception& error) {
    Logger().Error("Publishing the status failed: {0}", error.what());
  }
}

foundation::BroadcastStatus SampleHandler::Status() const {
  std::lock_guard lock(statusLock_);
  return status_;
}

// ---- timers --------------------------------------------------------------------------------------------

void SampleHandler::StartTickTimer() {
  Logger().Debug("Starting the tick");
  std::lock_guard lock(tickLock_);
  if (!tickTimer_) tickTimer_ = services_.Timers->Start(kTickInterval, true, [this] { OnTick(); });
}

void SampleHandler::StopTickTimer() {
  Logger().Debug("Stopping the tick");
  std::unique_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(tickLock_);
    timer = std::move(tickTimer_);
  }
  if (timer) timer->Stop();
}

void SampleHandler::OnTick() {
  const auto now = services_.Timers->Now();
  {
    std::lock_guard lock(frameLock_);
    if (streaming_ && encoder_ && heldSample_ && !heldSampleInUse_ && !sendScheduled_ &&
        !encoder_->Encoding() &&
        (!heldSampleSent_ || !lastSendTime_ || now - *lastSendTime_ >= kResendInterval)) {
      MaybeScheduleSend(true);
    }
  }
  {
    std::lock_guard lock(statusLock_);
    if (!lastTickPublish_ || now - *lastTickPublish_ >= kTickPublishInterval) {
      PublishStatus();
      lastTickPublish_ = now;
    }
  }
  bool pending;
  {
    std::lock_guard lock(errorMutex_);
    pending = pendingError_ != nullptr;
  }
  // Frames stop coming on a still screen, so the tick reports the error too.
  if (pending) PostToMain([](SampleHandler& self) { self.ReportPendingError(); });
}

void SampleHandler::StartIdleTimer() {
  std::lock_guard lock(idleLock_);
  StopIdleTimer();
  auto store = Store();
  if (!store) return;
  const bool idle = viewerSeen_;
  const int32_t minutes = idle ? store->IdleTimeoutMinutes() : store->WaitTimeoutMinutes();
  const auto interval =
      idle ? TimeoutInterval(minutes, host::SharedStore::kIdleTimeoutDefault, "The idle timeout", Logger())
           : TimeoutInterval(minutes, host::SharedStore::kWaitTimeoutDefault, "The wait timeout", Logger());
  if (!interval) {
    Logger().Info("No {0} timeout", idle ? "idle" : "wait");
    return;
  }
  Logger().Info("{0} timeout armed: {1} ms", idle ? "Idle" : "Wait", interval->count());
  const uint64_t generation = ++idleGeneration_;
  // The timer only posts: a stop of the timer on the main thread never waits for a callback that waits for
  // the main thread.
  idleTimer_ = services_.Timers->Start(*interval, false, [this, generation] {
    PostToMain([generation](SampleHandler& self) { self.OnIdleTimeout(generation); });
  });
}

void SampleHandler::StopIdleTimer() {
  std::unique_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(idleLock_);
    ++idleGeneration_;
    timer = std::move(idleTimer_);
  }
  if (timer) {
    Logger().Debug("Stopping the wait or idle timer");
    timer->Stop();
  }
}

void SampleHandler::OnIdleTimeout(uint64_t generation) {
  {
    std::lock_guard lock(idleLock_);
    // Stopped or armed again after it fired: that timeout no longer holds.
    if (generation != idleGeneration_) return;
  }
  // The timer was armed only for a setting that asked for a timeout, so it acts whatever the other
  // setting says now.
  Logger().Info("Wait or idle timeout: stopping the host session");
  {
    std::lock_guard lock(errorMutex_);
    stopReason_ = HostError(viewerSeen_ ? "No viewer came back in time." : "No viewer connected in time.");
  }
  CloseHostSession();
}

// ---- frame path ----------------------------------------------------------------------------------------

void SampleHandler::MaybeScheduleSend(bool resend) {
  if (!streaming_ || !encoder_ || !heldSample_ || sendScheduled_) return;
  // One frame in the encoder at a time, instead of queueing inside the session (latency) or blocking the
  // main thread in EncodeFrame.
  if (encoder_->Encoding()) return;
  // Skip the encode, not an encoded frame, while the viewer's link is behind: the stream stays decodable
  // and memory stays bounded; the tick sends the held frame once the link has caught up.
  if (auto viewer = viewer_.load(); viewer && viewer->UndeliveredFrames() > kMaxUndeliveredFrames) return;
  sendScheduled_ = true;
  RequestFrameSend();
}

void SampleHandler::RequestFrameSend() {
  PostToMain([](SampleHandler& self) { self.SendLatestFrame(); });
}

void SampleHandler::SendLatestFrame() {
  std::shared_ptr<platform::SampleBuffer> sample;
  FrameEncoder* encoder = nullptr;
  Clock::TimePoint first;
  Clock::TimePoint last;
  SentFrame sent;
  {
    std::lock_guard lock(frameLock_);
    if (!heldSample_ || !sendScheduled_ || heldSampleInUse_) return;
    sendScheduled_ = false;
    if (!encoder_) return;
    heldSampleInUse_ = true;
    heldSampleSent_ = true;
    sample = heldSample_;
    encoder = encoder_.get();  // made and dropped only on this thread
    const auto now = services_.Timers->Now();
    if (!firstSendTime_) firstSendTime_ = now;
    lastSendTime_ = now;
    first = *firstSendTime_;
    last = now;
    sent.Number = heldSampleNumber_;
    sent.ReceivedNs = heldSampleReceivedNs_;
  }
  // However the encode ends, the frame path must go on.
  ScopeExit release([this] {
    std::lock_guard lock(frameLock_);
    if (!framesClosed_) heldSampleInUse_ = false;
  });
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(last - first);
  int32_t orientation = 1;
  if (auto value = sample->GetAttachments().Get(platform::kVideoOrientationKey)) {
    if (const auto* number = std::get_if<int64_t>(&*value)) orientation = static_cast<int32_t>(*number);
  }
  try {
    sent.PresentationTime = platform::MediaTime{elapsed.count(), 1000};
    encoder->EncodeFrame(*sample, orientation, sent.PresentationTime);
    if (services_.FrameSent) services_.FrameSent(sent);
  } catch (const std::exception& error) {
    // Sending must never stop in silence: the broadcast ends with this error.
    Logger().Error("Encoding a frame failed: {0}", error.what());
    SetPendingError(std::current_exception());
  }
}

void SampleHandler::CreateEncoder() {
  auto store = Store();
  const host::VideoQuality quality = store ? store->Quality() : host::VideoQuality(2);
  auto encoder = std::make_unique<FrameEncoder>(quality, services_.Compression);
  encoder->ParameterSetsReady.Subscribe([this](const EncoderRecordEventArgs& args) { OnEncoderParameterSets(args); });
  encoder->FrameReady.Subscribe([this](const EncoderRecordEventArgs& args) { OnEncoderFrame(args); });
  // Output thread: the frame path continues on the main thread.
  encoder->FrameFinished.Subscribe(
      [this] { PostToMain([](SampleHandler& self) { self.OnEncoderFinished(); }); });
  std::unique_ptr<FrameEncoder> replaced;
  {
    std::lock_guard lock(frameLock_);
    formatSeen_ = false;
    replaced = std::exchange(encoder_, std::move(encoder));
    // A frame held before the viewer's stream started goes out now.
    MaybeScheduleSend(false);
  }
}

void SampleHandler::RequestKeyFrame() {
  FrameEncoder* encoder = nullptr;
  {
    std::lock_guard lock(frameLock_);
    if (!streaming_ || !encoder_) return;
    encoder = encoder_.get();  // made and dropped only on this thread
  }
  // Outside the lock: closing the session waits for its output thread, which may be raising an event.
  Logger().Info("Key frame requested");
  const bool wasEncoding = encoder->Encoding();
  encoder->Reset(false);
  std::lock_guard lock(frameLock_);
  // The frame being encoded went with the session without coming out: it is still held and goes out now.
  if (wasEncoding || !heldSampleSent_) MaybeScheduleSend(false);
}

void SampleHandler::OnEncoderFinished() {
  std::lock_guard lock(frameLock_);
  if (!heldSampleSent_) MaybeScheduleSend(false);
}

void SampleHandler::ReleaseEncoder() {
  std::unique_ptr<FrameEncoder> encoder;
  {
    std::lock_guard lock(frameLock_);
    encoder = std::move(encoder_);
  }
  if (encoder) encoder->Close(false);
}

void SampleHandler::OnEncoderParameterSets(const EncoderRecordEventArgs& args) {
  Logger().Debug("Parameter sets ready");
  auto viewer = viewer_.load();
  if (!viewer) return;
  if (formatSeen_.exchange(true)) {
    Logger().Debug("New parameter sets: the viewer's stream starts over");
    viewer->ResetStream();
  }
  viewer->SendDescriptor(args.Record);
}

void SampleHandler::OnEncoderFrame(const EncoderRecordEventArgs& args) {
  if (auto viewer = viewer_.load()) viewer->SendFrame(args.Record);
}

bool SampleHandler::HoldsSample() const {
  std::lock_guard lock(frameLock_);
  return heldSample_ != nullptr;
}

bool SampleHandler::HasEncoder() const {
  std::lock_guard lock(frameLock_);
  return encoder_ != nullptr;
}

// ---- main thread ---------------------------------------------------------------------------------------

void SampleHandler::RunOnMain(const std::function<void()>& step) {
  try {
    services_.Main->RunAndWait(step);
  } catch (const platform::MainThreadEndedError&) {
    Logger().Warning("The main thread has ended; the step runs here");
    step();
  }
}

void SampleHandler::PostToMain(std::function<void(SampleHandler&)> step) {
  services_.Main->Post([weak = weak_from_this(), step = std::move(step)] {
    if (auto self = weak.lock()) step(*self);
  });
}

}  // namespace tarvex::extensions

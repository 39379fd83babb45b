#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extensions/upload/broadcast_host_session.h"
#include "extensions/upload/broadcast_state.h"
#include "extensions/upload/broadcast_platform.h"
#include "extensions/upload/broadcast_store.h"
#include "extensions/upload/encoder_record_event_args.h"
#include "extensions/upload/frame_encoder.h"
#include "extensions/upload/served_viewer.h"
#include "foundation/common/manual_reset_signal.h"
#include "foundation/logging/log_source.h"
#include "foundation/shared/broadcast_status.h"
#include "platform/compression/compression_session.h"
#include "platform/mainthread/main_dispatcher.h"
#include "platform/pixelbuffer/sample_buffer.h"
#include "platform/timers/timer.h"

namespace tarvex::extensions {

// Sample buffer types the platform delivers.
namespace sample_type {
inline constexpr int32_t kVideo = 1;
inline constexpr int32_t kApplicationAudio = 2;
inline constexpr int32_t kMicrophoneAudio = 3;
}  // namespace sample_type

// One screen broadcast of the upload extension: starts and follows a host session, publishes the broadcast
// status for the app, keeps the newest screen frame (frames that arrive while EncodeFrame runs are let go;
// one that arrives while the session still encodes is held and goes out when it has finished), encodes it on
// the main thread and hands the encoded stream to the served viewer, and ends the
// broadcast on its wait and idle timeouts.
//
// Threads: the platform calls BroadcastStarted, BroadcastFinished and ProcessSampleBuffer on threads of its
// own; the host session and the served viewer call their entry points on theirs; the tick and the idle
// timer fire on timer threads. Steps that change the broadcast (finishing it, closing the viewer, making,
// resetting and releasing the encoder, every encode) run on the main thread. Made with std::make_shared:
// steps posted to the main thread hold it weakly. Destroy it where no main-thread step of it is running.
class SampleHandler : public std::enable_shared_from_this<SampleHandler> {
 public:
  // A frame the encoder has taken: its number among the video samples received since the broadcast started
  // (from 1), the CLOCK_MONOTONIC time at which ProcessSampleBuffer received it, and the presentation time its
  // payload record carries. A resent frame comes again with the same number and receive time.
  struct SentFrame {
    int64_t Number = 0;
    int64_t ReceivedNs = 0;
    platform::MediaTime PresentationTime;
  };

  struct Services {
    platform::MainDispatcher* Main = nullptr;
    platform::TimerSource* Timers = nullptr;
    BroadcastPlatform* Platform = nullptr;
    // Prepares the broadcast's environment (for the extension) and the host core's shared store, and
    // answers the store the status and settings go through. Throws when it cannot.
    std::function<std::shared_ptr<BroadcastStore>()> PrepareEnvironment;
    // Tells the broadcast's environment that the broadcast has stopped; may run more than once.
    std::function<void()> EnvironmentStopped;
    // Makes a host session that reports to `handler` through its entry points. Throws when none can be made.
    std::function<std::shared_ptr<BroadcastHostSession>(SampleHandler& handler)> CreateHostSession;
    platform::CompressionSessionFactory Compression;
    // How long BroadcastStarted waits for the host session to report running, stopped or failed.
    std::chrono::milliseconds StartWaitLimit{30000};
    // Diagnostics, for measuring the frame path's latency: when set, called on the main thread for each frame
    // the encoder has taken. Unset, the frame path reads no extra clock.
    std::function<void(const SentFrame&)> FrameSent;
  };

  static constexpr const char* kErrorDomain = "tarvex.upload";
  static constexpr const char* kCleanEndText = "The screen broadcast has ended.";
  static constexpr const char* kErrorTextPrefix = "The screen broadcast stopped: ";
  // Followed by the host session's reason.
  static constexpr const char* kStartFailedText = "The host session could not start.";
  static constexpr int32_t kHostMode = 2;
  static constexpr std::chrono::milliseconds kTickInterval{200};
  static constexpr std::chrono::milliseconds kResendInterval{200};
  static constexpr std::chrono::milliseconds kTickPublishInterval{500};
  // No encode is scheduled while the viewer has more frame records than this waiting for its socket.
  static constexpr size_t kMaxUndeliveredFrames = 2;

  explicit SampleHandler(Services services);
  ~SampleHandler();
  SampleHandler(const SampleHandler&) = delete;
  SampleHandler& operator=(const SampleHandler&) = delete;

  // Platform callbacks.
  // Starts the host session and returns once it reports running, stopped or failed, has closed or failed
  // to start, or the broadcast was finished; after StartWaitLimit the broadcast ends with an error.
  void BroadcastStarted();
  void BroadcastPaused();
  void BroadcastResumed();
  void BroadcastFinished();
  // Never throws. Video samples are held (the newest only) and sent; other types are released at once.
  void ProcessSampleBuffer(std::shared_ptr<platform::SampleBuffer> sample, int32_t type);

  // Entry points of the host session (its events).
  void OnHostStateChanged(std::exception_ptr error, int32_t state);
  void OnViewerConnected(std::shared_ptr<ServedViewer> viewer);
  void OnViewerDisconnected(const ServedViewer& viewer);
  void OnHostSessionClosed();
  void OnHostSessionStopped();
  // Entry points of a viewer session; only the served viewer's calls are acted on.
  void OnViewerRefused(const ServedViewer& viewer);
  void OnViewerFault(const ServedViewer& viewer);
  void OnViewerStreamStarted(const ServedViewer& viewer);
  void OnViewerStreamRestarted(const ServedViewer& viewer);
  void OnViewerStreamReset(const ServedViewer& viewer);

  // Stops the broadcast; with a host session it finishes once the session has closed.
  void Stop(std::exception_ptr reason);
  // Keeps an error for the next frame or tick to end the broadcast with (replacing an earlier one).
  void SetPendingError(std::exception_ptr error);
  // Ends the broadcast through the platform: code 0 without an error, stop reason or pending error, else
  // -1. Only the first call reaches the platform; later ones are logged.
  void FinishBroadcast(std::exception_ptr error);

  // Copies for the process and for tests.
  foundation::BroadcastStatus Status() const;
  bool HoldsSample() const;
  bool HasEncoder() const;
  bool HasHostSession() const { return CurrentHostSession() != nullptr; }
  // True from the making of a host session until it has reported Stopped (its teardown, which saves the
  // settings, is then over).
  bool HostSessionRunning() const { return hostSessionRunning_.load(); }
  // Frames that never went to the encoder: arrived during EncodeFrame, or replaced by a newer one while
  // waiting.
  int64_t DroppedFrames() const { return droppedFrames_.load(); }

 private:
  void StartHostSession();
  bool CloseHostSession();
  std::shared_ptr<BroadcastHostSession> CurrentHostSession() const;

  void SetStatus(int32_t code);
  void SetError(std::exception_ptr error);
  void SetInfo(std::string textA, std::string textB, int32_t number);
  void PublishStatus();  // statusLock_ held

  void StartTickTimer();
  void StopTickTimer();
  void OnTick();
  void StartIdleTimer();
  void StopIdleTimer();
  void OnIdleTimeout(uint64_t generation);

  void ReportPendingError();
  // frameLock_ held: schedules a send when one may go.
  void MaybeScheduleSend(bool resend);
  void RequestFrameSend();
  void SendLatestFrame();
  void CreateEncoder();
  void RequestKeyFrame();
  void ReleaseEncoder();
  void OnEncoderParameterSets(const EncoderRecordEventArgs& args);
  void OnEncoderFrame(const EncoderRecordEventArgs& args);
  // Main thread: the encoder has finished a frame; a newer one waiting goes out.
  void OnEncoderFinished();

  bool IsServed(const ServedViewer& viewer) const;
  // Runs the step on the main thread and waits; inline when the main thread has ended (the process is
  // going down, and the step still has to happen).
  void RunOnMain(const std::function<void()>& step);
  void PostToMain(std::function<void(SampleHandler&)> step);
  std::shared_ptr<BroadcastStore> Store() const { return std::atomic_load(&store_); }
  const foundation::LogSource& Logger() const { return logger_; }

  Services services_;
  foundation::LogSource logger_;
  std::shared_ptr<BroadcastStore> store_;  // atomic access

  mutable std::mutex hostMutex_;
  std::shared_ptr<BroadcastHostSession> hostSession_;  // guarded by hostMutex_
  // The session after its Closed, kept with the handler so that its Stopped still comes; guarded by hostMutex_.
  std::shared_ptr<BroadcastHostSession> closedHostSession_;
  std::atomic<std::shared_ptr<ServedViewer>> viewer_;  // kept after the viewer disconnects

  std::atomic<bool> finishedBySystem_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> viewerSeen_{false};
  std::atomic<bool> platformFinished_{false};
  std::atomic<bool> hostSessionRunning_{false};
  mutable std::mutex errorMutex_;
  std::exception_ptr stopReason_;    // guarded by errorMutex_
  std::exception_ptr pendingError_;  // guarded by errorMutex_

  mutable std::mutex statusLock_;
  foundation::BroadcastStatus status_;                                  // guarded by statusLock_
  std::optional<platform::SteadyClockSource::TimePoint> lastTickPublish_;  // guarded by statusLock_

  mutable std::mutex frameLock_;
  // Guarded by frameLock_.
  std::shared_ptr<platform::SampleBuffer> heldSample_;
  bool heldSampleInUse_ = false;
  bool sendScheduled_ = false;
  bool heldSampleSent_ = false;  // the held sample has been encoded at least once
  bool framesClosed_ = false;    // the broadcast has finished: every frame is dropped
  bool streaming_ = false;
  int64_t videoSamples_ = 0;      // counted only with Services::FrameSent
  int64_t heldSampleNumber_ = 0;  // with Services::FrameSent: the held sample's number and receive time
  int64_t heldSampleReceivedNs_ = 0;
  std::unique_ptr<FrameEncoder> encoder_;  // made and dropped on the main thread
  std::optional<platform::SteadyClockSource::TimePoint> lastSendTime_;
  // Main thread only.
  std::optional<platform::SteadyClockSource::TimePoint> firstSendTime_;
  std::atomic<bool> formatSeen_{false};
  std::atomic<int64_t> droppedFrames_{0};

  std::mutex tickLock_;
  std::unique_ptr<platform::Timer> tickTimer_;  // guarded by tickLock_

  std::recursive_mutex idleLock_;
  std::unique_ptr<platform::Timer> idleTimer_;  // guarded by idleLock_
  uint64_t idleGeneration_ = 0;                 // guarded by idleLock_: names the armed timer

  foundation::ManualResetSignal startEvent_;
};

}  // namespace tarvex::extensions

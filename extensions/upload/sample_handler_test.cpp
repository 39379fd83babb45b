#include "extensions/upload/sample_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "extensions/upload/testing/broadcast_fakes.h"
#include "host/core/host_exception.h"
#include "platform/compression/testing/fake_compression_session.h"
#include "platform/pixelbuffer/media_status.h"
#include "platform/timers/testing/manual_timer_source.h"

namespace tarvex::extensions {
namespace {

using namespace std::chrono_literals;
using platform::SampleBuffer;
using platform::testing_support::ManualTimerSource;
using testing_support::FakeHostSession;
using testing_support::FakeViewer;
using testing_support::ManualMainDispatcher;
using testing_support::RecordingPlatform;
using testing_support::RecordingStore;
using testing_support::ScriptedCompression;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::shared_ptr<SampleBuffer> VideoSample(std::optional<int64_t> orientation = 1) {
  std::shared_ptr<platform::PixelBuffer> image;
  EXPECT_EQ(platform::PixelBuffer::Create(64, 48, platform::PixelFormat::kBiPlanar420FullRange, image), 0);
  auto sample = SampleBuffer::ForImage(image, platform::MediaTime{0, 1000});
  if (orientation) {
    sample->GetAttachments().Set(platform::kVideoOrientationKey, *orientation,
                                 platform::AttachmentMode::kShouldNotPropagate);
  }
  return sample;
}

std::shared_ptr<SampleBuffer> AudioSample() {
  return SampleBuffer::ForData(std::vector<uint8_t>(64, 0), nullptr, platform::MediaTime{0, 1000}, true);
}

std::shared_ptr<SampleBuffer> KeyFrameOutput() {
  return platform::testing_support::MakeCompressedSample({{0x65, 0x88}}, true, {0, 1000},
                                                         {{0x67, 0x64, 0x00, 0x1F}, {0x68, 0xEE}});
}

std::shared_ptr<SampleBuffer> FrameOutput() {
  return platform::testing_support::MakeCompressedSample({{0x41, 0x9A}}, false, {0, 1000},
                                                         {{0x67, 0x64, 0x00, 0x1F}, {0x68, 0xEE}});
}

// One broadcast over fakes: the test's thread is the main thread, the timers fire inside timers_.Advance
// and the host session's reports are played by the test through the handler's entry points.
class SampleHandlerTest : public ::testing::Test {
 protected:
  SampleHandlerTest() { handler_ = MakeHandler(); }

  std::shared_ptr<SampleHandler> MakeHandler() {
    SampleHandler::Services services;
    services.Main = &main_;
    services.Timers = &timers_;
    services.Platform = &platform_;
    services.PrepareEnvironment = [this] {
      ++environments_;
      return store_;
    };
    services.EnvironmentStopped = [this] { ++environmentStops_; };
    services.CreateHostSession = [this](SampleHandler& handler) -> std::shared_ptr<BroadcastHostSession> {
      if (failHostCreation_) throw std::runtime_error("no network");
      if (creationError_) std::rethrow_exception(creationError_);
      host_ = std::make_shared<FakeHostSession>();
      host_->selected = SelectedHostInfo{"Office", "10.1.2.3", 4899};
      host_->onStart = [this, &handler] {
        if (startThrows_) throw host::HostException("No host entry is stored.");
        for (int32_t state : startReports_) handler.OnHostStateChanged(nullptr, state);
      };
      return host_;
    };
    services.Compression = compression_.Factory();
    services.StartWaitLimit = startWaitLimit_;
    services.FrameSent = frameSent_;
    return std::make_shared<SampleHandler>(std::move(services));
  }

  void Start() { handler_->BroadcastStarted(); }
  void ConnectViewer() {
    handler_->OnViewerConnected(viewer_);
    handler_->OnViewerStreamStarted(*viewer_);
  }
  void Feed(std::shared_ptr<SampleBuffer> sample = VideoSample()) {
    handler_->ProcessSampleBuffer(std::move(sample), sample_type::kVideo);
  }
  std::vector<int32_t> ErrorCodes() const {
    std::vector<int32_t> codes;
    for (const auto& error : platform_.Errors()) codes.push_back(error.Code);
    return codes;
  }
  // Advances the clock in steps, running the main thread's queue after each.
  void Run(std::chrono::milliseconds total, std::chrono::milliseconds step = 10ms) {
    for (auto passed = 0ms; passed < total; passed += step) {
      timers_.Advance(step);
      main_.RunPending();
    }
  }

  ManualMainDispatcher main_;
  ManualTimerSource timers_;
  RecordingPlatform platform_;
  std::shared_ptr<RecordingStore> store_ = std::make_shared<RecordingStore>();
  ScriptedCompression compression_;
  std::shared_ptr<FakeHostSession> host_;
  std::shared_ptr<FakeViewer> viewer_ = std::make_shared<FakeViewer>();
  std::vector<int32_t> startReports_{1, 2};
  bool failHostCreation_ = false;
  bool startThrows_ = false;
  std::exception_ptr creationError_;
  std::chrono::milliseconds startWaitLimit_{30000};
  std::function<void(const SampleHandler::SentFrame&)> frameSent_;
  int environments_ = 0;
  int environmentStops_ = 0;
  std::shared_ptr<SampleHandler> handler_;
};

// ---- controller ----------------------------------------------------------------------------------------

TEST_F(SampleHandlerTest, HostStatesPublishTheirBroadcastStatesAndTheEntryInfo) {
  Start();
  EXPECT_EQ(host_->starts, 1);
  EXPECT_EQ(host_->startMode, SampleHandler::kHostMode);
  handler_->OnHostStateChanged(nullptr, 3);
  handler_->OnHostStateChanged(nullptr, 0);
  handler_->OnHostStateChanged(nullptr, 7);  // unknown: nothing
  handler_->OnHostStateChanged(nullptr, -1);
  EXPECT_THAT(store_->States(), ElementsAre(5, 6, 7, 10, 11));
  const auto last = store_->Published().back();
  EXPECT_EQ(last.Detail(), 1);
  EXPECT_EQ(last.FirstInfo(), "Office");
  EXPECT_EQ(last.SecondInfo(), "10.1.2.3");
  EXPECT_EQ(last.InfoNumber(), 4899);
  EXPECT_TRUE(platform_.Errors().empty());
}

TEST_F(SampleHandlerTest, RunningHostArmsTheWaitTimerUnlessAViewerStreamsAndStoppingStatesDisarmIt) {
  Start();  // state 2 with no viewer: the wait timer (5 minutes) beside the tick
  EXPECT_THAT(timers_.ActiveIntervals(), ElementsAre(200ms, 300000ms));
  handler_->OnHostStateChanged(nullptr, 3);
  EXPECT_THAT(timers_.ActiveIntervals(), ElementsAre(200ms));
  handler_->OnViewerConnected(viewer_);
  handler_->OnHostStateChanged(nullptr, 2);  // a viewer streams: no timer
  EXPECT_THAT(timers_.ActiveIntervals(), ElementsAre(200ms));
}

TEST_F(SampleHandlerTest, FailedHostPublishesTheErrorKeepsItAndTheNextTickEndsTheBroadcast) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string publishedMessage;
  };
  const Case cases[] = {
      {"with its error", std::make_exception_ptr(host::HostException("login refused")), "login refused"},
      // Without an error it still publishes a failure: the app drops an error state that has none.
      {"without an error", nullptr, "The host session failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<RecordingStore>();
    handler_ = MakeHandler();
    platform_.Clear();
    Start();
    handler_->OnHostStateChanged(c.error, 4);
    handler_->OnHostStateChanged(nullptr, 0);  // later states leave the error
    const auto published = store_->Published();
    EXPECT_THAT(store_->States(), ElementsAre(5, 6, 7, 1));
    ASSERT_TRUE(published.back().Error());
    EXPECT_EQ(published.back().ErrorMessage(), c.publishedMessage);
    EXPECT_TRUE(platform_.Errors().empty());
    // A still screen brings no frame: the tick reports the error on the main thread.
    timers_.Advance(200ms);
    EXPECT_TRUE(platform_.Errors().empty());
    main_.RunPending();
    ASSERT_EQ(ErrorCodes(), std::vector<int32_t>{-1});
    EXPECT_NE(platform_.Errors()[0].Description.find(c.publishedMessage), std::string::npos);
    EXPECT_EQ(platform_.Errors()[0].Domain, SampleHandler::kErrorDomain);
    handler_.reset();
  }
}

TEST_F(SampleHandlerTest, PendingErrorEndsTheBroadcastAtTheNextFrame) {
  Start();
  handler_->OnHostStateChanged(std::make_exception_ptr(host::HostException("gone")), 4);
  Feed();
  EXPECT_EQ(ErrorCodes(), std::vector<int32_t>{-1});
  Feed();  // cleared once reported
  EXPECT_EQ(ErrorCodes(), std::vector<int32_t>{-1});
}

TEST_F(SampleHandlerTest, ViewerConnectAndDisconnectPublishAndMoveTheTimers) {
  store_->idleMinutes = 2;
  Start();
  ConnectViewer();
  EXPECT_THAT(store_->States(), ElementsAre(5, 6, 7, 8));
  EXPECT_THAT(timers_.ActiveIntervals(), ElementsAre(200ms));  // the wait timer is gone
  EXPECT_TRUE(handler_->HasEncoder());
  handler_->OnViewerDisconnected(*viewer_);
  EXPECT_THAT(store_->States(), ElementsAre(5, 6, 7, 8, 9));
  EXPECT_FALSE(handler_->HasEncoder());
  // A viewer was seen: the idle timeout, not the wait timeout.
  EXPECT_THAT(timers_.ActiveIntervals(), ElementsAre(200ms, 120000ms));
}

TEST_F(SampleHandlerTest, NoIdleTimerWhenTheIdleTimeoutIsOff) {
  store_->idleMinutes = -1;
  Start();
  ConnectViewer();
  handler_->OnViewerDisconnected(*viewer_);
  EXPECT_THAT(timers_.ActiveIntervals(), ElementsAre(200ms));
  Run(10min, 1s);
  EXPECT_EQ(host_->disconnects, 0);
}

TEST_F(SampleHandlerTest, OnlyTheServedViewerIsActedOn) {
  Start();
  ConnectViewer();
  auto second = std::make_shared<FakeViewer>();
  handler_->OnViewerConnected(second);  // ignored
  handler_->OnViewerFault(*second);
  handler_->OnViewerDisconnected(*second);
  EXPECT_THAT(store_->States(), ElementsAre(5, 6, 7, 8));
  EXPECT_TRUE(second->Calls().empty());
  EXPECT_TRUE(handler_->HasEncoder());
  handler_->OnViewerRefused(*viewer_);
  EXPECT_THAT(viewer_->Calls(), ElementsAre("close"));
}

TEST_F(SampleHandlerTest, WaitTimeoutDisconnectsTheHostAndTheCloseEndsWithAnError) {
  store_->waitMinutes = 1;  // shortened
  Start();
  Run(59s, 1s);
  EXPECT_EQ(host_->disconnects, 0);
  Run(1s, 1s);
  EXPECT_EQ(host_->disconnects, 1);
  handler_->OnHostSessionClosed();
  EXPECT_EQ(ErrorCodes(), std::vector<int32_t>{-1});
  EXPECT_EQ(store_->States().back(), broadcast_state::kStopped);
}

TEST_F(SampleHandlerTest, UnusableWaitTimeoutArmsTheDefault) {
  for (int32_t stored : {0, -5, 35792}) {
    SCOPED_TRACE(stored);
    store_->waitMinutes = stored;
    handler_ = MakeHandler();
    Start();
    EXPECT_THAT(timers_.ActiveIntervals(), ElementsAre(200ms, 300000ms));
    handler_.reset();
  }
}

TEST_F(SampleHandlerTest, IdleTimerActsOnTheSettingThatArmedItWhateverTheWaitSettingSaysNow) {
  store_->idleMinutes = 1;
  Start();
  ConnectViewer();
  handler_->OnViewerDisconnected(*viewer_);
  store_->waitMinutes = -1;
  Run(60s, 1s);
  EXPECT_EQ(host_->disconnects, 1);
}

TEST_F(SampleHandlerTest, ATimeoutOvertakenByAViewerDoesNothing) {
  store_->waitMinutes = 1;
  Start();
  timers_.Advance(60s);  // fired: its step waits for the main thread
  handler_->OnViewerConnected(viewer_);
  main_.RunPending();
  EXPECT_EQ(host_->disconnects, 0);
}

TEST_F(SampleHandlerTest, FinishedBySystemAfterAFailedStartKeepsTheErrorStateAndCallsNoPlatform) {
  failHostCreation_ = true;
  Start();
  handler_->BroadcastFinished();
  // Without a host session the stop would publish 3; the start failure's error state is kept instead.
  EXPECT_EQ(store_->States(), (std::vector<int32_t>{broadcast_state::kStarting, broadcast_state::kError}));
  EXPECT_TRUE(platform_.Errors().empty());
  EXPECT_EQ(environmentStops_, 2);
  Feed();  // every later frame is dropped, and the start failure is not reported to the platform
  EXPECT_FALSE(handler_->HoldsSample());
  EXPECT_TRUE(platform_.Errors().empty());
  EXPECT_EQ(timers_.ActiveCount(), 0u);
}

TEST_F(SampleHandlerTest, HostSessionCloseEndsWithTheStopReasonThePendingErrorOrCleanly) {
  struct Case {
    const char* name;
    std::function<void(SampleHandler&)> before;
    int32_t code;
  };
  const Case cases[] = {
      {"stop reason", [](SampleHandler& h) { h.Stop(std::make_exception_ptr(host::HostException("r"))); }, -1},
      {"pending error", [](SampleHandler& h) { h.SetPendingError(std::make_exception_ptr(host::HostException("p"))); }, -1},
      {"neither", [](SampleHandler&) {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.Clear();
    handler_ = MakeHandler();
    Start();
    c.before(*handler_);
    EXPECT_TRUE(platform_.Errors().empty());
    handler_->OnHostSessionClosed();
    EXPECT_EQ(ErrorCodes(), std::vector<int32_t>{c.code});
    // The host session's Stopped follows its Closed: the broadcast has ended already.
    handler_->OnHostSessionStopped();
    EXPECT_EQ(ErrorCodes(), std::vector<int32_t>{c.code});
    handler_.reset();
  }
}

TEST_F(SampleHandlerTest, TheHostSessionIsKeptAfterItsClosedSoThatItsStoppedStillArrives) {
  // A host session reports only while it lives (the bridge unsubscribes when it goes), and the process
  // waits for its Stopped: the handler must not drop the last reference to it at Closed.
  Start();
  const std::weak_ptr<FakeHostSession> session = host_;
  host_.reset();
  handler_->OnHostSessionClosed();
  EXPECT_FALSE(handler_->HasHostSession());
  EXPECT_TRUE(handler_->HostSessionRunning());
  const auto live = session.lock();
  ASSERT_NE(live, nullptr);
  handler_->OnHostSessionStopped();
  EXPECT_FALSE(handler_->HostSessionRunning());
  EXPECT_EQ(ErrorCodes(), std::vector<int32_t>{0});
}

TEST_F(SampleHandlerTest, StoppedWhileStopWaitsForClosedEndsAtOnceWithAnError) {
  Start();
  handler_->Stop(nullptr);
  EXPECT_EQ(host_->disconnects, 1);
  EXPECT_TRUE(platform_.Errors().empty());
  handler_->OnHostSessionStopped();
  EXPECT_EQ(ErrorCodes(), std::vector<int32_t>{-1});
}

TEST_F(SampleHandlerTest, HostSessionEndingOnItsOwnStopsTheBroadcastWithAnError) {
  Start();
  handler_->OnHostSessionStopped();  // not stopping: Stop with the fixed reason, which disconnects
  EXPECT_EQ(host_->disconnects, 1);
  handler_->OnHostSessionClosed();
  EXPECT_EQ(ErrorCodes(), std::vector<int32_t>{-1});
}

TEST_F(SampleHandlerTest, TickRepublishesTheStatusAboutEverySixHundredMilliseconds) {
  Start();
  const size_t before = store_->Published().size();
  Run(1800ms);
  EXPECT_EQ(store_->Published().size() - before, 3u);  // at 200, 800 and 1400 ms
}

TEST_F(SampleHandlerTest, AFailingStatusWriteIsLoggedAndTheBroadcastGoesOn) {
  store_->failSaves = true;
  Start();
  Run(1s);
  store_->failSaves = false;
  Run(600ms);
  EXPECT_FALSE(store_->Published().empty());  // the tick tried again
  EXPECT_TRUE(platform_.Errors().empty());
}

TEST_F(SampleHandlerTest, HostSessionThatCannotStartEndsTheBroadcastAtTheNextFrame) {
  failHostCreation_ = true;
  Start();  // returns at once: the start failure sets the start signal
  EXPECT_TRUE(platform_.Errors().empty());
  Feed();
  ASSERT_EQ(ErrorCodes(), std::vector<int32_t>{-1});
  EXPECT_NE(platform_.Errors()[0].Description.find("no network"), std::string::npos);
}

// A start that fails publishes the error state at once, so the app does not show the start state until the
// status goes stale; the error stays whatever the host reports after it.
TEST_F(SampleHandlerTest, AFailedStartPublishesTheErrorStateAtOnce) {
  struct Case {
    const char* name;
    bool failCreation;
    std::exception_ptr creationError;
    std::vector<int32_t> startReports;
    std::vector<int32_t> states;
    std::string message;
    bool startThrows = false;  // the session is made, and its Start fails
    bool running = false;      // a Stopped is still to come
  };
  const Case cases[] = {
      {"creation fails", true, nullptr, {1, 2}, {5, 1}, "no network"},
      {"creation fails with a host error", false, std::make_exception_ptr(host::HostException("refused")), {1, 2},
       {5, 1}, "The host session could not start. refused"},
      // The session's Start fails before it runs: it never reports Stopped, so nothing waits for it.
      {"no host entry", false, nullptr, {}, {5, 1}, "The host session could not start. No host entry is stored.",
       true},
      {"no report in time", false, nullptr, {1}, {5, 6, 1}, "The host session did not start in time.", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<RecordingStore>();
    failHostCreation_ = c.failCreation;
    creationError_ = c.creationError;
    startReports_ = c.startReports;
    startWaitLimit_ = 50ms;
    handler_ = MakeHandler();
    platform_.Clear();
    startThrows_ = c.startThrows;
    Start();
    EXPECT_EQ(handler_->HostSessionRunning(), c.running);
    EXPECT_EQ(store_->States(), c.states);
    ASSERT_FALSE(store_->Published().empty());
    ASSERT_TRUE(store_->Published().back().Error());
    EXPECT_EQ(store_->Published().back().ErrorMessage(), c.message);
    handler_->OnHostStateChanged(nullptr, 0);  // a later report leaves the error
    EXPECT_EQ(store_->States().back(), 1);
    Feed();
    ASSERT_EQ(ErrorCodes(), std::vector<int32_t>{-1});
    EXPECT_NE(platform_.Errors()[0].Description.find(c.message), std::string::npos);
    handler_.reset();
  }
}

TEST_F(SampleHandlerTest, StartWaitIsBoundedAndEndsTheBroadcastWithAnError) {
  startReports_ = {1};  // starting, and never running
  startWaitLimit_ = 50ms;
  handler_ = MakeHandler();
  Start();
  EXPECT_EQ(ErrorCodes(), std::vector<int32_t>{-1});
  EXPECT_EQ(host_->disconnects, 1);
}

TEST_F(SampleHandlerTest, PauseAndResumeChangeNothing) {
  Start();
  ConnectViewer();
  Feed();
  main_.RunPending();
  const auto published = store_->Published().size();
  const auto encoded = compression_.EncodedTimes().size();
  handler_->BroadcastPaused();
  handler_->BroadcastResumed();
  EXPECT_EQ(store_->Published().size(), published);
  EXPECT_EQ(compression_.EncodedTimes().size(), encoded);
  EXPECT_TRUE(handler_->HoldsSample());
}

// ---- frame path ----------------------------------------------------------------------------------------

TEST_F(SampleHandlerTest, AudioSamplesAreReleasedWithoutTouchingTheFramePath) {
  Start();
  const auto live = SampleBuffer::LiveCount();
  handler_->ProcessSampleBuffer(AudioSample(), sample_type::kApplicationAudio);
  handler_->ProcessSampleBuffer(AudioSample(), sample_type::kMicrophoneAudio);
  EXPECT_EQ(SampleBuffer::LiveCount(), live);
  EXPECT_FALSE(handler_->HoldsSample());
}

TEST_F(SampleHandlerTest, FramesBeforeAViewerReplaceEachOtherAndNothingIsSent) {
  Start();
  const auto live = SampleBuffer::LiveCount();
  for (int i = 0; i < 3; ++i) Feed();
  EXPECT_EQ(SampleBuffer::LiveCount(), live + 1);  // only the newest is held
  Run(1s);
  EXPECT_TRUE(compression_.EncodedTimes().empty());
  // Once the viewer's stream starts, the held frame goes out.
  ConnectViewer();
  main_.RunPending();
  EXPECT_EQ(compression_.EncodedTimes().size(), 1u);
}

TEST_F(SampleHandlerTest, AFrameArrivingDuringAnEncodeIsDropped) {
  Start();
  ConnectViewer();
  const auto live = SampleBuffer::LiveCount();
  compression_.duringEncode = [this] {
    compression_.duringEncode = nullptr;
    Feed();
  };
  Feed();
  main_.RunPending();
  EXPECT_EQ(handler_->DroppedFrames(), 1);
  EXPECT_EQ(SampleBuffer::LiveCount(), live + 1);  // the held frame stays, the new one is gone
  EXPECT_EQ(compression_.EncodedTimes().size(), 1u);
}

TEST_F(SampleHandlerTest, TheNewestFrameArrivingWhileTheSessionEncodesIsHeldAndSentWhenItHasFinished) {
  // EncodeFrame has returned but the session finishes late. A source that delivers only changes sends one
  // change meanwhile and nothing after: that change must reach the viewer, not the older picture.
  std::vector<int64_t> numbers;
  frameSent_ = [&](const SampleHandler::SentFrame& frame) { numbers.push_back(frame.Number); };
  handler_ = MakeHandler();
  Start();
  ConnectViewer();
  compression_.holdFrames = true;
  Feed();  // 1
  main_.RunPending();
  ASSERT_EQ(compression_.EncodedTimes().size(), 1u);
  const auto live = SampleBuffer::LiveCount();
  auto second = VideoSample();
  const std::weak_ptr<SampleBuffer> secondLeft = second;
  Feed(std::move(second));  // 2: held
  Feed();                   // 3: the newest replaces it
  EXPECT_TRUE(secondLeft.expired());
  EXPECT_EQ(SampleBuffer::LiveCount(), live);  // 3 is held in place of 1, whose image the session keeps
  Run(1s);  // neither the held frame nor the tick's resend goes to an encoder that has not finished
  EXPECT_EQ(compression_.EncodedTimes().size(), 1u);
  compression_.Emit(KeyFrameOutput());  // 1 is done: 3 goes at once
  main_.RunPending();
  EXPECT_THAT(numbers, ElementsAre(1, 3));
  compression_.Emit(FrameOutput());
  main_.RunPending();
  EXPECT_EQ(handler_->DroppedFrames(), 1);  // 2, never sent
  EXPECT_THAT(viewer_->Calls(), ElementsAre("descriptor", "frame", "frame"));
}

TEST_F(SampleHandlerTest, AKeyFrameRequestDuringAnEncodeSendsTheHeldFrameOnTheNewSession) {
  Start();
  ConnectViewer();
  compression_.holdFrames = true;
  Feed();
  main_.RunPending();
  Feed();  // held: the first is still in the session
  main_.RunPending();
  ASSERT_EQ(compression_.EncodedTimes().size(), 1u);
  handler_->OnViewerStreamRestarted(*viewer_);  // the frame in the session goes with it, unsent
  main_.RunPending();
  EXPECT_EQ(compression_.EncodedTimes().size(), 2u);
  EXPECT_EQ(compression_.SessionsMade(), 2u);
  EXPECT_EQ(handler_->DroppedFrames(), 0);
}

TEST_F(SampleHandlerTest, PresentationTimesAreWholeMillisecondsSinceTheFirstSend) {
  Start();
  ConnectViewer();
  Feed();
  main_.RunPending();
  timers_.Advance(1234900us);
  Feed();
  main_.RunPending();
  EXPECT_THAT(compression_.EncodedTimes(), ElementsAre(0, 1234));
}

TEST_F(SampleHandlerTest, AStillScreenIsResentAboutFiveTimesASecond) {
  Start();
  ConnectViewer();
  Feed();
  main_.RunPending();
  const size_t first = compression_.EncodedTimes().size();
  Run(2s);
  const size_t resent = compression_.EncodedTimes().size() - first;
  EXPECT_GE(resent, 5u);
  EXPECT_LE(resent, 10u);
  const auto times = compression_.EncodedTimes();
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
}

int64_t MonotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

TEST_F(SampleHandlerTest, SentFramesAreReportedWithTheirNumberReceiveTimeAndPresentationTime) {
  std::vector<SampleHandler::SentFrame> sent;
  frameSent_ = [&](const SampleHandler::SentFrame& frame) { sent.push_back(frame); };
  handler_ = MakeHandler();
  Start();
  handler_->ProcessSampleBuffer(AudioSample(), sample_type::kApplicationAudio);  // not counted
  Feed();               // 1: replaced before the viewer's stream starts
  const int64_t before = MonotonicNow();
  Feed();  // 2
  const int64_t after = MonotonicNow();
  ConnectViewer();
  main_.RunPending();
  compression_.duringEncode = [this] {
    compression_.duringEncode = nullptr;
    Feed();  // 4: dropped during the encode of 3
  };
  timers_.Advance(1234900us);
  Feed();  // 3
  main_.RunPending();
  Run(400ms);  // a still screen: 3 goes again
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Number, 2);
  EXPECT_GE(sent[0].ReceivedNs, before);
  EXPECT_LE(sent[0].ReceivedNs, after);
  EXPECT_EQ(sent[1].Number, 3);
  EXPECT_GE(sent[1].ReceivedNs, after);
  EXPECT_EQ(sent[2].Number, 3);
  EXPECT_EQ(sent[2].ReceivedNs, sent[1].ReceivedNs);
  std::vector<int64_t> times;
  for (const auto& frame : sent) times.push_back(frame.PresentationTime.In(1000));
  EXPECT_EQ(times, compression_.EncodedTimes());
  EXPECT_EQ(times[0], 0);
  EXPECT_EQ(times[1], 1234);
  EXPECT_GT(times[2], 1234);
  EXPECT_EQ(handler_->DroppedFrames(), 1);
}

TEST_F(SampleHandlerTest, EncoderFailureEndsTheBroadcastInsteadOfStoppingTheSendsInSilence) {
  struct Case {
    int32_t status;
    std::vector<int32_t> codes;
  };
  const Case cases[] = {
      {platform::media_status::kEncoderFailed, {-1}},
      {platform::media_status::kInvalidSession, {}},  // the encoder opens a new session for the next frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    platform_.Clear();
    handler_ = MakeHandler();
    Start();
    ConnectViewer();
    compression_.statuses = {c.status};
    Feed();
    main_.RunPending();
    // The frame path goes on: the next frame is held and sent, not dropped.
    Feed();
    main_.RunPending();
    EXPECT_EQ(handler_->DroppedFrames(), 0);
    EXPECT_EQ(ErrorCodes(), c.codes);
    handler_.reset();
  }
}

TEST_F(SampleHandlerTest, NoEncodeWhileTheViewerHasMoreThanTwoFramesUndelivered) {
  Start();
  ConnectViewer();
  viewer_->undelivered = 3;
  Feed();
  Run(1s);
  EXPECT_TRUE(compression_.EncodedTimes().empty());
  viewer_->undelivered = 2;
  Run(200ms);  // the tick sends the held frame once the link has caught up
  EXPECT_EQ(compression_.EncodedTimes().size(), 1u);
}

TEST_F(SampleHandlerTest, EncoderOutputReachesTheViewerAndAResetStartsItsStreamOver) {
  Start();
  ConnectViewer();
  Feed();
  main_.RunPending();
  compression_.Emit(KeyFrameOutput());
  compression_.Emit(FrameOutput());
  EXPECT_THAT(viewer_->Calls(), ElementsAre("descriptor", "frame", "frame"));
  handler_->OnViewerStreamRestarted(*viewer_);
  Feed();
  main_.RunPending();
  compression_.Emit(KeyFrameOutput());
  EXPECT_THAT(viewer_->Calls(), ElementsAre("descriptor", "frame", "frame", "reset", "descriptor", "frame"));
  // A new encoder's first parameter sets go straight to the viewer.
  handler_->OnViewerStreamStarted(*viewer_);
  Feed();
  main_.RunPending();
  compression_.Emit(KeyFrameOutput());
  const auto calls = viewer_->Calls();
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()), ElementsAre("descriptor", "frame"));
}

TEST_F(SampleHandlerTest, StreamRestartWithoutEncoderOrViewerDoesNothing) {
  Start();
  handler_->OnViewerStreamRestarted(*viewer_);  // not served
  handler_->OnViewerConnected(viewer_);
  handler_->OnViewerStreamRestarted(*viewer_);  // no encoder yet
  EXPECT_EQ(compression_.SessionsMade(), 0u);
  EXPECT_FALSE(handler_->HasEncoder());
}

TEST_F(SampleHandlerTest, ThreeBroadcastsLeaveNoBufferBehind) {
  const auto live = SampleBuffer::LiveCount();
  for (int broadcast = 0; broadcast < 3; ++broadcast) {
    handler_ = MakeHandler();
    Start();
    ConnectViewer();
    Feed();
    main_.RunPending();
    compression_.Emit(KeyFrameOutput());
    Feed();
    handler_->BroadcastFinished();
    handler_->OnHostSessionClosed();
    main_.RunPending();
    handler_.reset();
  }
  EXPECT_EQ(environments_, 3);
  EXPECT_EQ(SampleBuffer::LiveCount(), live);
  EXPECT_EQ(timers_.ActiveCount(), 0u);
}

}  // namespace
}  // namespace tarvex::extensions

/*
 * Runs whole broadcasts through ExtensionProcess with a synthetic picture source, a recording
 * store and scripted host sessions, then starts the upload program itself as a child process. The
 * fixture builds the hooks. Run blocks the test's thread, so where a test has to act during the
 * broadcast, a second thread plays the platform: it polls for progress and then asks for pause,
 * resume or finish. Results are read from the viewer fake, the store's states, captured stdout and
 * the exit status. Threaded host sessions report into the process, so they are joined before the
 * process object goes away.
 */
#include "extensions/upload/extension_process.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "extensions/upload/testing/broadcast_fakes.h"
#include "foundation/logging/log.h"
#include "foundation/logging/testing/recording_log_sink.h"
#include "foundation/testing/peer_process.h"
#include "foundation/testing/scoped_environment_variable.h"
#include "host/core/host_exception.h"
#include "platform/compression/testing/fake_compression_session.h"
#include "platform/compression/x264_compression_session.h"
#include "platform/framesource/synthetic_pattern.h"

namespace tarvex::extensions {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeViewer;
using testing_support::RecordingStore;

// Linux lists one entry per thread of the process under /proc/self/task; the names that begin with
// a dot are the directory's own links and are not counted. The result is 0 if the directory cannot
// be opened.
int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// A host session that runs on a thread of its own, as the real one does: it reports running when
// started, and on Disconnect reports Closed and then Stopped.
class ThreadedHostSession final : public BroadcastHostSession {
 public:
  explicit ThreadedHostSession(SampleHandler& handler, std::shared_ptr<FakeViewer> viewer = nullptr)
      : handler_(handler), viewer_(std::move(viewer)) {}
  // Destroying a std::thread that is still joinable terminates the program, so the worker is
  // waited for here even if the test did not call Join.
  ~ThreadedHostSession() override { Join(); }
  // May be called repeatedly: joinable is false after the first join, and also when Disconnect
  // never started a worker.
  void Join() {
    if (worker_.joinable()) worker_.join();
  }
  // Reports on the caller's thread, before Start returns; the worker thread comes into play at
  // Disconnect. The size arguments are ignored.
  void Start(int32_t, int32_t) override {
    handler_.OnHostStateChanged(nullptr, 1);
    handler_.OnHostStateChanged(nullptr, 2);
    // Without a viewer the host runs but nobody watches, which is enough for tests that look at
    // the end of the broadcast alone.
    if (viewer_) {
      handler_.OnViewerConnected(viewer_);
      handler_.OnViewerStreamStarted(*viewer_);
    }
  }
  void Disconnect() override {
    // The exchange lets just the first call through. A second one would assign over a worker that
    // may still be joinable, and that terminates the program.
    if (disconnected_.exchange(true)) return;
    worker_ = std::thread([this] {
      if (viewer_) handler_.OnViewerDisconnected(*viewer_);
      handler_.OnHostStateChanged(nullptr, 3);
      handler_.OnHostStateChanged(nullptr, 0);
      handler_.OnHostSessionClosed();
      // The teardown between the two (it saves the settings) takes a while.
      std::this_thread::sleep_for(teardown);
      // Set before the Stopped report, so a process that returns from Run because of that report
      // finds it true already.
      teardownDone = true;
      handler_.OnHostSessionStopped();
    });
  }
  std::optional<SelectedHostInfo> SelectedHost() const override { return SelectedHostInfo{"Desk", "127.0.0.1", 1}; }

  std::chrono::milliseconds teardown{0};
  // Atomic because the worker writes it while the test's thread may read it without having joined.
  std::atomic<bool> teardownDone{false};

 private:
  // Not owned: the handler has to outlive the worker, which is why tests join the sessions while
  // the process still exists.
  SampleHandler& handler_;
  std::shared_ptr<FakeViewer> viewer_;
  std::atomic<bool> disconnected_{false};
  std::thread worker_;
};

class ExtensionProcessTest : public ::testing::Test {
 protected:
  // The lambdas capture the fixture and read viewer_ and teardown_ when the session is created, so
  // a test sets both before it builds the process. With false the session factory throws, which
  // gives a broadcast that fails at its start.
  ExtensionProcess::Hooks Hooks(bool withHostSession) {
    ExtensionProcess::Hooks hooks;
    hooks.PrepareEnvironment = [this] { return store_; };
    hooks.EnvironmentStopped = [] {};
    if (withHostSession) {
      hooks.CreateHostSession = [this](SampleHandler& handler) {
        auto session = std::make_shared<ThreadedHostSession>(handler, viewer_);
        session->teardown = teardown_;
        // The fixture keeps a share of the session so that the test can inspect and join it after
        // Run has returned.
        sessions_.push_back(session);
        return session;
      };
    } else {
      hooks.CreateHostSession = [](SampleHandler&) -> std::shared_ptr<BroadcastHostSession> {
        throw std::runtime_error("no host here");
      };
    }
    // The fake encoder is the default; tests that need real H.264 output replace this hook before
    // they move the hooks into the process.
    hooks.Compression = compression_.Factory();
    return hooks;
  }
  // At 100 frames per second a frame is due each 10 ms, so waiting for five or ten frames takes a
  // fraction of a second.
  ExtensionOptions Options() {
    ExtensionOptions options;
    options.FramesPerSecond = 100;
    options.AudioEvery = 2;
    return options;
  }
  // The sessions report on their own threads: those end before the process that they report to.
  void JoinSessions() {
    for (auto& session : sessions_) session->Join();
  }
  static std::unique_ptr<platform::FrameGenerator> Pattern() {
    return std::make_unique<platform::SyntheticPattern>(64, 48);
  }

  // Shared with the process through PrepareEnvironment, so the recorded states can still be read
  // after the broadcast has ended.
  std::shared_ptr<RecordingStore> store_ = std::make_shared<RecordingStore>();
  platform::testing_support::FakeCompressionSessionFactory compression_;
  std::vector<std::shared_ptr<ThreadedHostSession>> sessions_;
  std::shared_ptr<FakeViewer> viewer_;
  std::chrono::milliseconds teardown_{0};
};

// The whole path with x264 in place of the fake: the viewer gets the descriptor first, then frames
// whose times start at 0 and rise strictly.
TEST_F(ExtensionProcessTest, FramesReachTheViewerAsH264FromTheRealEncoderOnTheMainThread) {
  viewer_ = std::make_shared<FakeViewer>();
  auto hooks = Hooks(true);
  hooks.Compression = &platform::X264CompressionSession::Create;
  ExtensionProcess process(Options(), Pattern(), std::move(hooks));
  std::thread platform([&] {
    // If frames never arrive, the loop gives up after 20 s and still requests the finish, so Run
    // can return and the count check below fails instead of the test hanging.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (viewer_->FrameTimestamps().size() < 10 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    process.RequestFinish();
  });
  EXPECT_EQ(process.Run(), 0);
  platform.join();
  JoinSessions();
  const auto calls = viewer_->Calls();
  // Calling front on an empty vector is undefined, so the test stops here if the viewer was never
  // called.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "descriptor");  // the parameter sets come before any frame
  const auto times = viewer_->FrameTimestamps();
  ASSERT_GE(times.size(), 10u);
  EXPECT_EQ(times.front(), 0u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << i;
  EXPECT_EQ(store_->States().back(), broadcast_state::kStopped);
}

// The host session takes 300 ms between Closed and Stopped; Run may return only after the second
// report.
TEST_F(ExtensionProcessTest, FinishRequestEndsCleanlyOnceTheHostSessionHasStopped) {
  teardown_ = 300ms;
  ExtensionProcess process(Options(), Pattern(), Hooks(true));
  std::thread platform([&] {
    while (process.FramesDelivered() < 5) std::this_thread::sleep_for(1ms);
    // Pause, resume and finish follow each other with no delay between them, and the run still has
    // to end with status 0.
    process.RequestPause();
    process.RequestResume();
    process.RequestFinish();
  });
  EXPECT_EQ(process.Run(), 0);
  // Checked before JoinSessions: joining waits for the teardown itself and would make the next
  // check pass however early Run returned.
  ASSERT_EQ(sessions_.size(), 1u);
  EXPECT_TRUE(sessions_[0]->teardownDone.load());  // the process waited for the teardown
  platform.join();
  JoinSessions();
  EXPECT_FALSE(process.FinishError());  // the system finished it: no platform error
  EXPECT_EQ(store_->States().back(), broadcast_state::kStopped);
}

// The throwing session factory ends the broadcast from inside, so Run returns 1 with no second
// thread to request a finish. A later end must then leave the stored error as it is.
TEST_F(ExtensionProcessTest, ABroadcastThatEndsWithAnErrorGivesStatusOneAndKeepsTheFirstEnd) {
  ExtensionProcess process(Options(), Pattern(), Hooks(false));
  EXPECT_EQ(process.Run(), 1);
  const auto error = process.FinishError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code, -1);
  EXPECT_EQ(error->Domain, SampleHandler::kErrorDomain);
  // The log level is global to the process, so it is saved here and put back after the one call
  // under test.
  const int32_t level = foundation::Log::Level();
  auto sink = std::make_shared<foundation::RecordingLogSink>();
  foundation::Log::SetSink(sink);
  foundation::Log::SetLevel(3);
  // This error differs from the first in domain, code and text, so an overwrite would show as code
  // 0 instead of -1.
  process.FinishBroadcastWithError(PlatformError{"other", 0, "later"});
  foundation::Log::SetLevel(level);
  EXPECT_EQ(process.FinishError()->Code, -1);
  // The process's tag and the message stay apart in the line.
  ASSERT_FALSE(sink->Texts().empty());
  // The line is made of the tag, the fixed message, and then the code 0 and the description
  // "later" of the refused error.
  EXPECT_EQ(sink->Texts().back(), "ExtensionProcess: A later end of the broadcast is not taken: 0 later");
}

// A host session whose Start fails reports nothing after it, as the real one without a host entry.
class FailingStartSession final : public BroadcastHostSession {
 public:
  // The text of this exception has to come out again in the description of the process's finish
  // error.
  void Start(int32_t, int32_t) override { throw host::HostException("No host entry is stored."); }
  // Does nothing, so no Stopped report ever follows; a process that waited for one would use up
  // its whole end wait.
  void Disconnect() override {}
  std::optional<SelectedHostInfo> SelectedHost() const override { return std::nullopt; }
};

// The end wait is set to 60 s and the run must take less than 30 s, so the test passes only if the
// failed start skips that wait.
TEST_F(ExtensionProcessTest, AHostSessionThatFailsToStartEndsTheProcessWithoutTheEndWait) {
  auto hooks = Hooks(true);
  hooks.CreateHostSession = [](SampleHandler&) { return std::make_shared<FailingStartSession>(); };
  hooks.EndWait = 60s;
  ExtensionProcess process(Options(), Pattern(), std::move(hooks));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(process.Run(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_TRUE(process.FinishError());
  EXPECT_NE(process.FinishError()->Description.find("No host entry is stored."), std::string::npos);
}

// The source's line is said only while the broadcast has not ended: a start that ends the broadcast (here the
// start wait runs out) starts no source.
TEST_F(ExtensionProcessTest, TheSharingLineNeverFollowsTheEnd) {
  auto hooks = Hooks(true);
  hooks.CreateHostSession = [](SampleHandler&) {
    auto silent = std::make_shared<testing_support::FakeHostSession>();  // never reports
    return silent;
  };
  // A session that reports nothing gives no Stopped either, so the end wait is kept short to keep
  // the test short.
  hooks.EndWait = 200ms;
  auto options = Options();
  // No report of a running host arrives within this second, and that is what ends the broadcast
  // with status 1.
  options.StartWaitSeconds = 1;
  ExtensionProcess process(options, Pattern(), std::move(hooks));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(process.Run(), 1);
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("ended: "), std::string::npos) << said;
  EXPECT_EQ(said.find("sharing:"), std::string::npos) << said;
  // No frame was handed over, which shows that the source did not start, beyond its line being
  // absent.
  EXPECT_EQ(process.FramesDelivered(), 0);
}

// A paused broadcast takes no frames from its source, as the platform's delivers no samples; resumed, the
// frames come again, and the status stays what it was.
TEST_F(ExtensionProcessTest, PauseStopsTheSourceAndResumeStartsItAgain) {
  viewer_ = std::make_shared<FakeViewer>();
  ExtensionProcess process(Options(), Pattern(), Hooks(true));
  // Plain variables are enough: the platform thread writes them, and the test reads them only
  // after joining that thread.
  int64_t atPause = 0;
  int64_t afterPause = 0;
  int32_t stateAtPause = 0;
  int32_t stateAfterPause = 0;
  std::thread platform([&] {
    while (process.FramesDelivered() < 5) std::this_thread::sleep_for(1ms);
    ::testing::internal::CaptureStdout();
    process.RequestPause();
    // Counts on the pause being in effect when RequestPause returns: a frame delivered after this
    // read would make afterPause larger and fail the test.
    atPause = process.FramesDelivered();
    stateAtPause = store_->States().back();
    std::this_thread::sleep_for(300ms);  // thirty frame periods of the source
    afterPause = process.FramesDelivered();
    stateAfterPause = store_->States().back();
    // The loop below waits for five frames beyond the paused count, for example 12 after a pause
    // at 7, so the finish is requested only once the resumed source really delivers.
    process.RequestResume();
    while (process.FramesDelivered() < afterPause + 5) std::this_thread::sleep_for(1ms);
    process.RequestFinish();
  });
  EXPECT_EQ(process.Run(), 0);
  platform.join();
  // The capture was started on the platform thread, so it is collected after the join.
  const std::string said = ::testing::internal::GetCapturedStdout();
  JoinSessions();
  EXPECT_EQ(afterPause, atPause);
  EXPECT_EQ(stateAtPause, broadcast_state::kViewerConnected);
  EXPECT_EQ(stateAfterPause, stateAtPause);
  EXPECT_NE(said.find("paused: "), std::string::npos) << said;
  EXPECT_NE(said.find("resumed: "), std::string::npos) << said;
}

// Running three rounds lets anything left behind by each broadcast add up, and the counts at the
// end must equal those taken before the first.
TEST_F(ExtensionProcessTest, ThreeBroadcastsInOneProcessLeaveNoBufferOrThreadBehind) {
  const int threads = ThreadCount();
  const auto buffers = platform::SampleBuffer::LiveCount();
  for (int broadcast = 0; broadcast < 3; ++broadcast) {
    SCOPED_TRACE(broadcast);
    // Drops the earlier round's sessions, which were already joined, before a new process and
    // viewer are made.
    sessions_.clear();
    // A served viewer and the real encoder, whose threads must go with the broadcast too.
    viewer_ = std::make_shared<FakeViewer>();
    auto hooks = Hooks(true);
    hooks.Compression = &platform::X264CompressionSession::Create;
    ExtensionProcess process(Options(), Pattern(), std::move(hooks));
    std::thread platform([&] {
      while (viewer_->FrameTimestamps().size() < 3) std::this_thread::sleep_for(1ms);
      process.RequestFinish();
    });
    EXPECT_EQ(process.Run(), 0);
    platform.join();
    JoinSessions();
  }
  // The fixture's own references go first; otherwise what they keep alive would be counted as left
  // behind by the broadcasts.
  sessions_.clear();
  viewer_.reset();
  EXPECT_EQ(platform::SampleBuffer::LiveCount(), buffers);
  EXPECT_EQ(ThreadCount(), threads);
}

TEST_F(ExtensionProcessTest, EachFrameTheEncoderTakesIsReportedAndItsPayloadCarriesTheReportedTime) {
  viewer_ = std::make_shared<FakeViewer>();
  auto hooks = Hooks(true);
  hooks.Compression = &platform::X264CompressionSession::Create;
  // The hook's lambda refers to the mutex and the vector, so both are declared before the process
  // and are destroyed after it.
  std::mutex mutex;
  std::vector<SampleHandler::SentFrame> sent;
  hooks.FrameSent = [&](const SampleHandler::SentFrame& frame) {
    std::lock_guard lock(mutex);
    sent.push_back(frame);
  };
  ExtensionProcess process(Options(), Pattern(), std::move(hooks));
  std::thread platform([&] {
    while (viewer_->FrameTimestamps().size() < 5) std::this_thread::sleep_for(1ms);
    process.RequestFinish();
  });
  EXPECT_EQ(process.Run(), 0);
  platform.join();
  JoinSessions();
  const auto payloads = viewer_->FrameTimestamps();
  std::lock_guard lock(mutex);
  // More frames may be reported than reach the viewer, because the finish can come while a frame
  // is taken but not yet delivered.
  ASSERT_GE(sent.size(), payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    // Payloads are matched to reports by position, and the reported time is converted to
    // microseconds, the unit of the payload's timestamp.
    EXPECT_EQ(payloads[i], static_cast<uint64_t>(sent[i].PresentationTime.In(1000000)));
    EXPECT_GT(sent[i].ReceivedNs, 0);
    // Numbers must rise, but gaps are accepted.
    if (i > 0) EXPECT_GT(sent[i].Number, sent[i - 1].Number);
  }
}

// Exit statuses of the program: 0 for help, 2 for arguments it does not accept, 1 for a start or
// broadcast that fails.
TEST(ExtensionProgramTest, HelpBadArgumentsAndAFailedStart) {
  // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char folder[] = "/tmp/tarvex_upload_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // Both variables point into the fresh folder, and the child processes inherit them, so the
  // stored settings of whoever runs the test play no part.
  foundation::ScopedEnvironmentVariable group("TARVEX_APP_GROUP_HOME", folder);
  foundation::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", folder);

  std::string output;
  foundation::PeerProcess help({TARVEX_UPLOAD_EXTENSION, "--help"}, {"/dev/null", true});
  EXPECT_EQ(help.Finish(&output), 0);
  EXPECT_NE(output.find("Usage:"), std::string::npos);

  foundation::PeerProcess bad({TARVEX_UPLOAD_EXTENSION, "--synthetic", "7x7"}, {"/dev/null", true});
  EXPECT_EQ(bad.Finish(), 2);

  // The folder "no" does not exist, so the times file cannot be created.
  foundation::PeerProcess noTimes({TARVEX_UPLOAD_EXTENSION, "--frame-times", std::string(folder) + "/no/times.txt"},
                                  {"/dev/null", true});
  EXPECT_EQ(noTimes.Finish(), 1);

  foundation::PeerProcess missing({TARVEX_UPLOAD_EXTENSION, "--y4m", std::string(folder) + "/none.y4m"},
                                  {"/dev/null", true});
  EXPECT_EQ(missing.Finish(), 1);

  // The fresh app group holds no host entry, so the host session cannot start: the broadcast ends with the
  // start failure, status 1, at once (not after the 10 s wait for a Stopped that a failed start never
  // reports), saying why; the source's line never follows the end.
  const std::string times = std::string(folder) + "/times.txt";
  foundation::PeerProcess run({TARVEX_UPLOAD_EXTENSION, "--synthetic", "64x48", "--fps", "20", "--frame-times", times},
                              {"/dev/null", true});
  const auto ended = run.WaitFor("ended: ", 20s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_NE(ended->find("No host entry is stored."), std::string::npos) << *ended;
  // The clock starts at the "ended" line. The exit must follow within 5 s, which is below the 10 s
  // end wait, so a process that sat through that wait would fail here.
  const auto endedAt = std::chrono::steady_clock::now();
  std::string rest;
  EXPECT_EQ(run.Finish(&rest), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - endedAt, 5s);
  EXPECT_EQ(rest.find("sharing:"), std::string::npos) << rest;
  // The times file exists even though the broadcast ended before its source started.
  EXPECT_EQ(access(times.c_str(), F_OK), 0);
  foundation::RunCommand({"rm", "-rf", folder});
}

}  // namespace
}  // namespace tarvex::extensions

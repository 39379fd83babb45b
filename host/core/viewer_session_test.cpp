/*
 * Drives a viewer session through a recording session manager and checks the calls, writes, notes
 * and log lines that result. The fixture's event handlers append to one list of notes, which the
 * worker's tests wait on before comparing, because the worker and the receive loop run on pool
 * threads. Some table tests call TearDown and SetUp themselves to give each case a fresh viewer.
 * The receive tests have no event to wait for, so they wait for the loop's task and count log
 * lines.
 */
#include "host/core/viewer_session.h"

#include <asio/post.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/common/completion_source.h"
#include "foundation/common/task_pool.h"
#include "foundation/logging/log.h"
#include "foundation/logging/testing/log_test_fixture.h"
#include "foundation/platform/ios_platform_info.h"
#include "host/core/host_log.h"
#include "host/core/shared_store.h"
#include "host/recordstream/composite_record.h"
#include "host/recordstream/payload_record.h"
#include "host/recordstream/record_stream.h"
#include "host/recordstream/text_record.h"
#include "netclient/testing/recording_viewer_session_manager.h"

namespace tarvex::host {
namespace {

using netclient::RecordingViewerSessionManager;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const foundation::Guid kContext = foundation::Guid::Parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// A record whose serialized form is 28 bytes longer than its payload: size 10 is written as 38
// bytes, size 1 as 29.
std::shared_ptr<const PayloadRecord> Payload(size_t size, uint8_t fill) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(size, fill);
  return std::make_shared<PayloadRecord>(uint16_t{1}, uint16_t{0}, uint64_t{90000}, uint64_t{0}, bytes);
}

// Keeps a viewer over a recording session, plus two lists filled by callbacks; both lists are
// locked because callbacks can come from the worker as well as the test thread.
class ViewerSessionTest : public foundation::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    foundation::IosPlatformInfo::Install();
    // Several tests count log lines, among them those for skipped commands and parsed records, so
    // logging is opened up before the viewer exists.
    foundation::Log::SetLevel(4);
    foundation::Log::SetCategoryMask(-1);
    session_ = std::make_shared<RecordingViewerSessionManager>();
    viewer_ = ViewerSession::Create(
        session_,
        [this](const std::shared_ptr<ViewerSession>& viewer) {
          std::lock_guard lock(mutex_);
          attached_.push_back(viewer.get());
        },
        [] { return kContext; });
    viewer_->StreamStarted.Subscribe([this](ViewerSession&) { Note("started"); });
    viewer_->StreamRestarted.Subscribe([this](ViewerSession&) { Note("restarted"); });
    viewer_->StreamReset.Subscribe([this](ViewerSession&) { Note("reset"); });
    viewer_->Refused.Subscribe([this](ViewerSession&) { Note("refused"); });
    session_->Stream().OnWrite = [this](std::span<const uint8_t> bytes) {
      Note("write " + std::to_string(bytes.size()));
    };
  }

  void TearDown() override {
    // Closing completes the queue, which lets a worker waiting on it end. Both tasks are waited
    // for before the fixture goes, as their callbacks use its members.
    viewer_->Close();
    if (auto task = viewer_->CommandTask()) {
      EXPECT_TRUE(task->Wait(std::chrono::seconds(5)));
    }
    if (auto task = viewer_->ReceiveTask()) {
      EXPECT_TRUE(task->Wait(std::chrono::seconds(5)));
    }
    LogFixture::TearDown();
  }

  void Note(std::string text) {
    std::lock_guard lock(mutex_);
    notes_.push_back(std::move(text));
  }
  // Returned as a copy, so the caller compares without the lock while the worker may still add
  // notes.
  std::vector<std::string> Notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }
  bool WaitForNotes(size_t count) {
    return session_->WaitUntil([&] { return Notes().size() >= count; });
  }
  bool WaitForWorkerEnd() {
    // A worker that was never started has no task, which gives false rather than a wait.
    auto task = viewer_->CommandTask();
    return task && task->Wait(std::chrono::seconds(5));
  }

  // Activation, then the viewer announces version 3: the worker starts with its Begin set-up.
  void Serve() {
    // Activation has to come before the version, as the header asks of the owner; the wait for the
    // first note means the worker has finished its set-up when a test goes on.
    viewer_->Activate();
    session_->AnnounceVersion(3);
    ASSERT_TRUE(WaitForNotes(1));
    ASSERT_EQ(Notes().front(), "started");
  }

  // The session calls of one stream set-up, in order. Host information carries the environment
  // version as four parts, with 0 for an absent build or revision.
  static std::vector<std::string> SetupCalls() {
    const auto version = SharedStore::EnvironmentVersion();
    return {"SetVersion 3",
            "OpenStream",
            "SendHostInfo 1 " + std::to_string(foundation::IosPlatformInfo::kPlatformCode) + " " +
                std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                std::to_string(version.build.value_or(0)) + "." + std::to_string(version.revision.value_or(0)),
            "SetChannel " + RecordingViewerSessionManager::Hex(ViewerSession::StreamChannelId),
            "SetContext " + RecordingViewerSessionManager::Hex(kContext.ToMemoryLayout())};
  }

  std::vector<std::string> TextsContaining(std::string_view part) {
    std::vector<std::string> found;
    for (const auto& text : sink_->Texts()) {
      if (text.find(part) != std::string::npos) found.push_back(text);
    }
    return found;
  }

  std::shared_ptr<RecordingViewerSessionManager> session_;
  std::shared_ptr<ViewerSession> viewer_;
  std::mutex mutex_;
  std::vector<ViewerSession*> attached_;  // guarded by mutex_, as is notes_
  std::vector<std::string> notes_;
};

// ---- Start, activation, close ----

TEST_F(ViewerSessionTest, BeginRunsTheSetUpInOrderBeforeAnyPostedCommand) {
  viewer_->Activate();
  // Posted before the worker exists: waits in the queue.
  viewer_->SendFrame(Payload(10, 1));
  EXPECT_EQ(viewer_->UndeliveredFrames(), 1u);
  session_->AnnounceVersion(3);
  ASSERT_TRUE(WaitForNotes(2));

  std::vector<std::string> expected = {"Activate"};
  for (auto& call : SetupCalls()) expected.push_back(call);
  EXPECT_EQ(session_->Calls(), expected);
  // The 10-byte frame posted first still follows the set-up, and leaves as 10 + 28 = 38 bytes.
  EXPECT_THAT(Notes(), ElementsAre("started", "write 38"));
  // The write's note is taken during the write, so the count may fall slightly later and has to be
  // waited for.
  EXPECT_TRUE(session_->WaitUntil([&] { return viewer_->UndeliveredFrames() == 0; }));
  EXPECT_EQ(viewer_->State(), ViewerState::kRunning);
  EXPECT_EQ(viewer_->Version(), 3);
}

// The real session manager raises its events on pool threads: a start and a receive start made there must not
// run into the lock they are started under.
TEST_F(ViewerSessionTest, AStartOnAPoolThreadRunsTheWorkerAndTheReceiveLoop) {
  viewer_->Activate();
  asio::post(foundation::TaskPool::Executor(), [this] {
    session_->AnnounceVersion(3);
    viewer_->StartReceiving();
  });
  ASSERT_TRUE(WaitForNotes(1));
  EXPECT_EQ(Notes().front(), "started");
  // The worker's note can arrive before the posted function gets to StartReceiving, so the task is
  // waited for too.
  EXPECT_TRUE(session_->WaitUntil([&] { return viewer_->ReceiveTask().has_value(); }));
}

TEST_F(ViewerSessionTest, RestartAndResetPrepareTheStreamThenRepeatTheSetUp) {
  struct Case {
    const char* name;
    std::function<void(ViewerSession&, RecordingViewerSessionManager&)> trigger;
    const char* event;
  };
  const Case cases[] = {
      {"second start", [](ViewerSession&, RecordingViewerSessionManager& s) { s.AnnounceVersion(4); }, "restarted"},
      {"reset", [](ViewerSession& v, RecordingViewerSessionManager&) { v.ResetStream(); }, "reset"},
  };
  Serve();
  // Serve leaves one note and each case adds one: the waits are for 2 and 3 notes, the expected
  // flushes 1 and 2.
  size_t notes = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->ClearCalls();
    c.trigger(*viewer_, *session_);
    ASSERT_TRUE(WaitForNotes(++notes));
    std::vector<std::string> expected = {"PrepareStream1", "PrepareStream2"};
    for (auto& call : SetupCalls()) expected.push_back(call);
    EXPECT_EQ(session_->Calls(), expected);
    EXPECT_EQ(Notes().back(), c.event);
    // What went out on the old stream was flushed before the stream ended.
    EXPECT_EQ(session_->Stream().Flushes(), notes - 1);
  }
  // A later start keeps version 3, whatever the viewer announced.
  EXPECT_EQ(viewer_->Version(), 3);
}

TEST_F(ViewerSessionTest, VersionsBelowThreeAreRefusedWithoutAWorker) {
  struct Case {
    const char* name;
    std::optional<netclient::ViewerSessionManager::Information> info;
  };
  const Case cases[] = {{"no information", std::nullopt}, {"version 2", {{2, 0, "viewer"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<RecordingViewerSessionManager>();
    // A null owner is allowed: Activate still reaches the session and merely leaves out the join.
    auto viewer = ViewerSession::Create(session, nullptr, [] { return kContext; });
    int refused = 0;
    viewer->Refused.Subscribe([&](ViewerSession&) { ++refused; });
    viewer->Activate();
    // Setting the information without announcing it leaves Start to the direct call below, so a
    // refusal counts once.
    session->SetInfo(c.info);
    viewer->Start();
    EXPECT_EQ(refused, 1);
    // No Release appears because a refusal goes through Terminate and not Close.
    EXPECT_THAT(session->Calls(), ElementsAre("Activate", "Close C004C002"));
    EXPECT_FALSE(viewer->CommandTask().has_value());
    // A refused viewer keeps nothing that is posted to it.
    viewer->SendFrame(Payload(4, 0));
    EXPECT_EQ(viewer->UndeliveredFrames(), 0u);
  }
}

TEST_F(ViewerSessionTest, ActivateJoinsTheOwnerOnceAndCloseClosesTheSessionOnce) {
  viewer_->Activate();
  viewer_->Activate();
  EXPECT_EQ(viewer_->State(), ViewerState::kActivated);
  {
    std::lock_guard lock(mutex_);
    EXPECT_THAT(attached_, ElementsAre(viewer_.get()));
  }
  EXPECT_TRUE(viewer_->Close());
  EXPECT_TRUE(viewer_->Close());
  // Closing is once only, releasing is not: two calls give one Close and two Release entries.
  EXPECT_THAT(session_->Calls(), ElementsAre("Activate", "Close 8A0D0304", "Release 0", "Release 0"));
}

TEST_F(ViewerSessionTest, SessionEventsReachTheViewerAndClosureUnsubscribes) {
  std::vector<std::string> seen;
  viewer_->Faulted.Subscribe([&](ViewerSession& sender, const ViewerSessionFaultArgs& args) {
    EXPECT_EQ(&sender, viewer_.get());
    try {
      std::rethrow_exception(args.Value);
    } catch (const std::exception& e) {
      seen.push_back(std::string("fault ") + e.what());
    }
  });
  viewer_->Closed.Subscribe([&](ViewerSession&, const ViewerSessionClosedArgs& args) {
    seen.push_back(args.Id == viewer_->Id() ? "closed, same id" : "closed, other id");
  });
  // The fault is raised first, since the closed event removes the viewer's subscriptions and a
  // later fault would go unheard.
  session_->Faulted.Raise(std::make_exception_ptr(std::runtime_error("broken")));
  session_->Closed.Raise();
  EXPECT_THAT(seen, ElementsAre("fault broken", "closed, same id"));
  for (bool subscribed : {session_->VersionKnown.HasSubscribers(), session_->StreamOpened.HasSubscribers(),
                          session_->InboundEnded.HasSubscribers(), session_->OutboundEnded.HasSubscribers(),
                          session_->Faulted.HasSubscribers(), session_->Closed.HasSubscribers()}) {
    EXPECT_FALSE(subscribed);
  }
}

// ---- The command worker ----

TEST_F(ViewerSessionTest, UnknownKindsAreSkippedAndTheWorkerGoesOn) {
  Serve();
  // 1 and 3 are gaps between named kinds, 10 lies above the last one and -1 below the first.
  for (int32_t kind : {1, 3, 10, -1}) viewer_->Post(ViewerCommand(static_cast<ViewerCommandKind>(kind), 0));
  // A frame behind the unknown kinds marks the point where the worker has passed them; its write
  // is 1 + 28 = 29 bytes.
  viewer_->SendFrame(Payload(1, 7));
  ASSERT_TRUE(WaitForNotes(2));
  EXPECT_EQ(Notes().back(), "write 29");
  EXPECT_EQ(viewer_->State(), ViewerState::kRunning);
  EXPECT_EQ(TextsContaining("skipped").size(), 4u);
}

TEST_F(ViewerSessionTest, StopEndsTheWorkerAndLaterCommandsAreNeverSent) {
  Serve();
  viewer_->Post(ViewerCommand(ViewerCommandKind::kStop, 0));
  // Either still queued behind the stop and dropped, or refused because the worker has already
  // ended; in both cases no write may follow.
  viewer_->SendFrame(Payload(1, 7));
  ASSERT_TRUE(WaitForWorkerEnd());
  EXPECT_EQ(session_->Stream().WriteCalls(), 0u);
  EXPECT_EQ(viewer_->State(), ViewerState::kEnded);
  // The ended worker completed the queue: nothing more is kept.
  EXPECT_EQ(viewer_->UndeliveredFrames(), 0u);
  EXPECT_FALSE(viewer_->Post(ViewerCommand(ViewerCommandKind::kFrame, Payload(1, 7))));
  EXPECT_EQ(viewer_->UndeliveredFrames(), 0u);
}

TEST_F(ViewerSessionTest, AFailedCommandEndsTheWorker) {
  struct Case {
    const char* name;
    std::function<void(ViewerSession&, RecordingViewerSessionManager&)> post;
  };
  const Case cases[] = {
      {"write fails",
       [](ViewerSession& v, RecordingViewerSessionManager& s) {
         s.Stream().FailWrites(true);
         v.SendFrame(Payload(1, 7));
       }},
      {"no record", [](ViewerSession& v, RecordingViewerSessionManager&) { v.SendFrame(nullptr); }},
      {"tagged record that is no text",
       [](ViewerSession& v, RecordingViewerSessionManager&) {
         // Posted directly, because SendTagged takes a TextRecord and would not compile with a
         // payload.
         v.Post(ViewerCommand(ViewerCommandKind::kTagged, Payload(1, 7)));
       }},
      {"set-up call fails",
       [](ViewerSession& v, RecordingViewerSessionManager& s) {
         s.SetFailOn("OpenStream");
         v.ResetStream();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An ended worker is not started again, so each case needs a new viewer. The framework has
    // already called SetUp, hence TearDown first; its own TearDown then ends the last case.
    TearDown();
    SetUp();
    Serve();
    c.post(*viewer_, *session_);
    // Comes behind the failing command, so it must be dropped and uncounted, never written.
    viewer_->SendFrame(Payload(2, 7));
    ASSERT_TRUE(WaitForWorkerEnd());
    session_->Stream().FailWrites(false);
    EXPECT_EQ(session_->Stream().WriteCalls(), 0u);
    EXPECT_EQ(viewer_->State(), ViewerState::kEnded);
    EXPECT_EQ(viewer_->UndeliveredFrames(), 0u);
    EXPECT_EQ(viewer_->SendFrame(Payload(1, 7)), 0);
    EXPECT_EQ(viewer_->UndeliveredFrames(), 0u);
  }
}

TEST_F(ViewerSessionTest, RecordsLeaveAsOneWriteEachInPostingOrder) {
  Serve();
  // The receive buffer's 4096 bytes put no limit on sending: this record must leave as one write
  // of 70000 + 28 = 70028 bytes.
  const auto large = Payload(70000, 0xAB);
  const auto text = std::make_shared<TextRecord>(5u, std::string("hello"));
  viewer_->SendDescriptor(large);
  viewer_->SendData(text);
  viewer_->SendTagged(text);
  ASSERT_TRUE(WaitForNotes(4));
  const auto& writes = session_->Stream().Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].size(), 70028u);
  EXPECT_EQ(writes[0], RecordStream::Serialize(*large));
  EXPECT_EQ(writes[1], RecordStream::Serialize(*text));
  EXPECT_EQ(writes[2], RecordStream::Serialize(*text));
}

TEST_F(ViewerSessionTest, ClosingCompletesTheQueue) {
  struct Case {
    const char* name;
    std::function<void(ViewerSession&, RecordingViewerSessionManager&)> close;
  };
  const Case cases[] = {
      {"closed by the host", [](ViewerSession& v, RecordingViewerSessionManager&) { v.Close(); }},
      {"session closed", [](ViewerSession&, RecordingViewerSessionManager& s) { s.Closed.Raise(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Frames wait for a worker that has not started yet.
    viewer_->SendFrame(Payload(1, 1));
    viewer_->SendFrame(Payload(1, 2));
    EXPECT_EQ(viewer_->UndeliveredFrames(), 2u);
    c.close(*viewer_, *session_);
    // Holds right away, without a wait, since the queue is emptied on the thread that closes.
    EXPECT_EQ(viewer_->UndeliveredFrames(), 0u);
    EXPECT_FALSE(viewer_->Post(ViewerCommand(ViewerCommandKind::kFrame, Payload(1, 3))));
    EXPECT_EQ(viewer_->UndeliveredFrames(), 0u);
  }
}

TEST_F(ViewerSessionTest, AWorkerWaitingOnTheQueueEndsWhenTheSessionCloses) {
  Serve();
  session_->Closed.Raise();
  ASSERT_TRUE(WaitForWorkerEnd());
  EXPECT_EQ(viewer_->State(), ViewerState::kEnded);
}

// ---- The receive loop ----

std::vector<uint8_t> Concat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Runs the receive loop alone: the stream is opened without a version being announced, so no
// command worker takes part. What was parsed or rejected is read from the log.
class ViewerReceiveTest : public ViewerSessionTest {
 protected:
  // Feeds the bytes, starts the loop and waits for its end (the input runs out: a read of 0).
  void Receive(const std::vector<uint8_t>& bytes, std::vector<size_t> readSizes) {
    // Input and read sizes are in place before the stream opens, as the loop may read as soon as
    // it is spawned.
    session_->Stream().Feed(bytes);
    session_->Stream().SetReadSizes(std::move(readSizes));
    session_->SetInfo(netclient::ViewerSessionManager::Information{3, 0, "viewer"});
    session_->StreamOpened.Raise();
    auto task = viewer_->ReceiveTask();
    ASSERT_TRUE(task.has_value());
    ASSERT_TRUE(task->Wait(std::chrono::seconds(5)));
  }
  size_t RecordsParsed() { return TextsContaining("record from the viewer").size(); }
  size_t ProtocolErrors() { return TextsContaining("protocol error").size(); }
};

TEST_F(ViewerReceiveTest, RecordsArriveInAnyPieces) {
  const auto text = RecordStream::Serialize(TextRecord(1u, std::string("ab")));                 // 14 bytes
  const auto payload = RecordStream::Serialize(*Payload(300, 9));                               // 328 bytes
  const auto composite = RecordStream::Serialize(CompositeRecord(std::make_shared<TextRecord>(2u, std::nullopt)));
  const auto bytes = Concat({text, payload, composite});
  // 14 + 328 bytes plus half the composite, so the first read stops inside the third record and
  // the rest has to be joined to it.
  const size_t twoAndAHalf = text.size() + payload.size() + composite.size() / 2;
  const std::vector<std::vector<size_t>> readSizes = {
      {twoAndAHalf, SIZE_MAX},  // two whole records and half of the third in one read
      {2, 3, 1},                // headers split across reads
      {1},
      {50, 50, 5},
      {SIZE_MAX},
  };
  for (const auto& sizes : readSizes) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    TearDown();
    SetUp();
    Receive(bytes, sizes);
    EXPECT_EQ(RecordsParsed(), 3u);
    EXPECT_EQ(ProtocolErrors(), 0u);
    EXPECT_EQ(session_->Stream().InputLeft(), 0u);
  }
}

TEST_F(ViewerReceiveTest, ARecordLargerThanTheBufferEndsTheLoopWithAProtocolError) {
  const auto small = RecordStream::Serialize(TextRecord(1u, std::string("ab")));
  // 5000 bytes in all: more than the 4096-byte buffer can ever hold.
  const auto large = RecordStream::Serialize(*Payload(5000 - 28, 1));
  ASSERT_EQ(large.size(), 5000u);
  // The small record in front is still parsed; the one behind the oversized record never is, as
  // the loop has ended.
  Receive(Concat({small, large, small}), {SIZE_MAX});
  EXPECT_EQ(RecordsParsed(), 1u);
  EXPECT_EQ(ProtocolErrors(), 1u);
}

TEST_F(ViewerReceiveTest, AnInvalidRecordEndsTheLoopWithAProtocolError) {
  // A header of an unknown type 9 with a 2-byte payload.
  Receive({2, 0, 0, 9, 0, 0}, {SIZE_MAX});
  EXPECT_EQ(RecordsParsed(), 0u);
  EXPECT_EQ(ProtocolErrors(), 1u);
}

// Reads that wait for the test: each read takes the next scripted answer once the test has released it.
class ScriptedStream final : public foundation::ByteStream {
 public:
  // Makes one gate per answer, gate i holding back read i.
  explicit ScriptedStream(std::vector<std::vector<uint8_t>> answers) : answers_(std::move(answers)) {
    for (size_t i = 0; i < answers_.size(); ++i) gates_.emplace_back();
  }
  // May be called before the read it belongs to: a gate once set stays open. An index without an
  // answer throws.
  void Release(size_t read) { gates_.at(read).TrySetResult(); }

  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken) override {
    const size_t read = next_++;
    // Reads past the script end the stream at once, so a loop that goes on reading cannot hang the
    // test.
    if (read >= answers_.size()) co_return 0;
    co_await gates_[read].Task().WaitAsync();
    const auto& answer = answers_[read];
    std::copy(answer.begin(), answer.end(), buffer.begin());
    co_return answer.size();
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer>) override { co_return; }
  void Write(std::span<const asio::const_buffer>) override {}

 private:
  std::vector<std::vector<uint8_t>> answers_;
  std::vector<foundation::CompletionSource<void>> gates_;
  std::atomic<size_t> next_{0};
};

TEST_F(ViewerReceiveTest, ANewInboundStreamIsReadByTheRunningLoopOrANewOne) {
  const auto record = RecordStream::Serialize(TextRecord(1u, std::string("ab")));
  // The first stream ends (a read of 0) only after the next stream was announced.
  auto stream = std::make_shared<ScriptedStream>(std::vector<std::vector<uint8_t>>{{}, record});
  session_->SetDataStream(stream);
  session_->StreamOpened.Raise();
  const auto first = viewer_->ReceiveTask();
  ASSERT_TRUE(first.has_value());
  // Arrives while the loop is running, so it just sets the mark to read on; the empty answer then
  // ends the first stream and read 1 delivers the record of the second.
  session_->StreamOpened.Raise();
  stream->Release(0);
  stream->Release(1);
  ASSERT_TRUE(first->Wait(std::chrono::seconds(5)));
  // Still the same task: the second announcement started no loop of its own.
  EXPECT_TRUE(viewer_->ReceiveTask() == first);
  EXPECT_EQ(RecordsParsed(), 1u);

  // Once the loop has ended, the next stream gets a loop of its own.
  session_->SetDataStream(nullptr);
  session_->Stream().Feed(record);
  session_->StreamOpened.Raise();
  const auto second = viewer_->ReceiveTask();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second == first);
  ASSERT_TRUE(second->Wait(std::chrono::seconds(5)));
  // The log is not cleared in between: one record from each loop gives 2.
  EXPECT_EQ(RecordsParsed(), 2u);
}

}  // namespace
}  // namespace tarvex::host

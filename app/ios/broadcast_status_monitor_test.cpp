/*
 * Drives the monitor by hand: a test stores a status or supplies its own loader, advances a manual
 * timer by one poll period and runs the queued UI work, after which reports_ holds what the
 * handlers were told. The clock that dates a status (now_) is separate from the timer source, so
 * Tick polls without ageing anything and Elapse ages without polling. The host session is shared
 * by the whole process, so it is reset around each test and again in the loops that build several
 * monitors.
 */
#include "app/ios/broadcast_status_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "foundation/config/memory_config_store.h"
#include "foundation/errors/exception_base.h"
#include "host/core/broadcast_status_dto.h"
#include "host/core/host_session.h"
#include "host/core/shared_store.h"
#include "platform/timers/testing/manual_timer_source.h"

namespace tarvex::app {
namespace {

using foundation::BroadcastStatus;
using namespace std::chrono_literals;

constexpr int64_t kTicksPerMs = foundation::TimeValue::kTicksPerSecond / 1000;
constexpr int64_t kStart = 638'000'000'000'000'000;

BroadcastStatus StateOf(int32_t state) {
  BroadcastStatus status;
  status.SetState(state, 1);
  return status;
}

// No state is passed in: a status built from an exception is expected to report state 1 and to
// take its message and code from that exception.
BroadcastStatus ErrorOf(const std::string& message, int32_t code) {
  return BroadcastStatus(std::make_exception_ptr(foundation::ExceptionBase(message, nullptr, code)));
}

// Runs posted work only when the test says so, as the UI thread would later.
class QueuedDispatcher : public platform::MainDispatcher {
 public:
  bool Post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    return true;
  }
  void RunAndWait(std::function<void()> work) override { work(); }
  // Says no even on the test's own thread, so code that asks cannot take that thread for the UI
  // thread.
  bool IsMainThread() const override { return false; }
  size_t RunAll() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      // The queue is emptied under the lock but run outside it, so work that posts again does not
      // deadlock on mutex_; what it posts waits for the next RunAll and is not in this count.
      work.swap(queue_);
    }
    for (auto& w : work) w();
    return work.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() { host::HostSession::ResetForTesting(); }
  ~MonitorTest() override {
    // Released before the members it uses: its handler writes to reports_, which is declared last
    // and would otherwise be destroyed first.
    monitor_.reset();
    host::HostSession::ResetForTesting();
  }

  // Without a loader the monitor reads store_, which is kept from one call to the next, so a
  // status stored for an earlier monitor is still there for the next one.
  std::shared_ptr<BroadcastStatusMonitor> Make(BroadcastStatusMonitor::StatusLoader load = {}) {
    BroadcastStatusMonitor::Parts parts;
    parts.load = std::move(load);
    parts.nowTicks = [this] { return now_.load(); };
    parts.timers = &timers_;
    parts.dispatcher = dispatcher_;
    monitor_ = std::make_shared<BroadcastStatusMonitor>(store_, parts);
    monitor_->StatusChanged().Subscribe([this](IBroadcastStatusMonitor&, const BroadcastStatusEventArgs& args) {
      reports_.push_back(args.Status);
    });
    return monitor_;
  }

  // Stored as the extension stores it, stamped with the test's clock.
  void Store(const BroadcastStatus& status) {
    const foundation::TimeValue stamp(now_.load(), foundation::TimeKind::Utc);
    store_->SetValue(host::SharedStore::kStatusKey, host::BroadcastStatusDto(status, stamp).ToJson().dump());
  }
  // One timer period; the reports reach the handlers when the UI thread runs.
  void Tick() {
    timers_.Advance(BroadcastStatusMonitor::kPollInterval);
    dispatcher_->RunAll();
  }
  void Elapse(int64_t ms) { now_ += ms * kTicksPerMs; }

  std::atomic<int64_t> now_{kStart};
  platform::testing_support::ManualTimerSource timers_;
  std::shared_ptr<QueuedDispatcher> dispatcher_ = std::make_shared<QueuedDispatcher>();
  std::shared_ptr<foundation::MemoryConfigStore> store_ = std::make_shared<foundation::MemoryConfigStore>();
  std::shared_ptr<BroadcastStatusMonitor> monitor_;
  std::vector<BroadcastStatus> reports_;
};

TEST_F(MonitorTest, ConstructorMakesTheSharedStoreInHostModeTwo) {
  Make();
  const auto shared = host::HostSession::SharedStore();
  EXPECT_EQ(shared->Mode(), 2);
  EXPECT_EQ(shared->QualityPreset(), 1);
  EXPECT_FALSE(shared->SaveFreshCopy());
  EXPECT_EQ(shared->Store(), store_);
}

TEST_F(MonitorTest, NothingStoredGivesOneDefaultReport) {
  Make()->Start();
  // Four polls find nothing, yet only the first reports: the later ones come to the same state 0.
  for (int i = 0; i < 4; ++i) Tick();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].State(), 0);
}

TEST_F(MonitorTest, ReportsReachHandlersOnlyThroughTheDispatcher) {
  Make()->Start();
  timers_.Advance(BroadcastStatusMonitor::kPollInterval);
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(dispatcher_->RunAll(), 1u);
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(MonitorTest, AStatusGoesStaleAfterTwoSecondsUnlessItIsAnErrorOrAStop) {
  struct Case {
    BroadcastStatus status;
    int64_t ageMs;
    // The two-second limit is inclusive: state 8 is still 8 at 2000 ms and becomes 0 at 2001 ms.
    // States 3 and 1 (the error) keep their value even after a minute. A stale status is still
    // reported, as state 0, rather than held back.
    int32_t reported;
  } cases[] = {
      {StateOf(8), 2000, 8}, {StateOf(8), 2001, 0}, {StateOf(7), 2001, 0},   {StateOf(3), 60'000, 3},
      {ErrorOf("lost", 5), 60'000, 1}, {StateOf(11), 0, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.status.State() << " age " << c.ageMs);
    host::HostSession::ResetForTesting();
    reports_.clear();
    Make();
    Store(c.status);
    // Aged before Start, so the first poll already sees the status at its full age.
    Elapse(c.ageMs);
    monitor_->Start();
    Tick();
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].State(), c.reported);
    monitor_->Stop();
  }
}

TEST_F(MonitorTest, TheSameErrorIsReportedOnce) {
  struct Case {
    const char* secondMessage;
    int32_t secondCode;
    // Both message and code count: after ("lost", 5), a second ("lost", 5) adds nothing, while
    // ("lost", 6) and ("gone", 5) each bring a second report although the state stays 1.
    size_t reports;
  } cases[] = {{"lost", 5, 1}, {"lost", 6, 2}, {"gone", 5, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.secondMessage << " " << c.secondCode);
    host::HostSession::ResetForTesting();
    reports_.clear();
    Make()->Start();
    Store(ErrorOf("lost", 5));
    Tick();
    Store(ErrorOf(c.secondMessage, c.secondCode));
    Tick();
    EXPECT_EQ(reports_.size(), c.reports);
    for (const auto& r : reports_) EXPECT_EQ(r.State(), 1);
    if (reports_.size() == 2) {
      EXPECT_EQ(reports_[1].ErrorMessage(), c.secondMessage);
      EXPECT_EQ(reports_[1].ErrorResultCode(), c.secondCode);
    }
    monitor_->Stop();
  }
}

TEST_F(MonitorTest, OnlyTheStateDecidesOutsideTheErrorState) {
  Make()->Start();
  auto status = StateOf(8);
  Store(status);
  Tick();
  // Changes the stored details but not state 8, so the second poll has nothing new to tell.
  status.SetInfo("10.0.0.9", "tls", 443);
  Store(status);
  Tick();
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(MonitorTest, StopThenStartReportsTheSameStatusAgainAndStartTwiceKeepsOneTimer) {
  auto monitor = Make();
  Store(StateOf(8));
  monitor->Start();
  monitor->Start();
  EXPECT_EQ(timers_.ActiveCount(), 1u);
  Tick();
  // Start on a running monitor must not forget what was last reported, or the next poll would
  // report state 8 a second time.
  monitor->Start();
  Tick();
  EXPECT_EQ(reports_.size(), 1u);
  monitor->Stop();
  EXPECT_EQ(timers_.ActiveCount(), 0u);
  EXPECT_FALSE(monitor->IsRunning());
  Tick();
  EXPECT_EQ(reports_.size(), 1u);
  // Start after Stop does forget it: the store still holds the same state 8, and it is reported
  // again.
  monitor->Start();
  Tick();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1].State(), 8);
}

TEST_F(MonitorTest, AFailedPollEndsOnlyThatPoll) {
  int calls = 0;
  auto monitor = Make([&]() -> std::pair<std::optional<BroadcastStatus>, foundation::TimeValue> {
    // The exception must neither escape through the timer's callback nor end the timer; the second
    // period polls again and reports 7.
    if (++calls == 1) throw std::runtime_error("store unreadable");
    return {StateOf(7), foundation::TimeValue(now_.load())};
  });
  monitor->Start();
  Tick();
  EXPECT_TRUE(reports_.empty());
  Tick();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].State(), 7);
}

// A poll of the old run still reading when the monitor is stopped and started again must neither overlap
// the new run's poll nor stand in for its first report.
TEST_F(MonitorTest, PollsNeverOverlap) {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int mostInside = 0;
  bool release = false;
  int calls = 0;
  auto monitor = Make([&]() -> std::pair<std::optional<BroadcastStatus>, foundation::TimeValue> {
    std::unique_lock lock(mutex);
    // The high-water mark is taken on entry. Both waits below release the mutex, so an overlapping
    // call could get in and raise it to 2.
    mostInside = std::max(mostInside, ++inside);
    const bool first = ++calls == 1;
    changed.notify_all();
    if (first) changed.wait(lock, [&] { return release; });
    // The second poll gives the first a moment to show itself if it is still inside.
    else changed.wait_for(lock, 200ms, [&] { return inside > 1; });
    --inside;
    // The two polls return different states, so a report shows which poll it came from.
    return {StateOf(first ? 7 : 8), foundation::TimeValue(now_.load())};
  });
  monitor->Start();
  // The poll runs inside Advance and blocks in the loader, so it needs a thread of its own.
  std::thread old([&] { timers_.Advance(BroadcastStatusMonitor::kPollInterval); });
  {
    std::unique_lock lock(mutex);
    // Stop must come while the old poll is inside the loader, not before it got there.
    changed.wait(lock, [&] { return calls == 1; });
  }
  monitor->Stop();
  monitor->Start();
  std::thread fresh([&] { monitor->PollNow(); });
  {
    // Let the fresh poll reach the store (it must not, while the old one reads) before the old one ends.
    std::unique_lock lock(mutex);
    // This wait is expected to time out: the second call may come only after the first has left.
    changed.wait_for(lock, 200ms, [&] { return calls == 2; });
    release = true;
    changed.notify_all();
  }
  old.join();
  fresh.join();
  dispatcher_->RunAll();
  EXPECT_EQ(mostInside, 1);
  // The old run's 7 is dropped although its poll finished first; the new run's 8 is the one
  // report.
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].State(), 8);
}

}  // namespace
}  // namespace tarvex::app

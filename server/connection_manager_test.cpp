#include "server/connection_manager.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "foundation/config/config_identity.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "server/remote_session.h"
#include "server/testing/fake_manager_environment.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"
#include "transport/common/transport_exceptions.h"

namespace tarvex::server {
namespace {

using test::Eventually;
using test::FakeManagerEnvironment;

constexpr int32_t kRetry = 45000;

ConnectionManagerTimes ShortTimes() {
  ConnectionManagerTimes times;
  // Distinct values, so that the pending timer tells which wait the worker is in.
  times.StartSleep = 2000;
  times.ErrorSleep = 1000;
  times.IdleWait = 300000;
  times.DirectAttemptLimit = 290000;
  times.BusyWait = 61000;
  times.HeldWait = 31000;
  times.RestartWait = 29000;
  // Far beyond what a test's steps add up to: a stop always waits for its worker (StopWhileAdvancing).
  times.StopWorkerLimit = 1000000000;
  times.Retry.DefaultDelay = kRetry;
  times.Retry.FirstFloor = kRetry;
  return times;
}

std::shared_ptr<settings::HostSettings> Entry(const std::string& id, const std::string& text, int32_t port) {
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetInstanceId(id);
  entry->SetText1(text);
  entry->SetHost("tcp");
  entry->SetPort(port);
  return entry;
}

class ConnectionManagerTest : public settings::SettingsEnvironment {
 public:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    // As at start-up: the controller's identity is the installation's.
    settings::SettingsController::Instance()->SetIdentityText(
        foundation::ConfigIdentity::Instance().GetOrCreateGuid().ToString());
  }
  void TearDown() override {
    if (manager) StopManager();
    manager.reset();
    SettingsEnvironment::TearDown();
  }

  void Make(ConnectionManagerTimes times = ShortTimes()) {
    times_ = times;
    manager = ConnectionManager::Create(env, times);
  }

  // The worker is in a wait whose timer is the only one pending and has this due time.
  bool WaitingFor(int32_t due) {
    return Eventually([&] {
      return env->timers.PendingCount() == 1 && env->timers.LastDueTime() == std::chrono::milliseconds(due);
    });
  }

  // Starts the manager and lets the worker's start sleep pass.
  void StartManager() {
    manager->Start();
    ASSERT_TRUE(WaitingFor(2000));
    env->Advance(2000);
  }

  // Stop waits for the restart to settle on the timer service, then for the worker to end.
  void StopManager() {
    test::StopWhileAdvancing(*env, [&] { manager->Stop(); }, times_.RestartWait, times_.StopWorkerLimit);
  }

  template <class Function>
  void WithEntry(size_t index, Function function) {
    foundation::ReentrantLockGuard guard(manager->Lock(), true);
    function(*manager->EntriesSnapshot().at(index));
  }

  std::shared_ptr<FakeManagerEnvironment> env = std::make_shared<FakeManagerEnvironment>();
  std::shared_ptr<ConnectionManager> manager;
  ConnectionManagerTimes times_;
};

TEST_F(ConnectionManagerTest, AFailedEntryIsRearmedAndAttemptedAgainAfterItsDelayAlsoAcrossTheTickWrap) {
  // The second origin puts the retry time past the 32-bit wrap of the tick count.
  for (const int32_t origin : {1000, INT32_MAX - kRetry / 2}) {
    SCOPED_TRACE(origin);
    env = std::make_shared<FakeManagerEnvironment>();
    env->SetNow(origin);
    env->SetEntries({Entry("a", "Entry A", 5000)});
    Make();
    StartManager();
    // The first pass loads the entry (new entries are failed and due), re-arms it, the next attempts it.
    ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 1; }));
    ASSERT_TRUE(WaitingFor(290000));
    EXPECT_EQ(manager->Heartbeat(), static_cast<int64_t>(static_cast<uint32_t>(env->Now())));
    const auto statuses = env->Statuses();
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses[statuses.size() - 3].first, 1);  // due again
    EXPECT_EQ(statuses[statuses.size() - 2].first, 2);  // its report
    EXPECT_EQ(statuses.back().first, 3);                // connecting

    manager->ConnectionFailed(std::string("attempt"),
                              std::make_exception_ptr(transport::ConnectFailedException()));
    WithEntry(0, [&](SessionConfig& entry) {
      EXPECT_EQ(entry.State, -1);
      EXPECT_EQ(entry.AttemptCount, 1);
      EXPECT_EQ(ConnectionManager::Elapsed(entry.NextAttempt, env->Now()), kRetry);
      EXPECT_LT(entry.Settings->Value206(), 0);
    });
    // Idle until the retry time, not the full idle wait; nothing is attempted before it.
    ASSERT_TRUE(WaitingFor(kRetry));
    EXPECT_EQ(env->Connects().size(), 1u);
    env->Advance(kRetry);
    ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 2; }));
    StopManager();
    manager.reset();
  }
}

TEST_F(ConnectionManagerTest, StopEndsTheWorkerAndDropsEveryEntryEndingItsSession) {
  env->SetEntries({Entry("a", "Entry A", 5000), Entry("b", "Entry B", 5001)});
  Make();
  StartManager();
  ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 1; }));
  const auto session = foundation::Guid::NewRandom();
  WithEntry(0, [&](SessionConfig& entry) { entry.SessionId = session; });
  StopManager();
  EXPECT_FALSE(manager->HasWorker());
  EXPECT_EQ(manager->RunningWorkers(), 0);
  EXPECT_TRUE(manager->EntriesSnapshot().empty());
  ASSERT_EQ(env->Closed().size(), 1u);
  EXPECT_EQ(env->Closed()[0].first, session);
  EXPECT_EQ(env->Closed()[0].second, 0);
}

// The worker calls StartWorker in every pass; one that a stop overtook (the stop took the worker just before
// the pass took the lock) must not start a successor that nobody stops. Only Start brings a worker back.
TEST_F(ConnectionManagerTest, AfterAStopOnlyStartStartsAWorkerAgain) {
  env->SetEntries({Entry("a", "Entry A", 5000)});
  Make();
  StartManager();
  ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 1; }));
  StopManager();
  manager->StartWorker();  // as the overtaken pass does
  EXPECT_FALSE(manager->HasWorker());
  EXPECT_EQ(manager->RunningWorkers(), 0);
  StartManager();
  EXPECT_TRUE(manager->HasWorker());
  EXPECT_EQ(manager->RunningWorkers(), 1);
}

TEST_F(ConnectionManagerTest, IdleWaitShortensForHeldEntriesAndBusyDuplicates) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<settings::HostSettings>> entries;
    std::function<void(ConnectionManagerTest&)> settle;  // ends the running attempt of entry a
    int32_t wait;
  };
  const Case cases[] = {
      {"a failed entry is held during a restart",
       {Entry("a", "Entry A", 5000)},
       [](ConnectionManagerTest& t) {
         t.manager->BeginRestart();
         t.manager->ConnectionFailed(std::string("x"), nullptr);
       },
       31000},
      {"a duplicate waits while the earlier entry's session is busy",
       // Both serve one endpoint; b is armed by the time a is attempted.
       {Entry("a", "Entry A", 5000), Entry("b", "Entry A", 5000)},
       [](ConnectionManagerTest& t) {
         t.WithEntry(0, [](SessionConfig& entry) { entry.SessionId = foundation::Guid::NewRandom(); });
         auto session = RemoteSession::Create();
         session->SetDetailsSource([] {
           PeerDetails details;
           details.PeerName = "a";
           return std::optional<PeerDetails>(details);
         });
         session->CaptureDetails();
         t.manager->SessionStarted(session.get());
       },
       61000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env = std::make_shared<FakeManagerEnvironment>();
    env->SetEntries(c.entries);
    Make();
    StartManager();
    ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 1; }));
    ASSERT_TRUE(WaitingFor(290000));
    c.settle(*this);
    ASSERT_TRUE(WaitingFor(c.wait));
    EXPECT_EQ(env->Connects().size(), 1u);
    StopManager();
    manager.reset();
  }
}

TEST_F(ConnectionManagerTest, WatchdogReplacesAStuckWorkerAndTheOldOneStops) {
  auto times = ShortTimes();
  times.WatchdogLimit = 100000;
  env->SetEntries({Entry("a", "Entry A", 5000)});
  Make(times);
  StartManager();
  ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 1; }));
  ASSERT_TRUE(WaitingFor(290000));  // stuck in its attempt, as far as the heartbeat tells
  env->SetNow(ConnectionManager::Later(env->Now(), times.WatchdogLimit + 1));
  manager->Watchdog();
  // The old worker leaves its wait at once; only the new one runs.
  ASSERT_TRUE(Eventually([&] { return manager->RunningWorkers() == 1; }));
  EXPECT_TRUE(manager->HasWorker());
  ASSERT_TRUE(Eventually([&] { return env->timers.PendingCount() >= 1; }));
  env->Advance(2000);
  ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 2; }));
  EXPECT_EQ(manager->RunningWorkers(), 1);
}

TEST_F(ConnectionManagerTest, AnErrorInAPassIsSurvivedAndTheNextPassReloads) {
  env->failHostEntries = true;
  env->SetEntries({Entry("a", "Entry A", 5000)});
  Make();
  StartManager();
  ASSERT_TRUE(WaitingFor(1000));  // the error sleep
  env->failHostEntries = false;
  env->Advance(1000);
  ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 1; }));
}

TEST_F(ConnectionManagerTest, CheckIntervalFallsBackToTwelveHoursForMissingOrBrokenTexts) {
  Make();
  struct Case {
    std::optional<std::string> text;
    int32_t expected;
  };
  const Case cases[] = {
      {std::nullopt, 43200000}, {"", 43200000}, {"0", 0},          {"abc", 43200000},
      {"-5", 43200000},         {"60000", 60000}, {"12x", 43200000}, {"99999999999", 43200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    env->SetCheckInterval(c.text);
    EXPECT_EQ(manager->GetCheckInterval(), c.expected);
  }
}

TEST_F(ConnectionManagerTest, ABrokenCheckIntervalStillLetsTheWorkerAttempt) {
  env->SetCheckInterval("abc");
  env->SetEntries({Entry("a", "Entry A", 5000)});
  Make();
  StartManager();
  ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 1; }));
  // The session starts: the entry becomes idle, and its check falls due after the default interval.
  auto session = RemoteSession::Create();
  session->SetDetailsSource([] {
    PeerDetails details;
    details.PeerName = "a";
    return std::optional<PeerDetails>(details);
  });
  session->CaptureDetails();
  manager->SessionStarted(session.get());
  ASSERT_TRUE(WaitingFor(300000));
  WithEntry(0, [](SessionConfig& entry) { EXPECT_EQ(entry.State, 0); });
}

TEST_F(ConnectionManagerTest, RestartFlagsRearmIdleEntries) {
  struct Case {
    int32_t flags;
    int32_t lastResult;
    int32_t state;
    int32_t delay;  // NextAttempt minus the time before
  };
  const Case cases[] = {
      {0, 0, 0, 0},         // nothing
      {2, 0, 1, 60000},     // re-armed one minute on
      {0x10, 1, 0, 0},      // only entries whose last result is 0
      {0x10, 0, 1, 60000},  //
      {0x0C, 1, 1, 0},      // due now
  };
  env->SetEntries({Entry("a", "Entry A", 5000)});
  Make();
  manager->ReloadEntries(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    const int32_t before = ConnectionManager::Later(env->Now(), -5);
    WithEntry(0, [&](SessionConfig& entry) {
      entry.State = 0;
      entry.NextAttempt = before;
      entry.Settings->SetValue206(c.lastResult);
    });
    manager->ApplyRestartFlags(c.flags);
    WithEntry(0, [&](SessionConfig& entry) {
      EXPECT_EQ(entry.State, c.state);
      EXPECT_EQ(ConnectionManager::Elapsed(entry.NextAttempt, c.flags == 0x0C ? env->Now() : before), c.delay);
    });
  }
}

TEST_F(ConnectionManagerTest, QueuedRestartReasonsFromManyThreadsAreAllKept) {
  Make();
  for (int round = 0; round < 50; ++round) {
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    int32_t all = 0;
    for (int bit = 0; bit < 8; ++bit) {
      const int32_t flag = 0x100 << bit;
      all |= flag;
      threads.emplace_back([&, flag] {
        while (!go) std::this_thread::yield();
        manager->QueueFlags(flag);
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(manager->PendingRestartFlags(), all) << "round " << round;
    manager->Restart(0);  // takes the pending reasons
    ASSERT_EQ(manager->PendingRestartFlags(), 0);
  }
}

TEST_F(ConnectionManagerTest, ReloadKeepsMatchingEntriesInConfiguredOrderAndEndsSessionsOfRemovedOnes) {
  auto a = Entry("a", "Entry A", 5000);
  auto b = Entry("b", "Entry B", 5001);
  env->SetEntries({a, b});
  Make();
  manager->ReloadEntries(true);
  const auto before = manager->EntriesSnapshot();
  const auto session = foundation::Guid::NewRandom();
  WithEntry(1, [&](SessionConfig& entry) {
    entry.SessionSeen = true;
    entry.State = 0;
  });
  WithEntry(0, [&](SessionConfig& entry) { entry.SessionId = session; });
  // a is removed, b kept (its state too, it saw a session), c new.
  env->SetEntries({b, Entry("c", "Entry C", 5002)});
  manager->ReloadEntries(true);
  const auto after = manager->EntriesSnapshot();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], before[1]);
  EXPECT_EQ(after[0]->State, 0);
  EXPECT_EQ(after[1]->Name, "c");
  EXPECT_EQ(after[1]->State, -1);
  ASSERT_EQ(env->Closed().size(), 1u);
  EXPECT_EQ(env->Closed()[0].first, session);
  // A reload of an empty list is a clear.
  env->SetEntries({});
  manager->ReloadEntries(true);
  EXPECT_TRUE(manager->EntriesSnapshot().empty());
}

}  // namespace
}  // namespace tarvex::server

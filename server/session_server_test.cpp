#include "server/session_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/errors/exception_base.h"
#include "server/session_server_exception.h"
#include "server/testing/server_state_recorder.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::server {
namespace {

using namespace std::chrono_literals;
using test::ServerStateRecorder;

constexpr int32_t kRefused = static_cast<int32_t>(0x8A0C0010u);

// The fake connection service: records each attempt and answers it as the case says, from another thread as
// the real service does.
struct FakeService {
  std::function<void(SessionServer&, int)> answer;
  std::atomic<int> attempts{0};
  std::mutex mutex;
  std::vector<SessionConnectValues> calls;
  std::vector<std::thread> threads;

  ~FakeService() {
    for (auto& t : threads) t.join();
  }
  void Bind(SessionServer& server) {
    server.SetConnector([this, &server](const SessionConnectValues& values) {
      std::lock_guard lock(mutex);
      calls.push_back(values);
      const int n = ++attempts;
      if (answer) threads.emplace_back([this, &server, n] { answer(server, n); });
    });
  }
};

class SessionServerTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    FreshEntry();
  }
  // A new default controller holding one entry with order 0.
  void FreshEntry() {
    settings::SettingsController::ResetInstance();
    entry = std::make_shared<settings::HostSettings>();
    entry->SetInstanceId("entry-0");
    entry->SetHost("tcp");
    entry->SetText1("127.0.0.1");
    entry->SetPort(4711);
    settings::SettingsController::Instance()->HostEntries()->Insert(0, entry);
  }

  std::shared_ptr<settings::HostSettings> entry;
};

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST_F(SessionServerTest, EventSequences) {
  struct Case {
    const char* name;
    bool withEntry;
    std::function<void(SessionServer&, int attempt)> answer;
    // Runs after Start on the test's thread; the recorder has seen event 1.
    std::function<void(SessionServer&, ServerStateRecorder&, FakeService&)> drive;
    std::vector<int32_t> states;
    int attempts;
    int32_t value206;
    int32_t errorCode = 0;
    std::chrono::milliseconds attemptLimit = SessionServer::kAttemptLimit;
  };
  constexpr int32_t kDefaultCode = static_cast<int32_t>(0x80131500u);
  const auto started = [](SessionServer& s, int) { s.SessionStarted(nullptr); };
  const Case cases[] = {
      {"normal", true, started,
       [](SessionServer& s, ServerStateRecorder& r, FakeService&) {
         ASSERT_TRUE(r.WaitCount(2));
         s.Stop();
       },
       {1, 2, 3, 0}, 1, 0},
      {"stop while starting", true, nullptr,
       [](SessionServer& s, ServerStateRecorder&, FakeService& f) {
         ASSERT_TRUE(WaitUntil([&] { return f.attempts.load() == 1; }));
         s.Stop();
       },
       {1, 3, 0}, 1, 1},
      {"connection failure", true,
       [](SessionServer& s, int) {
         s.ConnectionFailed({}, std::make_exception_ptr(foundation::ExceptionBase("refused", nullptr, kRefused)));
       },
       [](SessionServer&, ServerStateRecorder&, FakeService&) {},
       {1, 4, 4, 0}, 1, kRefused, kRefused},
      {"negative session result", true, started,
       [](SessionServer& s, ServerStateRecorder& r, FakeService&) {
         ASSERT_TRUE(r.WaitCount(2));
         s.SessionResult(nullptr, false, -7, false, 4);
       },
       // The session had reported, so the worker's end marks the entry with 1 after the failure's code.
       {1, 2, 4, 0}, 1, 1, -7},
      {"session ended with reconnect", true, started,
       [](SessionServer& s, ServerStateRecorder& r, FakeService& f) {
         ASSERT_TRUE(r.WaitCount(2));
         s.SessionEnded(nullptr, true, 0);
         ASSERT_TRUE(r.WaitCount(4));
         EXPECT_EQ(f.attempts.load(), 2);
         s.Stop();
       },
       {1, 2, 1, 2, 3, 0}, 2, 0},
      {"session ended with reconnect before the worker saw it start", true,
       [](SessionServer& s, int attempt) {
         s.SessionStarted(nullptr);
         if (attempt == 1) s.SessionEnded(nullptr, true, 0);
       },
       [](SessionServer& s, ServerStateRecorder& r, FakeService& f) {
         ASSERT_TRUE(r.WaitCount(4));
         EXPECT_EQ(f.attempts.load(), 2);
         s.Stop();
       },
       {1, 2, 1, 2, 3, 0}, 2, 0},
      // Each end of an attempt before its session started ends the attempt: never a wait for ever.
      {"connection ended with reconnect before its session started", true,
       [](SessionServer& s, int attempt) {
         if (attempt == 1) {
           s.SessionEnded(nullptr, true, 0);
         } else {
           s.SessionStarted(nullptr);
         }
       },
       [](SessionServer& s, ServerStateRecorder& r, FakeService& f) {
         ASSERT_TRUE(r.WaitCount(2));
         EXPECT_EQ(f.attempts.load(), 2);
         s.Stop();
       },
       {1, 2, 3, 0}, 2, 0},
      {"connection ended without reconnect before its session started", true,
       [](SessionServer& s, int) { s.SessionEnded(nullptr, false, 0); },
       [](SessionServer&, ServerStateRecorder&, FakeService&) {},
       {1, 3, 0}, 1, 1},
      {"negative session result before the session started", true,
       [](SessionServer& s, int) { s.SessionResult(nullptr, false, -7, false, 2); },
       [](SessionServer&, ServerStateRecorder&, FakeService&) {},
       {1, 4, 4, 0}, 1, 1, -7},
      {"no answer within the attempt limit", true, nullptr,
       [](SessionServer&, ServerStateRecorder&, FakeService&) {},
       {1, 4, 4, 0}, 1, kDefaultCode, kDefaultCode, 100ms},
      {"session ended without reconnect", true, started,
       [](SessionServer& s, ServerStateRecorder& r, FakeService&) {
         ASSERT_TRUE(r.WaitCount(2));
         s.SessionEnded(nullptr, false, 0);
       },
       {1, 2, 3, 0}, 1, 0},
      {"no entry with order 0", false, started, [](SessionServer&, ServerStateRecorder&, FakeService&) {}, {1, 0}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshEntry();
    if (!c.withEntry) entry->SetOrder(3);
    {
      FakeService service;
      service.answer = c.answer;
      SessionServer server(20ms, c.attemptLimit);
      service.Bind(server);
      ServerStateRecorder recorder(server);
      server.Start();
      c.drive(server, recorder, service);
      ASSERT_TRUE(recorder.WaitCount(c.states.size()));
      ASSERT_TRUE(WaitUntil([&] { return !server.IsActive(); }));
      // Nothing further arrives after the worker's end.
      std::this_thread::sleep_for(60ms);
      EXPECT_EQ(recorder.States(), c.states);
      // Closing comes once, after the final state 0, however the worker ended.
      EXPECT_EQ(recorder.Closings(), std::vector<size_t>{c.states.size()});
      EXPECT_EQ(server.State(), 0);
      EXPECT_EQ(service.attempts.load(), c.attempts);
      EXPECT_EQ(entry->Value206(), c.value206);
      // Every state-4 record of a run carries the same error.
      const auto errors = recorder.ErrorsOf(4);
      for (const auto& e : errors) EXPECT_EQ(e, errors.front());
      if (c.errorCode != 0) {
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(SessionServerException::CodeOf(errors.front()), c.errorCode);
      } else {
        EXPECT_TRUE(errors.empty());
      }
    }
  }
}

// The reconnect after a connection that ended before its session started comes after the server's own
// interval, as one after a started session does.
TEST_F(SessionServerTest, AConnectionEndedBeforeItsSessionStartedIsConnectedAgainWithinASecond) {
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> times;
  FakeService service;
  service.answer = [&](SessionServer& s, int attempt) {
    {
      std::lock_guard lock(mutex);
      times.push_back(std::chrono::steady_clock::now());
    }
    if (attempt == 1) s.SessionEnded(nullptr, true, 0);
  };
  SessionServer server;
  service.Bind(server);
  ServerStateRecorder recorder(server);
  server.Start();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return times.size() == 2;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_GE(times[1] - times[0], SessionServer::kDefaultInterval);
    EXPECT_LT(times[1] - times[0], 1s);
  }
  server.Stop();
  ASSERT_TRUE(recorder.WaitCount(3));
  // The attempt that ended left the state at 1: no second state-1 event.
  EXPECT_EQ(recorder.States(), (std::vector<int32_t>{1, 3, 0}));
}

// A peer that ends every session right after it started: after a few quick ends in a row the server waits the
// retry table's delay before it connects again, instead of every interval for ever; a stop ends that pause.
TEST_F(SessionServerTest, QuickEndsInARowPauseTheNextAttempt) {
  constexpr auto kPause = 400ms;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> times;
  FakeService service;
  service.answer = [&](SessionServer& s, int) {
    {
      std::lock_guard lock(mutex);
      times.push_back(std::chrono::steady_clock::now());
    }
    s.SessionStarted(nullptr);
    s.SessionEnded(nullptr, true, 0);
  };
  RetryDelayTable retry;
  retry.DefaultDelay = static_cast<uint32_t>(kPause.count());
  retry.FirstFloor = static_cast<uint32_t>(kPause.count());
  SessionServer server(20ms, SessionServer::kAttemptLimit, retry);
  service.Bind(server);
  server.Start();
  const size_t paused = SessionServer::kQuickEndsBeforePause + 1;
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return times.size() >= paused;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_GE(times[paused - 1] - times[paused - 2], kPause);
  }
  // Stopped during the next pause: the stop does not wait it out.
  ASSERT_TRUE(WaitUntil([&] { return server.State() == 1; }));
  const auto before = std::chrono::steady_clock::now();
  server.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, SessionServer::kStopWait);
  EXPECT_EQ(server.State(), 0);
}

TEST_F(SessionServerTest, AnAttemptCarriesTheEntrysValues) {
  FakeService service;
  SessionServer server(20ms);
  service.Bind(server);
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return service.attempts.load() == 1; }));
  server.Stop();
  std::lock_guard lock(service.mutex);
  const auto& v = service.calls.at(0);
  EXPECT_EQ(v.Host, "tcp");
  EXPECT_EQ(v.Port, 4711);
  EXPECT_EQ(v.Profile, SessionServer::kProfileText);
  const auto channels = netclient::RoleNames::ConnectChannels(v.Profile);
  EXPECT_EQ(channels.Local, v.Channel1);
  EXPECT_EQ(channels.Remote, v.Channel2);
  EXPECT_EQ(v.DisplayText, "127.0.0.1");
  EXPECT_EQ(v.Name, "entry-0");
  EXPECT_EQ(v.PostConnectText, "");
  EXPECT_EQ(v.Channel1, 9);
  EXPECT_EQ(v.Channel2, 10);
  EXPECT_EQ(v.ChannelParameter, 7);
  ASSERT_NE(v.Facade, nullptr);
  EXPECT_EQ(v.Facade->Settings, entry);
  EXPECT_TRUE(v.Flag1);
  EXPECT_TRUE(v.Flag2);
  EXPECT_FALSE(v.OptionsFlag);
  EXPECT_EQ(v.OptionsIdentity, foundation::Guid{});
  EXPECT_EQ(v.IdentityNumber, "");
}

TEST_F(SessionServerTest, RunningWritesTheAttemptTimesAndAStoppedServedSessionIsEnded) {
  FakeService service;
  service.answer = [](SessionServer& s, int) {
    s.SessionStarted(nullptr);
    s.SessionResult(nullptr, true, 0, false, 3);
  };
  SessionServer server(20ms);
  service.Bind(server);
  std::vector<std::pair<foundation::Guid, int32_t>> closed;
  server.SetCloser([&](const foundation::Guid& id, int32_t cause) { closed.emplace_back(id, cause); });
  ServerStateRecorder recorder(server);
  server.Start();
  ASSERT_TRUE(recorder.WaitCount(2));
  EXPECT_NE(entry->Time204().Ticks(), 0);
  EXPECT_EQ(entry->Time205(), entry->Time204());
  EXPECT_TRUE(WaitUntil([&] { return entry->Flag209() && entry->Flag208(); }));
  server.Stop();
  ASSERT_TRUE(recorder.WaitCount(4));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].second, SessionServer::kEndCause);
  EXPECT_EQ(entry->Value206(), 1);
}

// Stopping ends the served session, whose close asks for a reconnect as any close of an active session does;
// the stopping server does not start again.
TEST_F(SessionServerTest, TheCloseOfTheServedSessionDoesNotReviveAStoppingServer) {
  FakeService service;
  service.answer = [](SessionServer& s, int) {
    s.SessionStarted(nullptr);
    s.SessionResult(nullptr, true, 0, false, 3);
  };
  SessionServer server(20ms);
  service.Bind(server);
  server.SetCloser([&](const foundation::Guid&, int32_t) { server.SessionEnded(nullptr, true, 0); });
  ServerStateRecorder recorder(server);
  server.Start();
  ASSERT_TRUE(recorder.WaitCount(2));
  ASSERT_TRUE(WaitUntil([&] { return entry->Flag209(); }));
  server.Stop();
  ASSERT_TRUE(recorder.WaitCount(4));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(recorder.States(), (std::vector<int32_t>{1, 2, 3, 0}));
  EXPECT_EQ(server.State(), 0);
  EXPECT_EQ(service.attempts.load(), 1);
}

TEST_F(SessionServerTest, StartAndStopOutsideTheirStatesOnlyLog) {
  FakeService service;
  SessionServer server(20ms);
  service.Bind(server);
  ServerStateRecorder recorder(server);
  server.Stop();
  EXPECT_TRUE(recorder.States().empty());
  server.Start();
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return service.attempts.load() == 1; }));
  EXPECT_TRUE(server.IsActive());
  server.Stop();
  ASSERT_TRUE(recorder.WaitCount(3));
  EXPECT_FALSE(server.IsActive());
  server.Stop();
  EXPECT_EQ(recorder.States(), (std::vector<int32_t>{1, 3, 0}));
  EXPECT_EQ(service.attempts.load(), 1);
}

// A session that ends without asking for a reconnect leaves the server stopped, so the host can start it
// again.
TEST_F(SessionServerTest, AServerWhoseSessionEndedStartsAgain) {
  FakeService service;
  service.answer = [](SessionServer& s, int) { s.SessionStarted(nullptr); };
  SessionServer server(20ms);
  service.Bind(server);
  ServerStateRecorder recorder(server);
  server.Start();
  ASSERT_TRUE(recorder.WaitCount(2));
  server.SessionEnded(nullptr, false, 0);
  ASSERT_TRUE(recorder.WaitCount(4));
  ASSERT_TRUE(WaitUntil([&] { return server.State() == 0; }));
  server.Start();
  ASSERT_TRUE(recorder.WaitCount(6));
  EXPECT_EQ(recorder.States(), (std::vector<int32_t>{1, 2, 3, 0, 1, 2}));
  EXPECT_EQ(service.attempts.load(), 2);
  server.Stop();
}

// A session that started and ended without a reconnect while the worker was still in its connect: the
// worker's end left the start's wake-up behind, and the next run's attempt took it as its own and ended that
// run at once. Each attempt now waits for its own outcome.
TEST_F(SessionServerTest, WhatAnEndedRunLeftBehindDoesNotEndTheNextRunsAttempt) {
  std::atomic<int> attempts{0};
  SessionServer server(20ms);
  server.SetConnector([&](const SessionConnectValues&) {
    if (++attempts == 1) {
      server.SessionStarted(nullptr);
      server.SessionEnded(nullptr, false, 0);
    }
  });
  ServerStateRecorder recorder(server);
  server.Start();
  ASSERT_TRUE(recorder.WaitFor({1, 2, 3, 0})) << ::testing::PrintToString(recorder.States());
  ASSERT_TRUE(WaitUntil([&] { return server.State() == 0; }));
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return attempts.load() == 2; }));
  // Nobody answers the second attempt: the server stays starting.
  EXPECT_FALSE(recorder.WaitCount(6, 200ms)) << ::testing::PrintToString(recorder.States());
  EXPECT_EQ(recorder.States(), (std::vector<int32_t>{1, 2, 3, 0, 1}));
  EXPECT_EQ(server.State(), 1);
  server.Stop();
}

// A worker that ends on its own (here: no entry to serve) raises its last events after it has let go of its
// place; an owner that lets the server go as soon as it sees the final state must not free it under them.
TEST_F(SessionServerTest, AServerLetGoRightAfterItsWorkerEndedWaitsForItsLastEvents) {
  settings::SettingsController::ResetInstance();  // no entry
  auto server = std::make_unique<SessionServer>(20ms);
  std::atomic<bool> stopped{false};
  std::atomic<bool> closingDone{false};
  server->StateChanged.Subscribe([&](const ServerStateEventArgs& args) {
    if (args.State() == 0) stopped = true;
  });
  server->Closing.Subscribe([&] {
    std::this_thread::sleep_for(100ms);
    closingDone = true;
  });
  server->Start();
  ASSERT_TRUE(WaitUntil([&] { return stopped.load(); }));
  server.reset();
  EXPECT_TRUE(closingDone.load()) << "the server was freed while its worker still raised its events";
}

TEST(SessionServerStateTest, IsActiveOnlyInTheWorkingStates) {
  SessionServer server;
  for (int32_t state : {0, 1, 2, 3, 4}) {
    server.SetState(state);
    EXPECT_EQ(server.IsActive(), state >= 1 && state <= 3) << state;
  }
  server.SetState(0);
}

}  // namespace
}  // namespace tarvex::server

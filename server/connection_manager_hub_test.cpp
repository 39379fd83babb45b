/*
 * Runs the connection manager under the real session status hub, with a fake environment in place
 * of connections and time. One test follows the whole path: the hub takes the manager from the
 * provider function, starts it, passes on a failure raised by the connection service, and stops
 * it. The manager's worker waits on fake timers, so the test has to move the clock for it to get
 * anywhere.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/config/config_identity.h"
#include "foundation/shared/host_interface_options.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "netclient/connection/connection_service.h"
#include "server/connection_manager.h"
#include "server/session_status.h"
#include "server/testing/fake_manager_environment.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"
#include "transport/common/transport_exceptions.h"

namespace tarvex::server {
namespace {

using test::Eventually;

class ConnectionManagerHubTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    settings::SettingsEnvironment::SetUp();
    // The hub is process-wide, so state left by an earlier test is dropped before this one
    // configures it.
    SessionStatus::ResetInstance();
    foundation::HostInterfaceOptions::ResetInstance();
    settings::SettingsController::Instance()->SetIdentityText(
        foundation::ConfigIdentity::Instance().GetOrCreateGuid().ToString());
  }
  void TearDown() override {
    // Cleared first: the provider function refers to the test's local manager, which no longer
    // exists at this point.
    SessionStatus::SetManagerProvider(nullptr);
    SessionStatus::ResetInstance();
    foundation::HostInterfaceOptions::ResetInstance();
    settings::SettingsEnvironment::TearDown();
  }
};

// The hub takes the manager when configured without the session server, starts it with itself, hands it
// the connection service's failures, and stops it.
TEST_F(ConnectionManagerHubTest, TheHubDrivesTheManagerWhenConfiguredWithoutTheSessionServer) {
  auto env = std::make_shared<test::FakeManagerEnvironment>();
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetInstanceId("a");
  entry->SetText1("Entry A");
  entry->SetHost("tcp");
  entry->SetPort(5000);
  env->SetEntries({entry});
  ConnectionManagerTimes times;
  // Counted on the fake clock, so these 290000 ms, or 4 minutes 50 seconds, cost no real time.
  times.DirectAttemptLimit = 290000;
  times.StopWorkerLimit = 1000000000;
  auto manager = ConnectionManager::Create(env, times);
  SessionStatus::SetManagerProvider([&]() -> SessionProvider* { return manager.get(); });

  auto& hub = SessionStatus::Instance();
  hub.Configure(nullptr, false);
  ASSERT_EQ(SessionStatus::CurrentProvider(), manager.get());
  hub.Start();
  // Waits until the worker has set its start timer. Moving the clock earlier would let the worker
  // begin its sleep after the jump and leave it waiting.
  ASSERT_TRUE(Eventually([&] { return env->timers.PendingCount() == 1; }));
  env->Advance(times.StartSleep);
  ASSERT_TRUE(Eventually([&] { return env->Connects().size() == 1; }));

  // The connection service's failure event, as the hub follows it.
  netclient::ConnectionService::Instance().ConnectionFailed.Raise(
      std::any(std::string("attempt")), std::make_exception_ptr(transport::ConnectFailedException()));
  {
    // The worker runs on another thread, so the entry is read under the manager's lock.
    foundation::ReentrantLockGuard guard(manager->Lock(), true);
    EXPECT_EQ(manager->EntriesSnapshot().at(0)->State, -1);
    EXPECT_EQ(manager->EntriesSnapshot().at(0)->AttemptCount, 1);
  }

  // Stopping waits for a worker that itself waits on fake time, so the clock has to move while
  // Stop is running.
  test::StopWhileAdvancing(*env, [&] { hub.Stop(); }, times.RestartWait, times.StopWorkerLimit);
  EXPECT_FALSE(manager->HasWorker());
  EXPECT_TRUE(manager->EntriesSnapshot().empty());
}

}  // namespace
}  // namespace tarvex::server

// The connection manager as the hub's provider against the real connection service over loopback: the
// attempts go through the service's transports to a port that refuses or a listener that never answers, and
// their outcomes come back through the hub. The manager's own times run on a clock the test moves.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "foundation/common/manual_timer_service.h"
#include "foundation/config/config_identity.h"
#include "foundation/shared/host_interface_options.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "foundation/testing/eventually.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/security_channel_handler.h"
#include "server/connection_manager.h"
#include "server/remote_session_owner.h"
#include "server/session_status.h"
#include "settings/settings_controller.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::server {
namespace {

using namespace std::chrono_literals;
using foundation::Eventually;

// A loopback port that refuses every connection: bound and never listening, so that no other program on the
// machine can take it and answer while the test runs.
class RefusingPort {
 public:
  RefusingPort() : socket_(io_) {
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address("127.0.0.1"), 0});
  }
  int32_t Port() const { return socket_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

// A loopback listener that accepts and never says a word.
class SilentListener {
 public:
  SilentListener() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentListener() {
    io_.stop();
    thread_.join();
  }
  int32_t Port() const { return acceptor_.local_endpoint().port(); }
  int Accepted() const { return accepted_.load(); }

 private:
  void Accept() {
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      held_.push_back(std::move(socket));
      accepted_.fetch_add(1);
      Accept();
    });
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<asio::ip::tcp::socket> held_;  // on the io thread only
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

class ManagerServiceTest : public settings::SettingsEnvironment {
 public:
  void SetUp() override {
    settings::SettingsEnvironment::SetUp();
    // As the host's start-up makes them: the transports, the channel handler, remote sessions as the
    // connections' message sessions.
    netclient::Startup::StartProcess();
    netclient::SessionManager::SetChannelHandlerFactory(
        [] { return std::make_shared<netclient::SecurityChannelHandler>(); });
    RemoteSessionOwner::Install(netclient::ConnectionService::Instance());
    SessionStatus::ResetInstance();
    foundation::HostInterfaceOptions::ResetInstance();
    settings::SettingsController::Instance()->SetIdentityText(
        foundation::ConfigIdentity::Instance().GetOrCreateGuid().ToString());
  }
  void TearDown() override {
    if (started_) StopHub();
    SessionStatus::SetManagerProvider(nullptr);
    SessionStatus::ResetInstance();
    // Kept to the process's end, as the process-wide manager is: a delivery of the connection service's
    // failure event that began before the hub's stop may still reach it.
    static std::vector<std::shared_ptr<ConnectionManager>> retired;
    if (manager_) retired.push_back(std::move(manager_));
    foundation::HostInterfaceOptions::ResetInstance();
    // The service and its connector controller keep the last attempts' connectors: let them go while the task
    // pool and its timers still run, as a host stack's teardown does.
    netclient::ConnectionService::ReleaseInstance();
    netclient::ConnectorController::ReleaseInstance();
    settings::SettingsEnvironment::TearDown();
  }

  // One entry naming 127.0.0.1 at the port; the hub configured with the manager and started.
  void StartHub(int32_t port) {
    entry_ = std::make_shared<settings::HostSettings>();
    entry_->SetInstanceId("a");
    entry_->SetText1("127.0.0.1");
    entry_->SetHost("tcp");
    entry_->SetPort(port);
    auto environment = ConnectionManagerEnvironment::System({[this] { return now_.load(); }, &timers_});
    manager_ = ConnectionManager::Create(environment, times_);
    SessionStatus::SetManagerProvider([this]() -> SessionProvider* { return manager_.get(); });
    auto& hub = SessionStatus::Instance();
    hub.Configure(nullptr, false);
    ASSERT_EQ(SessionStatus::CurrentProvider(), manager_.get());
    // After the configuration, which loads the stored settings.
    settings::SettingsController::Instance()->HostEntries()->Insert(0, entry_);
    hub.Start();
    started_ = true;
    PassStartSleep();
  }

  // The new worker's first sleep, on the manager's clock.
  void PassStartSleep() {
    ASSERT_TRUE(Eventually([&] { return timers_.PendingCount() == 1; }));
    ASSERT_EQ(timers_.LastDueTime(), std::chrono::milliseconds(times_.StartSleep));
    Advance(times_.StartSleep);
  }

  // Stops the hub (and with it the manager) on a thread of its own; false when it did not return in time.
  bool StopHub() {
    started_ = false;
    auto stopped = std::async(std::launch::async, [] { SessionStatus::Instance().Stop(); });
    return stopped.wait_for(20s) == std::future_status::ready;
  }

  void Advance(int32_t milliseconds) {
    now_.fetch_add(milliseconds);
    timers_.Advance(std::chrono::milliseconds(milliseconds));
  }

  // The worker idles when its one wait is the idle wait of a pass with nothing to do, and no signal that
  // wakes that wait is waiting to be noticed.
  bool IdleNow() {
    auto& signals = manager_->Signals();
    return manager_->Status().State == 0 && timers_.PendingCount() == 1 &&
           !signals.IsSet(ManagerSignals::kReload) && !signals.IsSet(ManagerSignals::kChange) &&
           !signals.IsSet(ManagerSignals::kRestart);
  }
  bool Idle() { return Eventually([&] { return IdleNow(); }); }

  int32_t AttemptCount() {
    foundation::ReentrantLockGuard guard(manager_->Lock(), true);
    const auto entries = manager_->EntriesSnapshot();
    return entries.empty() ? -1 : entries[0]->AttemptCount;
  }
  // How far ahead of the manager's clock the entry's next attempt lies.
  int32_t NextAttemptIn() {
    foundation::ReentrantLockGuard guard(manager_->Lock(), true);
    const auto entries = manager_->EntriesSnapshot();
    return entries.empty() ? INT32_MIN : ConnectionManager::Elapsed(entries[0]->NextAttempt, now_.load());
  }

  // Moves the manager's clock on in steps while the worker idles, until `attempted` holds or `limit` has
  // passed; the milliseconds that passed, or -1.
  int32_t AdvanceUntil(const std::function<bool()>& attempted, int32_t limit, int32_t step = 1000) {
    for (int32_t passed = 0;; passed += step) {
      if (Eventually([&] { return attempted() || IdleNow(); })) {
        if (attempted()) return passed;
      }
      if (passed >= limit) return -1;
      Advance(step);
    }
  }

  ConnectionManagerTimes times_;
  foundation::ManualTimerService timers_;
  std::atomic<int32_t> now_{1000};
  std::shared_ptr<ConnectionManager> manager_;
  std::shared_ptr<settings::HostSettings> entry_;
  bool started_ = false;
};

// The manager's own attempt switches the connection service's settings source, which the hub forwards as a
// notice; that notice once made every entry due at once, and a refused entry was tried tens of thousands of
// times a minute. It is tried once, then not before the retry table's delay.
TEST_F(ManagerServiceTest, ARefusedEntryIsTriedAgainOnlyAfterTheRetryDelay) {
  const int32_t delay = times_.Retry.Delay(0, 1);
  RefusingPort refusing;
  StartHub(refusing.Port());
  ASSERT_TRUE(Eventually([&] { return AttemptCount() == 1; }))
      << AttemptCount();
  ASSERT_TRUE(Idle());
  // Longer than the settings' settle window: the failure's writes to the entry, settled, reload the entries,
  // and the back-off must survive that.
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(manager_->StartedCount(), 1);
  EXPECT_EQ(AttemptCount(), 1);
  EXPECT_EQ(NextAttemptIn(), delay);
  EXPECT_EQ(timers_.LastDueTime(), std::chrono::milliseconds(delay));

  Advance(delay - 1);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(manager_->StartedCount(), 1);
  Advance(1);
  ASSERT_TRUE(Eventually([&] { return AttemptCount() == 2; })) << AttemptCount();
  ASSERT_TRUE(Idle());
  EXPECT_EQ(manager_->StartedCount(), 2);
  EXPECT_EQ(NextAttemptIn(), times_.Retry.Delay(0, 2));
  EXPECT_TRUE(StopHub());
}

// After a failure, a lost connection (the hub's notice 16) or a stop and a start, the entry is tried again
// within the retry table's delay: the restart's hold on failed entries ends with the restart.
TEST_F(ManagerServiceTest, AfterAFailureALossOrARestartTheEntryIsTriedAgainWithinTheRetryDelay) {
  struct Case {
    const char* name;
    std::function<void(ManagerServiceTest&)> trigger;
  };
  const Case cases[] = {
      {"plain failure", [](ManagerServiceTest&) {}},
      {"connection lost after the attempt", [](ManagerServiceTest& t) { t.manager_->NotifyLost(16); }},
      {"stop then start",
       [](ManagerServiceTest& t) {
         ASSERT_TRUE(t.StopHub());
         SessionStatus::Instance().Start();
         t.started_ = true;
         t.PassStartSleep();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingPort refusing;
    StartHub(refusing.Port());
    ASSERT_TRUE(Eventually([&] { return AttemptCount() == 1; })) << AttemptCount();
    ASSERT_TRUE(Idle());
    const int32_t before = manager_->StartedCount();
    const int32_t finished = manager_->FinishedCount();
    c.trigger(*this);
    const int32_t passed =
        AdvanceUntil([&] { return manager_->StartedCount() > before; }, times_.Retry.Delay(0, 1));
    EXPECT_GE(passed, 0) << "no second attempt within the retry delay";
    // Its failure comes to this case's manager, not the next one's.
    EXPECT_TRUE(Eventually([&] { return manager_->FinishedCount() > finished; }));
    EXPECT_TRUE(StopHub());
    TearDown();
    SetUp();
  }
}

// A loss while the attempt is still under way (the listener accepted and never answers) ends the attempt;
// the entry is connected again within the retry table's delay, and the hub's stop returns in its time.
TEST_F(ManagerServiceTest, ALossDuringAnAttemptLeadsToTheNextAttempt) {
  auto listener = std::make_unique<SilentListener>();
  StartHub(listener->Port());
  ASSERT_TRUE(Eventually([&] { return listener->Accepted() == 1; }))
      << "attempts " << manager_->StartedCount() << ", finished " << manager_->FinishedCount();
  manager_->NotifyLost(16);
  const int32_t passed = AdvanceUntil([&] { return listener->Accepted() >= 2; }, times_.Retry.Delay(0, 1));
  EXPECT_GE(passed, 0) << "no second connection within the retry delay; hub " << manager_->Environment().HubState()
                       << " restart " << manager_->RestartInProgress() << " started " << manager_->StartedCount()
                       << " status " << manager_->Status().State << " " << manager_->Status().Text;
  // The listener's end closes the connections it held; their failures reach this hub, and none is left for
  // a later test or the process's exit.
  listener.reset();
  EXPECT_TRUE(Eventually([] { return netclient::ConnectionService::Instance().OwnConnectionCount() == 0; }));
  EXPECT_TRUE(StopHub()) << "the stop did not return";
}

}  // namespace
}  // namespace tarvex::server

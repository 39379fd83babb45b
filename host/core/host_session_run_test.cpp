// The host session's start, its stop order and its viewers, against the real session status hub, session
// server and stack, with the server's connection attempts answered by a fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config/memory_config_store.h"
#include "foundation/errors/exception_base.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/shared/host_interface_options.h"
#include "host/core/host_exception.h"
#include "host/core/host_session.h"
#include "host/core/viewer_session.h"
#include "netclient/connection/connection.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/session_factory.h"
#include "netclient/connection/session_request.h"
#include "netclient/connection/viewer_session_manager.h"
#include "netclient/testing/recording_viewer_session_manager.h"
#include "server/session_server.h"
#include "server/session_stack.h"
#include "server/session_status.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::host {
namespace {

using namespace std::chrono_literals;

// The upper bound of each wait. A passing test goes on as soon as its event arrives, so a long
// limit costs time only on failure.
constexpr auto kLimit = 10s;

using FakeViewerLink = netclient::RecordingViewerSessionManager;

// The host session's events in order, as short texts.
class EventLog {
 public:
  // The handlers capture this log and are not removed by it, so no event may be raised after the
  // log is gone. That is why tests that start the host wait for "stopped" before the log leaves
  // scope.
  explicit EventLog(HostSession& host) {
    host.StateChanged.Subscribe([this](HostSession&, const HostStateEventArgs& args) {
      Add("state " + std::to_string(args.State) + (args.Error ? " error" : ""));
    });
    host.ViewerConnected.Subscribe([this](HostSession&, const ViewerEventArgs& args) {
      // Add takes the same non-recursive mutex, so it has to come before the lock below.
      Add("viewer connected");
      std::lock_guard lock(mutex_);
      connected_.push_back(args.ViewerSession);
    });
    host.ViewerDisconnected.Subscribe([this](HostSession&, const ViewerEventArgs& args) {
      Add("viewer disconnected");
      std::lock_guard lock(mutex_);
      disconnected_.push_back(args.ViewerSession);
    });
    host.Closed.Subscribe([this](HostSession&) { Add("closed"); });
    host.Stopped.Subscribe([this](HostSession&) { Add("stopped"); });
  }
  // Searches the whole list, so an event recorded before the call is found at once. For the same
  // reason it cannot wait for a second occurrence of the same text. Returns false when the limit
  // passes.
  bool WaitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::shared_ptr<ViewerSession>> Connected() {
    std::lock_guard lock(mutex_);
    return connected_;
  }
  std::vector<std::shared_ptr<ViewerSession>> Disconnected() {
    std::lock_guard lock(mutex_);
    return disconnected_;
  }

 private:
  // Called from whichever thread raises the event, the server's and the stop's included, while the
  // test thread reads.
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::shared_ptr<ViewerSession>> connected_;
  std::vector<std::shared_ptr<ViewerSession>> disconnected_;
};

// These singletons outlive a single test. The fixture resets them at both ends, so a test neither
// inherits a server, hub or stack from the one before nor leaves its own behind.
void ResetStack() {
  server::SessionStatus::ResetInstance();
  server::SessionServer::ResetInstance();
  server::SessionStack::ClearInstance();
  server::SessionStack::ClearEnvironment();
  server::SessionStackConfig::Instance().Reset();
  netclient::ConnectionService::ReleaseInstance();
  netclient::ConnectorController::ReleaseInstance();
}

// Prepares an initialised shared store, one host entry in the controller and a session that is not
// started yet. Tests choose how connection attempts are answered before they call Start.
class HostSessionRunTest : public settings::SettingsEnvironment {
 protected:
  void SetUp() override {
    settings::SettingsEnvironment::SetUp();
    // Has to come before Initialize below, which changes nothing while a store from an earlier
    // test is still published.
    HostSession::ResetForTesting();
    foundation::HostInterfaceOptions::ResetInstance();
    ResetStack();
    store = std::make_shared<foundation::MemoryConfigStore>();
    HostSession::Initialize(store, 2, 7, 0, false);
    entry = std::make_shared<settings::HostSettings>();
    // The id that a viewer route must carry before its bar, as in "entry-0|brd4".
    entry->SetInstanceId("entry-0");
    entry->SetHost("tcp");
    entry->SetText1("127.0.0.1");
    entry->SetPort(4711);
    entry->SetOrder(0);
    // The entry goes straight into the controller, where Start looks for its preferred one. The
    // empty memory store has none to offer.
    settings::SettingsController::Instance()->HostEntries()->Insert(0, entry);
    // Held by a shared_ptr because Start and the background stop use weak_from_this and
    // shared_from_this.
    host = std::make_shared<HostSession>(std::make_shared<foundation::IosEnvironment>());
  }
  void TearDown() override {
    // Joined first: destroying a std::thread that is still joinable ends the process, and each
    // thread works on the server that is reset below.
    for (auto& thread : answers) thread.join();
    // The session goes before the stack is reset, because its destructor may still have
    // subscriptions to take back from the hub and the server.
    host.reset();
    ResetStack();
    HostSession::ResetForTesting();
    foundation::HostInterfaceOptions::ResetInstance();
    settings::SettingsEnvironment::TearDown();
  }

  // The server's next connection attempt is answered on another thread, as the connection service does.
  void AnswerAttempts(std::function<void(server::SessionServer&)> answer) {
    // The connector is set on the present server instance, so a test that starts again after a
    // teardown calls this once more.
    auto server = server::SessionServer::Instance();
    // Held weakly: the server keeps its connector.
    server->SetConnector([this, weak = std::weak_ptr(server), answer](const server::SessionConnectValues&) {
      // Attempts can arrive on another thread than the test's, so adding to the list is guarded.
      std::lock_guard lock(answersMutex);
      // The weak pointer is locked while the capture is made, so the new thread owns the server
      // until its answer is done. The connector itself returns without waiting for that answer.
      answers.emplace_back([server = weak.lock(), answer] { answer(*server); });
    });
  }
  // The answer of a successful attempt, which takes the server from state 1 to state 2.
  static void Started(server::SessionServer& server) { server.SessionStarted(nullptr); }

  // A viewer connection as the hub hands it to the connection factory: host-opened, for the entry.
  std::shared_ptr<netclient::Connection> ViewerConnection(bool hostOpened = true, std::string route = "entry-0|brd4",
                                                          bool throughHub = true) {
    // Kind and address are fixed; the arguments vary what decides about acceptance. The route's
    // part before the bar is compared with the selected entry, and hostOpened is what the request
    // reports as HostOpened.
    const netclient::SessionRequest request(
        netclient::ConnectionDescriptor{std::string(HostSession::kViewerKindB), "127.0.0.1", route, {}}, nullptr,
        hostOpened);
    // A filled std::any stands for a connection that came through the hub and an empty one for a
    // connection that did not. A refused request gives a null connection.
    return netclient::ConnectionService::Instance().Factory().Create(throughHub ? std::any(1) : std::any(), request);
  }

  std::shared_ptr<foundation::MemoryConfigStore> store;
  std::shared_ptr<settings::HostSettings> entry;
  std::shared_ptr<HostSession> host;
  // Guards the list below while connectors add to it.
  std::mutex answersMutex;
  std::vector<std::thread> answers;
};

TEST(HostSessionConstructionTest, ANullEnvironmentAndAStartBeforeInitializeFail) {
  EXPECT_THROW(HostSession(nullptr), std::invalid_argument);
  // Drops any store an earlier test left, since this test does not use the fixture and needs Start
  // to find none.
  HostSession::ResetForTesting();
  auto host = std::make_shared<HostSession>(std::make_shared<foundation::IosEnvironment>());
  EXPECT_THROW(host->Start(2, 0), std::logic_error);
  // The missing store is noticed before the first subscription, so there is nothing to take back.
  EXPECT_FALSE(server::SessionServer::Instance()->StateChanged.HasSubscribers());
}

// Runs three ways to end a session through the same checks. They differ in who begins the stop,
// but each must end with state 0, then closed, then stopped.
TEST_F(HostSessionRunTest, StopOrderThroughDisconnectAndWhenTheServerEndsOnItsOwn) {
  struct Case {
    const char* name;
    std::function<void(server::SessionServer&)> answer;
    // Runs once the server runs (state 2); none: the case does not reach it.
    std::function<void(HostSession&)> whileRunning;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"disconnect", Started, [](HostSession& h) { EXPECT_EQ(h.Disconnect(), 1); },
       {"state 1", "state 2", "state 3", "state 0", "closed", "stopped"}},
      {"connection failure",
       [](server::SessionServer& s) {
         // The error given here must come out again with state 4. The expected list has it twice
         // before state 0, and state 2 is absent because the connection was not made.
         s.ConnectionFailed({}, std::make_exception_ptr(foundation::ExceptionBase("refused", nullptr, -5)));
       },
       nullptr, {"state 1", "state 4 error", "state 4 error", "state 0", "closed", "stopped"}},
      {"session ended without reconnect", Started,
       [](HostSession& h) { h.Server()->SessionEnded(nullptr, false, 0); },
       {"state 1", "state 2", "state 3", "state 0", "closed", "stopped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Before Start, which may begin the first attempt at once.
    AnswerAttempts(c.answer);
    // Subscribed before Start so that "state 1" is not missed.
    EventLog log(*host);
    host->Start(2, 0);
    ASSERT_TRUE(host->SelectedHost());
    EXPECT_EQ(host->SelectedHost()->InstanceId(), "entry-0");
    // The hub has to be driven by the same server whose states this session relays.
    EXPECT_EQ(server::SessionStatus::CurrentProvider(), host->Server().get());
    // The failure case does not reach state 2, so waiting for it there would use up the whole
    // limit and fail.
    if (c.whileRunning) {
      ASSERT_TRUE(log.WaitFor("state 2"));
      c.whileRunning(*host);
    }
    ASSERT_TRUE(log.WaitFor("stopped"));
    // Nothing follows the teardown.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.Events(), c.events);
    // The teardown saved the settings document and left a stack that starts again from scratch.
    std::optional<std::string> document;
    // The store began empty, so the entry's address in the document shows that the teardown wrote
    // it.
    store->GetValue(SharedStore::kHostSettingsKey, document);
    EXPECT_TRUE(document && document->find("127.0.0.1") != std::string::npos);
    EXPECT_FALSE(server::SessionStatus::Instance().IsStarted());
    // The factories are registered per start, and the teardown has to remove them again.
    EXPECT_FALSE(netclient::ConnectionService::Instance().Factory().Sessions().Has(HostSession::kViewerKindB));
    // A new session for the next case: the handlers on the old one capture the log that leaves
    // scope at the end of this round.
    host = std::make_shared<HostSession>(std::make_shared<foundation::IosEnvironment>());
  }
}

// The stack's stop notification can come before the server's close (its worker outlived the stop's wait):
// the teardown then waits for the close, so Closed still comes first and Stopped once.
TEST_F(HostSessionRunTest, AStopNoticeBeforeTheServersCloseStillEndsWithClosedThenStopped) {
  AnswerAttempts(Started);
  EventLog log(*host);
  host->Start(2, 0);
  ASSERT_TRUE(log.WaitFor("state 2"));
  // Called by hand while the server still runs. closedRaised_ is false at this point, so the call
  // only marks the teardown as pending, and the short sleep gives a wrongly early "stopped" time
  // to show up.
  host->OnStopRequested();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"state 1", "state 2"}));
  // The hub stops the server; its worker's end brings the close.
  server::SessionStatus::Instance().Stop();
  ASSERT_TRUE(log.WaitFor("stopped"));
  std::this_thread::sleep_for(50ms);
  // The close finds the pending mark and starts the teardown itself. The full list also shows that
  // "stopped" is not recorded a second time.
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"state 1", "state 2", "state 3", "state 0", "closed", "stopped"}));
}

TEST_F(HostSessionRunTest, AStartWithoutAnEntryFailsAndLeavesNothingSubscribed) {
  // Start fails only after it has subscribed to the server, the hub and the stack and registered
  // the factories, so this exercises the undoing of a start that got far.
  settings::SettingsController::Instance()->HostEntries()->Clear();
  EXPECT_THROW(host->Start(2, 0), HostException);
  EXPECT_FALSE(server::SessionServer::Instance()->StateChanged.HasSubscribers());
  EXPECT_FALSE(server::SessionServer::Instance()->Closing.HasSubscribers());
  EXPECT_FALSE(server::SessionStack::Instance()->StopRequested.HasSubscribers());
  EXPECT_FALSE(server::SessionStatus::Instance().Notified.HasSubscribers());
  // The settings subscription comes after the search for an entry, so this one was not reached;
  // the others above were made and taken back.
  EXPECT_FALSE(settings::ExtendedSettings::Instance()->Changed.HasSubscribers());
  EXPECT_FALSE(netclient::ConnectionService::Instance().Factory().Sessions().Has(HostSession::kViewerKindA));
  // The stack's start is the last step, so the failure must leave the hub unstarted.
  EXPECT_FALSE(server::SessionStatus::Instance().IsStarted());

  // With an entry the same session starts.
  settings::SettingsController::Instance()->HostEntries()->Insert(0, entry);
  AnswerAttempts(Started);
  EventLog log(*host);
  // Works on the same object because the failed start emptied the subscription slot; otherwise
  // this call would throw std::logic_error.
  host->Start(2, 0);
  ASSERT_TRUE(log.WaitFor("state 2"));
  // No viewer is served, so this stops the stack. The wait after it keeps the log alive until the
  // last event.
  host->Disconnect();
  ASSERT_TRUE(log.WaitFor("stopped"));
}

TEST_F(HostSessionRunTest, ServerStatesAreRelayedWithinZeroToFour) {
  EventLog log(*host);
  const auto error = std::make_exception_ptr(std::runtime_error("failed"));
  // Calls the handler directly, without a start. 7 and -1 lie outside the range on either side and
  // must leave no trace in the list.
  for (const int32_t state : {0, 1, 2, 3, 7, -1}) host->OnServerStateChanged(nullptr, state);
  host->OnServerStateChanged(error, 4);
  host->OnServerStateChanged(error, 2);  // only a failure carries the error
  EXPECT_EQ(log.Events(), (std::vector<std::string>{"state 0", "state 1", "state 2", "state 3", "state 4 error",
                                                    "state 2"}));
}

// Each round starts with mode 3, changes both options while the server runs and looks at them
// after the stop: flags 0 keeps the changed 5 and 5, flags 1 brings back 3 and 7.
TEST_F(HostSessionRunTest, TheTeardownRestoresTheHostOptionsOnlyWithFlags) {
  for (const uint8_t flags : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(static_cast<int>(flags));
    AnswerAttempts(Started);
    EventLog log(*host);
    host->Start(3, flags);
    const auto options = foundation::HostInterfaceOptions::Instance();
    EXPECT_EQ(static_cast<int32_t>(options->Mode2()), 3);
    EXPECT_EQ(static_cast<int32_t>(options->Mode3()), 7);
    ASSERT_TRUE(log.WaitFor("state 2"));
    // A value that differs from what Start set; without it, restored options could not be told
    // from untouched ones.
    options->SetMode2(foundation::HostOptionMode2{5});
    options->SetMode3(foundation::HostOptionMode3{5});
    host->Disconnect();
    ASSERT_TRUE(log.WaitFor("stopped"));
    EXPECT_EQ(static_cast<int32_t>(options->Mode2()), flags ? 3 : 5);
    EXPECT_EQ(static_cast<int32_t>(options->Mode3()), flags ? 7 : 5);
    // With flags the stored settings are loaded again and the new hub has taken the options.
    EXPECT_EQ(HostSession::SharedStore()->HostSettingsLoaded(), flags != 0);
    // Only the round with flags calls RefreshOptions in its teardown, so the hub is initialised
    // again in that round alone.
    EXPECT_EQ(server::SessionStatus::Instance().IsInitialized(), flags != 0);
    // The next round needs a session without handlers into this round's log.
    host = std::make_shared<HostSession>(std::make_shared<foundation::IosEnvironment>());
  }
}

// Starts the host and waits until the server runs, with fake links in place of the adapter over a
// connection's manager. A test reads what a viewer was told from its link and raises the link's
// Closed itself.
class HostSessionViewerTest : public HostSessionRunTest {
 protected:
  void SetUp() override {
    HostSessionRunTest::SetUp();
    host->SetViewerLinkFactory([this](netclient::Connection&) -> std::shared_ptr<netclient::ViewerSessionManager> {
      auto link = std::make_shared<FakeViewerLink>();
      // Kept in the order of the viewers, so links[0] belongs to the first one and links[1] to the
      // second.
      links.push_back(link);
      return link;
    });
    AnswerAttempts(Started);
    // Made here and held by pointer, because the host it subscribes to exists only after the base
    // SetUp.
    log = std::make_unique<EventLog>(*host);
    host->Start(2, 0);
    ASSERT_TRUE(log->WaitFor("state 2"));
  }
  void TearDown() override {
    // Server() is still set after a stop, so this also runs when the test has already stopped the
    // host. Disconnect then finds no stack to stop, and the wait finds the "stopped" recorded
    // earlier.
    if (host && host->Server()) {
      host->Disconnect();
      // With a viewer served, the first Disconnect only asked it to close. The fake does not
      // report its close by itself, so the test raises Closed to detach the viewer, and the second
      // Disconnect can then stop the stack.
      if (host->CurrentViewer()) {
        links.front()->Closed.Raise();
        host->Disconnect();
      }
      EXPECT_TRUE(log->WaitFor("stopped"));
    }
    // "stopped" is the last event of a run, so the log can go before the base fixture drops the
    // host.
    log.reset();
    HostSessionRunTest::TearDown();
  }

  std::vector<std::shared_ptr<FakeViewerLink>> links;
  std::unique_ptr<EventLog> log;
};

// Only a connection the host opened for its selected entry, accepted by the hub, becomes a viewer session;
// any other is refused before its session is started, so no record reaches it.
TEST_F(HostSessionViewerTest, OnlyAnAcceptedHostOpenedConnectionForTheEntryGetsAViewerSession) {
  struct Case {
    const char* name;
    bool hostOpened;
    std::string route;
    bool throughHub;
    bool made;
  };
  // Each refused row differs from the accepted first one in a single value, so a wrong result
  // points at the check that failed.
  const Case cases[] = {
      {"accepted", true, "entry-0|brd4", true, true},
      {"accepted by a listener", false, "entry-0|brd4", true, false},
      {"for another entry", true, "entry-9|brd4", true, false},
      {"without an entry key", true, "", true, false},
      {"not through the hub", true, "entry-0|brd4", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Creates the connection without starting it: acceptance is decided here, while the viewer
    // session and its link would come with Start.
    const auto connection = ViewerConnection(c.hostOpened, c.route, c.throughHub);
    EXPECT_EQ(static_cast<bool>(connection), c.made);
  }
  EXPECT_TRUE(links.empty()) << "no viewer session is made before the connection starts";

  // Through the hub's own handler: a refused viewer connection is never attached.
  netclient::SessionRequest request(
      netclient::ConnectionDescriptor{std::string(HostSession::kViewerKindB), "127.0.0.1", "entry-0|brd4", {}},
      nullptr, false);
  // The same refusal seen from the hub: the request is not host-opened, so no owner is made for
  // it, Attach throws and the count stays at 0.
  auto& hub = server::SessionStatus::Instance();
  EXPECT_ANY_THROW(hub.Attach(request));
  EXPECT_EQ(hub.ConnectionCount(), 0u);
  EXPECT_TRUE(links.empty());
}

TEST_F(HostSessionViewerTest, ASecondViewerIsRefusedAndOnlyTheServedOneDetaches) {
  const auto first = ViewerConnection();
  ASSERT_TRUE(first);
  // Starting the connection binds its owner, which makes the viewer session and lets it join. It
  // happens within this call, so the checks below need no wait.
  first->Start();
  ASSERT_EQ(links.size(), 1u);
  ASSERT_TRUE(host->CurrentViewer());
  // Keeps the first viewer for comparison after it has left the session.
  const auto served = host->CurrentViewer();
  EXPECT_EQ(links[0]->Calls(), std::vector<std::string>{"Activate"});

  const auto second = ViewerConnection();
  ASSERT_TRUE(second);
  second->Start();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(host->CurrentViewer(), served);
  const auto refused = links[1]->Calls();
  // The first call is not compared. The second must be the close with kSecondViewerRefused,
  // written in hex as C004C012.
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[1], "Close C004C012");

  // The refused viewer's close leaves the served one alone.
  links[1]->Closed.Raise();
  EXPECT_EQ(host->CurrentViewer(), served);

  // Disconnect closes the served viewer and keeps the server running.
  EXPECT_EQ(host->Disconnect(), 0);
  EXPECT_EQ(links[0]->Calls(), (std::vector<std::string>{"Activate", "Close 8A0D0304", "Release 0"}));
  EXPECT_EQ(host->Server()->State(), 2);
  // Until the link reports its close the viewer stays the current one; Disconnect alone does not
  // detach it.
  links[0]->Closed.Raise();
  EXPECT_EQ(host->CurrentViewer(), nullptr);
  EXPECT_EQ(log->Disconnected(), std::vector<std::shared_ptr<ViewerSession>>{served});
  // One entry: the refused viewer was not announced as connected, and so it is not expected among
  // the disconnected ones either.
  EXPECT_EQ(log->Connected(), std::vector<std::shared_ptr<ViewerSession>>{served});

  // Without a viewer, Disconnect stops the stack.
  EXPECT_EQ(host->Disconnect(), 1);
  ASSERT_TRUE(log->WaitFor("stopped"));
  // The first two events, "state 1" and "state 2", come from SetUp and are skipped below. The rest
  // shows that the viewer came and went while the server kept running.
  const auto events = log->Events();
  EXPECT_EQ(std::vector<std::string>(events.begin() + 2, events.end()),
            (std::vector<std::string>{"viewer connected", "viewer disconnected", "state 3", "state 0", "closed",
                                      "stopped"}));
}

}  // namespace
}  // namespace tarvex::host

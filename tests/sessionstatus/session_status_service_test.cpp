// The host core's sequence through the session status hub (Configure with the session server, then Start)
// with the real connection service: the hub starts the process's session server, forwards the service's
// failure to it, and Stop stops it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "foundation/common/task_pool.h"
#include "foundation/testing/closed_port.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/session_manager.h"
#include "server/remote_session_owner.h"
#include "server/session_server.h"
#include "server/session_server_exception.h"
#include "server/session_status.h"
#include "server/testing/service_process_environment.h"
#include "settings/settings_controller.h"

namespace tarvex::server {
namespace {

using namespace std::chrono_literals;
constexpr auto kPeerLimit = 20s;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::ServiceProcessEnvironment("tarvex_status_service_", false));

using foundation::ClosedPort;

TEST(SessionStatusServiceTest, TheHubRunsTheSessionServerAndForwardsItsFailure) {
  auto& hub = SessionStatus::Instance();
  hub.Initialize();
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetInstanceId("entry-0");
  entry->SetHost("tcp");
  entry->SetText1("127.0.0.1");
  entry->SetPort(ClosedPort());
  settings::SettingsController::Instance()->HostEntries()->Insert(0, entry);

  auto server = SessionServer::Instance();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> states;
  std::vector<std::exception_ptr> errors;
  auto token = server->StateChanged.Subscribe([&](const ServerStateEventArgs& args) {
    std::lock_guard lock(mutex);
    states.push_back(args.State());
    if (args.Error()) errors.push_back(args.Error());
    changed.notify_all();
  });

  hub.Configure(nullptr, true);
  ASSERT_EQ(SessionStatus::CurrentProvider(), server.get());
  hub.Start();
  {
    std::unique_lock lock(mutex);
    // Starting, then failed: the failure came from the connection service through the hub.
    ASSERT_TRUE(changed.wait_for(lock, kPeerLimit, [&] { return states.size() >= 2; }))
        << ::testing::PrintToString(states);
    EXPECT_EQ(states[0], 1);
    EXPECT_EQ(states[1], 4);
    ASSERT_FALSE(errors.empty());
    EXPECT_LT(SessionServerException::CodeOf(errors[0]), 0);
  }
  hub.Stop();
  EXPECT_FALSE(hub.IsStarted());
  server->StateChanged.Unsubscribe(token);
  server->Stop();
}

}  // namespace
}  // namespace tarvex::server

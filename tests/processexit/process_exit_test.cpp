// A host process that returns from main while a connection is still open (one of the connection service's
// own, or one attached to the session status hub), or while the session server is serving, must end. The parent test runs this binary again (a filter
// selects the child test); the child opens one connection through the real connection service to the test
// peer and leaves it open; the parent gives the child's exit a time limit and ends it when the limit passes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/shared/host_interface_options.h"
#include "foundation/testing/eventually.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/role_names.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/security_channel_handler.h"
#include "server/call_kinds.h"
#include "server/remote_session_owner.h"
#include "server/server_state_event_args.h"
#include "server/session_server.h"
#include "server/session_status.h"
#include "settings/host_settings.h"
#include "settings/settings_controller.h"
#include "tools/testpeer/testpeer_process.h"

extern char** environ;

namespace tarvex::tests {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortVariable = "TARVEX_EXIT_CHILD_PEER_PORT";
constexpr const char* kHubVariable = "TARVEX_EXIT_CHILD_HUB";
constexpr const char* kServerVariable = "TARVEX_EXIT_CHILD_SERVER";
// Far below the message session's own wait for its receive loop (30 s), which a stopped pool never ends.
constexpr auto kExitLimit = 15s;

std::filesystem::path Home() {
  static const auto home =
      std::filesystem::temp_directory_path() / ("tarvex_process_exit_" + std::to_string(::getpid()));
  return home;
}

// The child: starts as the host's programs start, opens one connection through the connection service and
// returns with it still open. A kind without a handler gives a connection of the service's own (served by a
// remote session); with the hub started, a kind the hub registers is attached to the hub.
TEST(ProcessExitChild, LeavesAConnectionOpen) {
  const char* port = std::getenv(kPortVariable);
  if (!port) GTEST_SKIP() << "runs only in the process the parent test starts";
  const bool hub = std::getenv(kHubVariable) != nullptr;
  netclient::Startup::StartProcess();
  netclient::SessionManager::SetChannelHandlerFactory(
      [] { return std::make_shared<netclient::SecurityChannelHandler>(); });
  auto& service = netclient::ConnectionService::Instance();
  server::RemoteSessionOwner::Install(service);
  std::string role(netclient::RoleNames::kRole1);
  if (hub) {
    // Mode 2 turns on the pair whose first kind the hub then registers.
    foundation::HostInterfaceOptions::Instance()->SetMode2(foundation::HostOptionMode2{2});
    server::SessionStatus::Instance().Initialize();
    server::SessionStatus::Instance().Start();
    role = std::string(server::call_kinds::kPairs[1].First);
    ASSERT_TRUE(service.IsRegistered(role));
  }

  std::mutex mutex;
  std::shared_ptr<netclient::SessionManager> up;
  auto& controller = netclient::ConnectorController::Instance();
  const auto token = controller.Event01.Subscribe(
      [&](const std::string&, const std::shared_ptr<netclient::SessionManager>& session) {
        std::lock_guard lock(mutex);
        up = session;
      });
  const auto channels = netclient::RoleNames::ConnectChannels(role);
  service.Connect("tcp", std::atoi(port), role, "127.0.0.1", "entry-0|exit", "", channels.Local, channels.Remote, 7,
                  nullptr, std::nullopt, false, true, std::nullopt, "");
  ASSERT_TRUE(foundation::Eventually(
      [&] {
        std::lock_guard lock(mutex);
        return up && up->CurrentState() == netclient::SessionManager::kEstablished;
      },
      tools::kPeerLimit));
  controller.Event01.Unsubscribe(token);
  if (hub) {
    EXPECT_EQ(server::SessionStatus::Instance().ConnectionCount(), 1u);
    EXPECT_EQ(service.OwnConnectionCount(), 0u);
  } else {
    EXPECT_EQ(service.OwnConnectionCount(), 1u);
  }
}

// The child: the process-wide session server serving an entry (the attempt answered as started), so its
// worker waits for its next check on a pool timer when the child returns.
TEST(ProcessExitChild, LeavesTheSessionServerServing) {
  if (!std::getenv(kServerVariable)) GTEST_SKIP() << "runs only in the process the parent test starts";
  netclient::Startup::StartProcess();
  auto entry = std::make_shared<settings::HostSettings>();
  entry->SetInstanceId("entry-0");
  entry->SetHost("tcp");
  entry->SetText1("127.0.0.1");
  entry->SetPort(4711);
  settings::SettingsController::Instance()->HostEntries()->Insert(0, entry);
  auto server = server::SessionServer::Instance();
  std::atomic<int> attempts{0};
  server->SetConnector([&](const server::SessionConnectValues&) { ++attempts; });
  server->Start();
  ASSERT_TRUE(foundation::Eventually([&] { return attempts.load() == 1; }));
  server->SessionStarted(nullptr);
  server->SessionResult(nullptr, true, 0, false, 3);
  ASSERT_TRUE(foundation::Eventually(
      [&] { return server->State() == static_cast<int32_t>(server::ServerState::kRunning); }));
  server->SetConnector(nullptr);
}

// The child's exit status, or -1 when it died of a signal; nullopt when it did not end within the limit (it is
// ended then).
std::optional<int> RunChild(int32_t port, const char* variable, const char* filter, std::string& output) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<std::string> arguments{"/proc/self/exe", std::string("--gtest_filter=ProcessExitChild.") + filter};
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables{std::string(kPortVariable) + "=" + std::to_string(port),
                                     "TARVEX_APP_GROUP_HOME=" + (Home() / "child").string()};
  if (variable) variables.emplace_back(std::string(variable) + "=1");
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("TARVEX_APP_GROUP_HOME=")) variables.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (error != 0) {
    ::close(out[0]);
    return -1;
  }
  std::thread reader([&output, fd = out[0]] {
    char chunk[512];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
    ::close(fd);
  });
  std::optional<int> result;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + kExitLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!result) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  reader.join();
  return result;
}

TEST(ProcessExitTest, AProcessThatReturnsWithAConnectionStillOpenEnds) {
  if (std::getenv(kPortVariable) || std::getenv(kServerVariable)) GTEST_SKIP();
  struct Case {
    const char* name;
    const char* variable;
    const char* filter;
  };
  const Case cases[] = {
      {"a connection of the service's own", nullptr, "LeavesAConnectionOpen"},
      {"a connection attached to the hub", kHubVariable, "LeavesAConnectionOpen"},
      {"the session server serving", kServerVariable, "LeavesTheSessionServerServing"},
  };
  std::filesystem::create_directories(Home() / "child");
  {
    tools::PeerProcess peer({"--port", "0"}, Home() / "peer");
    const int32_t port = peer.Port();
    ASSERT_GT(port, 0) << peer.Output();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::string output;
      const auto status = RunChild(port, c.variable, c.filter, output);
      ASSERT_TRUE(status) << "the child did not end within the limit:\n" << output;
      EXPECT_EQ(*status, 0) << output;
      // The child ran its test rather than skipping it.
      EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
      EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(Home(), ignored);
}

}  // namespace
}  // namespace tarvex::tests

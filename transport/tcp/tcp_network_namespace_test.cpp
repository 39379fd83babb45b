// Connect failures from the real kernel and resolver, inside a network namespace made for the test: it has
// only a loopback interface that is down and no route anywhere, so every failure comes back at once and no
// packet or name lookup can leave the machine. The parent test runs this binary again under `unshare` with
// a filter that selects the child test.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "foundation/errors/cause_code.h"
#include "foundation/testing/run_blocking.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/socket_error_to_cause.h"
#include "transport/tcp/tcp_connection_transport.h"

extern char** environ;

namespace tarvex::transport {

using foundation::RunBlocking;
namespace {

constexpr const char* kChildVariable = "TARVEX_IN_EMPTY_NETWORK_NAMESPACE";

int32_t ConnectCause(asio::thread_pool& pool, const std::string& host) {
  auto connector = std::make_shared<TcpConnector>(pool.get_executor());
  auto transport = std::make_shared<TcpConnectionTransport>(connector);
  try {
    RunBlocking(pool.get_executor(), transport->ConnectAsync(transport_kind::kTcp, host, 9, {}));
  } catch (const SocketException& e) {
    return SocketErrorToCause(e.SocketErrorCode());
  }
  return 0;
}

TEST(EmptyNetworkNamespaceChild, FailuresComeBackAtOnceWithTheirCauses) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only inside the namespace the parent test makes";
  asio::thread_pool pool(2);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ConnectCause(pool, "127.0.0.1"), foundation::CauseCode::kNetworkUnreachable);
  EXPECT_EQ(ConnectCause(pool, "no-such-host.invalid"), foundation::CauseCode::kHostNotFound);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(EmptyNetworkNamespaceTest, UnreachableAndUnknownHostMapToTheirCauses) {
  if (std::getenv(kChildVariable)) GTEST_SKIP();
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no user and network namespaces here";
  std::vector<std::string> arguments{"unshare", "-rn", "/proc/self/exe",
                                     "--gtest_filter=EmptyNetworkNamespaceChild.*"};
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  arguments[2].assign(self, static_cast<size_t>(length));
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment{std::string(kChildVariable) + "=1"};
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the test inside the namespace failed; run it alone to see why";
}

}  // namespace
}  // namespace tarvex::transport

// Connect failures from the real kernel and resolver, inside a network namespace made for the test: it has
// only a loopback interface that is down and no route anywhere, so every failure comes back at once and no
// packet or name lookup can leave the machine. The parent test runs this binary again under `unshare` with
// a filter that selects the child test.
#include <gtest/gtest.h>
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
#include "transport/tcp/self_in_namespace.h"
#include "transport/tcp/tcp_connection_transport.h"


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
  EXPECT_EQ(RunSelfInNamespace({"unshare", "-rn"}, "EmptyNetworkNamespaceChild.*", kChildVariable), 0)
      << "the test inside the namespace failed; run it alone to see why";
}

}  // namespace
}  // namespace tarvex::transport

// Transports on a host without IPv6. The parent test runs this binary again in a network namespace of its
// own (loopback up, IPv6 switched off) where a system-call filter also refuses every IPv6 socket, as a kernel
// built or booted without IPv6 does; a filter selects the child test.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>

#include "foundation/testing/run_blocking.h"
#include "transport/tcp/self_in_namespace.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tcp/tcp_server_transport.h"

namespace tarvex::transport {
namespace {
using foundation::RunBlocking;

constexpr const char* kChildVariable = "TARVEX_IN_NAMESPACE_WITHOUT_IPV6";

bool BringLoopbackUp() {
  const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (control < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
  ::close(control);
  return up;
}

bool RefuseIpv6Sockets() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAFNOSUPPORT & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A resolver that answers an IPv6 address first, as a dual-stack name does.
class BothFamiliesResolver final : public HostResolver {
 public:
  asio::awaitable<std::vector<asio::ip::address>> ResolveAsync(std::string) override {
    co_return std::vector{asio::ip::make_address("::1"), asio::ip::make_address("127.0.0.1")};
  }
};

TEST(WithoutIpv6Child, TransportsFallBackToIpv4) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs only inside the namespace the parent test makes";
  ASSERT_TRUE(BringLoopbackUp());
  std::ofstream("/proc/sys/net/ipv6/conf/all/disable_ipv6") << "1";
  ASSERT_TRUE(RefuseIpv6Sockets());
  ASSERT_LT(::socket(AF_INET6, SOCK_STREAM, 0), 0);

  asio::thread_pool pool(2);
  TcpServerTransport server(pool.get_executor());
  const int32_t port = server.Listen(0);
  for (const char* host : {"127.0.0.1", "dual.test"}) {
    SCOPED_TRACE(host);
    auto connector = std::make_shared<TcpConnector>(pool.get_executor(), std::make_shared<BothFamiliesResolver>());
    std::shared_ptr<TcpConnectionTransport> transport;
    ASSERT_NO_THROW(transport = std::make_shared<TcpConnectionTransport>(connector));
    auto info = RunBlocking(pool.get_executor(), transport->ConnectAsync(transport_kind::kTcp, host, port, {}));
    EXPECT_EQ(info.Endpoint.Address.Host, "127.0.0.1");
    auto accepted = RunBlocking(pool.get_executor(), server.AcceptAsync());
    ASSERT_TRUE(accepted.has_value());
    const uint8_t byte = 9;
    RunBlocking(pool.get_executor(), transport->GetStream()->WriteBytesAsync({&byte, 1}));
    uint8_t received = 0;
    auto* connection = dynamic_cast<TcpConnectionTransport*>(accepted->Connection.get());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(RunBlocking(pool.get_executor(), connection->GetStream()->ReadAsync({&received, 1})), 1u);
    EXPECT_EQ(received, byte);
  }
}

TEST(WithoutIpv6Test, TransportsFallBackToIpv4) {
  if (std::getenv(kChildVariable)) GTEST_SKIP();
  // Needs the rights to make a network namespace; the test machines run the suite as root.
  ASSERT_EQ(std::system("unshare -n true >/dev/null 2>&1"), 0) << "no network namespace can be made here";
  EXPECT_EQ(RunSelfInNamespace({"unshare", "-n"}, "WithoutIpv6Child.*", kChildVariable), 0)
      << "the test inside the namespace failed; run it alone to see why";
}

}  // namespace
}  // namespace tarvex::transport

// Runs the test peer program as the host's far side: a connecting session of ours reaches it over TCP and
// over TLS (trusting it only through the certificate file it writes), a record passes, and Ctrl-C stops it
// cleanly while a session is open.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netclient/common/keyed_action_table.h"
#include "netclient/protocol/protocol_session.h"
#include "platform/trust/trust_store.h"
#include "transport/common/transport_kind.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "tools/testpeer/testpeer_process.h"
#include "transport/tls/tls_connection_transport.h"

namespace tarvex::tools {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = kPeerLimit;

class TestPeerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep folders apart when test programs run side by side,
    // for example tarvex_testpeer_4711_HelpAndBadArguments.
    home_ = std::filesystem::temp_directory_path() /
            ("tarvex_testpeer_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home_);
  }
  // Runs after the test body's locals are gone, so a PeerProcess has already collected its child
  // and nothing of it still writes into the folder.
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
};

TEST_F(TestPeerRunTest, HelpAndBadArguments) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* text;
  };
  // The exit status tells the kinds of outcome apart: 0 for help, 2 for refused arguments, 1 for a
  // failed start. The last row is a valid command line whose files do not exist, so it passes the
  // parser and fails later.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: "},
      {{"--port", "x"}, 2, "--port needs a number from 0 to 65535, not \"x\"\nTry '"},
      {{"--what"}, 2, "unknown argument: --what"},
      {{"--port", "0", "--tls", "--certificate", (home_ / "missing.crt").string(), "--key", (home_ / "missing.key").string()},
       1,
       "cannot start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    PeerProcess peer(c.arguments, home_);
    EXPECT_EQ(peer.Wait(), c.status);
    // Wait joins the output reader once the child has ended, so the text is complete here; it
    // holds standard output and standard error together.
    EXPECT_NE(peer.Output().find(c.text), std::string::npos) << peer.Output();
  }
}

// A TLS connection transport that trusts only the given store.
class TrustingTlsFactory final : public transport::TransportFactory {
 public:
  explicit TrustingTlsFactory(std::shared_ptr<const platform::TrustStore> trust) : trust_(std::move(trust)) {}
  // Gives a new transport per call, sharing the one store, and null for a kind other than TLS.
  std::shared_ptr<transport::Transport> Create(transport::TransportKind kind) override {
    if (kind != transport::transport_kind::kTls) return nullptr;
    return std::make_shared<transport::TlsConnectionTransport>(nullptr, trust_);
  }

 private:
  std::shared_ptr<const platform::TrustStore> trust_;
};

TEST_F(TestPeerRunTest, AnswersASessionOverTcpAndTlsAndStopsOnCtrlC) {
  // As a program's start-up does: OpenSSL before the task pool, so its exit clean-up follows the pool's end.
  OPENSSL_init_ssl(0, nullptr);
  // Each round starts its own peer process, which is why "session 1" is expected in both.
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "TCP");
    const auto anchors = home_ / "peer-anchors.pem";
    std::vector<std::string> arguments{"--port", "0"};
    if (tls) arguments.insert(arguments.end(), {"--tls", "--anchors-out", anchors.string()});
    PeerProcess peer(arguments, home_);
    // With --port 0 the system picks the port, so it is read from the peer's output; -1 means no
    // listening line came in time.
    const int32_t port = peer.Port();
    ASSERT_GT(port, 0) << peer.Output();

    netclient::KeyedActionTable table;
    transport::TcpConnectionTransport::Register(table);
    if (tls) {
      // The peer writes the file this store is built from, so the store is made after Port has
      // seen the peer listening.
      table.AddPrimary(transport::transport_kind::kTls,
                       std::make_shared<TrustingTlsFactory>(std::make_shared<platform::TrustStore>(anchors.string())));
    }
    const auto kind = tls ? transport::transport_kind::kTls : transport::transport_kind::kTcp;
    netclient::Guid id{};
    id[0] = 0x10;
    auto session = std::make_shared<netclient::ProtocolSession>(0, id);
    session->SetPrimaryName("host under test");
    session->SetConnectionId(id);
    session->SetRequestText("host");
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false, ended = false;
    // Both handlers are subscribed before Connect, so an event raised early is not missed; the
    // flags are guarded by the mutex because the events may come on another thread.
    session->Event01.Subscribe([&](netclient::ProtocolSession&, const auto&) {
      std::lock_guard lock(mutex);
      ready = true;
      changed.notify_all();
    });
    session->Event08.Subscribe([&](netclient::ProtocolSession&, const auto&) {
      std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    });
    auto task = session->Connect(table.InvokePrimary(kind), kind, "127.0.0.1", port);
    {
      // The inner scope releases the mutex before the later steps; held any longer, it would block
      // the handler that records the end. The predicate also covers a session that was ready
      // before the wait began.
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, kLimit, [&] { return ready; })) << peer.Output();
    }
    EXPECT_TRUE(peer.WaitFor("session 1: ready")) << peer.Output();
    session->SendValue16B(0x1234);
    EXPECT_TRUE(peer.WaitFor("session 1: received value 0x1234")) << peer.Output();

    // Ctrl-C with the session open: the peer ends it, and we see the end.
    peer.Signal(SIGINT);
    // A status of 0 shows that the peer handled the signal and exited by itself: had SIGINT killed
    // it, Wait would return -1.
    EXPECT_EQ(peer.Wait(), 0) << peer.Output();
    EXPECT_NE(peer.Output().find("stopped\n"), std::string::npos) << peer.Output();
    {
      // The peer's exit can be noticed before this side has processed the closed connection, so
      // the flag is waited for, not just read.
      std::unique_lock lock(mutex);
      EXPECT_TRUE(changed.wait_for(lock, kLimit, [&] { return ended; }));
    }
    EXPECT_TRUE(task.Wait(kLimit));
    session->Close();  // lets go of the transport
  }
}

}  // namespace
}  // namespace tarvex::tools

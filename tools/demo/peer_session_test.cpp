// The demo's host session against the test peer program on 127.0.0.1.
#include "tools/demo/peer_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "netclient/connection/startup.h"
#include "tools/testpeer/testpeer_process.h"

namespace {

using namespace std::chrono_literals;

class PeerSessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { tarvex::netclient::Startup::StartProcess(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PeerSessionEnvironment);

// The session's close comes on the pool's threads after the run has returned; its handlers must not reach back
// into the finished run (the sanitizer build checks the stack use after return).
TEST(PeerSessionTest, ARunThatReturnedLeavesHandlersThatAreSoundWhenTheCloseComesLater) {
  const auto home = std::filesystem::temp_directory_path() / ("tarvex_demo_peer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    tarvex::tools::PeerProcess peer({"--port", "0"}, home);
    ASSERT_GT(peer.Port(), 0) << peer.Output();
    EXPECT_TRUE(RunPeerSession("tcp", peer.Port())) << peer.Output();
    // Fill the finished run's stack with other calls while the close arrives.
    std::this_thread::sleep_for(200ms);
    peer.Signal(SIGTERM);
    peer.Wait();
    std::this_thread::sleep_for(100ms);
  }
  std::filesystem::remove_all(home);
}

}  // namespace

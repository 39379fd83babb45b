// The host core's start sequence (the hub configured with the session server, then started) against the test
// peer program over loopback TCP and TLS, through the real connection service: the peer's session-started
// report makes the server run and stamps the entry; the peer's end gives a reconnect, or the server's stop when
// the peer said the session is no longer active; a peer process that goes away is heard at once.
#include <signal.h>

#include "tests/sessionpeer/session_peer_fixture.h"

namespace tarvex::server::test {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PeerHostEnvironment);

using SessionPeerTest = PeerHostTest;

TEST_P(SessionPeerTest, TheSessionStartedReportMakesTheServerRunAndStampsTheEntry) {
  StartPeer({"--messages", "--report-delay", "200"});
  StartHost();
  ASSERT_TRUE(recorder_->WaitFor({1, 2})) << ::testing::PrintToString(recorder_->States()) << peer_->Output();
  ASSERT_TRUE(peer_->WaitFor("call 14 answered 0x00000000")) << peer_->Output();
  EXPECT_EQ(recorder_->States(), (std::vector<int32_t>{1, 2}));
  EXPECT_NE(entry_->Time204().Ticks(), 0);
  EXPECT_EQ(entry_->Time205(), entry_->Time204());
  EXPECT_EQ(entry_->Value206(), 0);
}

TEST_P(SessionPeerTest, WithoutTheReportTheServerStaysStarting) {
  StartPeer({"--messages", "--no-report"});
  StartHost();
  ASSERT_TRUE(peer_->WaitFor("message session on channel")) << peer_->Output();
  ASSERT_TRUE(recorder_->WaitFor({1}));
  EXPECT_FALSE(recorder_->WaitFor({1, 2}, 1s)) << ::testing::PrintToString(recorder_->States());
  EXPECT_EQ(entry_->Time204().Ticks(), 0);
}

TEST_P(SessionPeerTest, APeerThatDropsTheSessionIsConnectedAgain) {
  StartPeer({"--messages", "--drop-after-report"});
  StartHost();
  // Running, the drop, starting again, and running on the second connection's report.
  ASSERT_TRUE(recorder_->WaitFor({1, 2, 1, 2})) << ::testing::PrintToString(recorder_->States()) << peer_->Output();
  ASSERT_TRUE(peer_->WaitFor("connection 2 accepted")) << peer_->Output();
}

// A connection that ends before its session started (before the peer's remote call 14) ends the attempt: the
// server connects again and serves the second connection's session.
TEST_P(SessionPeerTest, APeerThatDropsBeforeItsReportIsConnectedAgain) {
  StartPeer({"--messages", "--drop-before-report", "1"});
  StartHost();
  ASSERT_TRUE(recorder_->WaitFor({1, 2})) << ::testing::PrintToString(recorder_->States()) << peer_->Output();
  ASSERT_TRUE(peer_->WaitFor("session 2: call 14 answered 0x00000000")) << peer_->Output();
  EXPECT_NE(peer_->Output().find("session 1: dropping the connection before the report"), std::string::npos)
      << peer_->Output();
  EXPECT_EQ(recorder_->States(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(entry_->Value206(), 0);
}

TEST_P(SessionPeerTest, APeerThatEndsAnInactiveSessionStopsTheServer) {
  StartPeer({"--messages", "--drop-after-report", "--end-inactive"});
  StartHost();
  ASSERT_TRUE(recorder_->WaitFor({1, 2, 3, 0})) << ::testing::PrintToString(recorder_->States()) << peer_->Output();
  ASSERT_TRUE(peer_->WaitFor("call 20 answered 0x00000000")) << peer_->Output();
  EXPECT_EQ(recorder_->States(), (std::vector<int32_t>{1, 2, 3, 0}));
  EXPECT_EQ(peer_->Output().find("connection 2 accepted"), std::string::npos) << peer_->Output();
  EXPECT_FALSE(server_->IsActive());
}

// The host's session must end as soon as the peer's process does: the server then starts over (and fails
// against the closed port) instead of staying in running.
TEST_P(SessionPeerTest, APeerProcessThatEndsIsHeardAtOnce) {
  StartPeer({"--messages"});
  StartHost();
  ASSERT_TRUE(recorder_->WaitFor({1, 2})) << ::testing::PrintToString(recorder_->States()) << peer_->Output();
  peer_->Signal(SIGTERM);
  ASSERT_EQ(peer_->Wait(), 0) << peer_->Output();
  EXPECT_TRUE(recorder_->WaitFor({1, 2, 1}, 5s)) << ::testing::PrintToString(recorder_->States());
}

INSTANTIATE_TEST_SUITE_P(Loopback, SessionPeerTest, ::testing::Values(Transport::kTcp, Transport::kTls),
                         TransportName);

}  // namespace
}  // namespace tarvex::server::test

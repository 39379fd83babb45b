// The viewer's request for an extra connection (remote call 13) from the test peer, against the host core's
// start sequence over loopback TCP: the host opens the connection to the peer, the hub attaches it as a
// host-session request and the waiter answers 0; a peer that never answers it gets 0x8A0C1019 after the
// (shortened) wait; a second host-session request for another display name is refused with 0xC004C012; call 3
// closes the attached connection again.
#include <mutex>
#include <vector>

#include "netclient/connection/session_request.h"
#include "server/call_kinds.h"
#include "tests/sessionpeer/session_peer_fixture.h"

namespace tarvex::server::test {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PeerHostEnvironment);

using ExtraConnectionPeerTest = PeerHostTest;

// Row 8 of the kind table: the host-session kind, enabled by the mode-2 capability word.
const call_kinds::KindRow& HostSessionRow() { return call_kinds::kKinds[7]; }

// The hub's own handler for the kind, with each request's answer kept.
class RequestAnswers {
 public:
  explicit RequestAnswers(std::string_view kind) : kind_(kind) {
    auto& service = netclient::ConnectionService::Instance();
    EXPECT_TRUE(service.IsRegistered(kind_));
    service.Register(kind_, [this](netclient::SessionRequest& request) {
      SessionStatus::Instance().Attach(request);
      std::lock_guard lock(mutex_);
      answers_.push_back(request.Result());
    });
  }
  // The hub's own handler again: a request that comes later must not reach this object.
  ~RequestAnswers() {
    netclient::ConnectionService::Instance().Register(
        kind_, [](netclient::SessionRequest& request) { SessionStatus::Instance().Attach(request); });
  }
  std::vector<int32_t> Answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::string kind_;
  std::mutex mutex_;
  std::vector<int32_t> answers_;
};

TEST_P(ExtraConnectionPeerTest, TheHostOpensTheRequestedConnectionAndTheHubAttachesIt) {
  ASSERT_EQ(HostSessionRow().Name, "host-session");
  StartPeer({"--messages", "--request", std::string(HostSessionRow().Name)});
  StartHost();
  ASSERT_TRUE(peer_->WaitFor("call 13 answered 0x00000000")) << peer_->Output();
  // The extra connection announced the row's tag, and the hub holds it.
  EXPECT_TRUE(peer_->WaitFor("session 2: host role " + std::string(HostSessionRow().Tag))) << peer_->Output();
  EXPECT_TRUE(Eventually([] { return SessionStatus::Instance().ConnectionCount() == 1u; }));

  // Recorded only from here: the hub registers its handler as it starts connecting, so a recorder set up
  // after the start could miss the first request or see it, depending on timing.
  RequestAnswers answers(HostSessionRow().Tag);

  // A second host-session request, for another entry and so another display name, is refused.
  auto other = std::make_shared<settings::HostSettings>();
  other->SetInstanceId("entry-1");
  other->SetHost("tcp");
  other->SetText1("another display name");
  other->SetPort(port_);
  other->SetOrder(1);
  settings::SettingsController::Instance()->HostEntries()->Insert(1, other);
  const auto channels = netclient::RoleNames::ConnectChannels(HostSessionRow().Tag);
  netclient::ConnectionService::Instance().Connect(
      "tcp", port_, std::string(HostSessionRow().Tag), "127.0.0.1",
      "entry-1" + std::string(call_kinds::kWaiterSeparator) + std::string(HostSessionRow().Tag), "", channels.Local,
      channels.Remote, HostSessionRow().Value3, nullptr, std::nullopt, true, false, std::nullopt, "");
  ASSERT_TRUE(Eventually([&] { return !answers.Answers().empty(); })) << peer_->Output();
  EXPECT_EQ(answers.Answers(), (std::vector<int32_t>{static_cast<int32_t>(0xC004C012u)}));
  // The refused session is closed: the peer sees its third connection end.
  EXPECT_TRUE(peer_->WaitFor("session 3: ended")) << peer_->Output();
  EXPECT_EQ(SessionStatus::Instance().ConnectionCount(), 1u);
}

// Call 3 from the session that asked closes the attached host session of its profile.
TEST_P(ExtraConnectionPeerTest, CallThreeClosesTheAttachedConnection) {
  StartPeer({"--messages", "--request", std::string(HostSessionRow().Name), "--close-request"});
  StartHost();
  ASSERT_TRUE(peer_->WaitFor("call 13 answered 0x00000000")) << peer_->Output();
  ASSERT_TRUE(peer_->WaitFor("call 3 answered 0x00000000")) << peer_->Output();
  EXPECT_TRUE(peer_->WaitFor("session 2: ended")) << peer_->Output();
  EXPECT_TRUE(Eventually([] { return SessionStatus::Instance().ConnectionCount() == 0; }));
  // The served session itself stays.
  EXPECT_EQ(peer_->Output().find("session 1: ended"), std::string::npos) << peer_->Output();
}

TEST_P(ExtraConnectionPeerTest, APeerThatNeverAnswersTheConnectionGetsTheTimeOut) {
  StartPeer({"--messages", "--request", std::string(HostSessionRow().Name), "--answer-limit", "1"});
  StartHost(1500ms);
  ASSERT_TRUE(peer_->WaitFor("call 13 answered 0x8A0C1019")) << peer_->Output();
  EXPECT_NE(peer_->Output().find("connection 2 held unanswered"), std::string::npos) << peer_->Output();
  EXPECT_EQ(SessionStatus::Instance().ConnectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Loopback, ExtraConnectionPeerTest, ::testing::Values(Transport::kTcp), TransportName);

}  // namespace
}  // namespace tarvex::server::test

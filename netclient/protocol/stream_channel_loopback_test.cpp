// The stream channel over loopback TCP through two protocol sessions of ours: the host's channel against the
// peer side of the tests (a server that checks the NTLMv2 answer, a viewer that answers the key offer), and
// two host channels that complete channel 16 by the key exchange alone.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/common/task_pool.h"
#include "foundation/platform/ios_platform_info.h"
#include "netclient/protocol/protocol_session.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/protocol/stream_channel.h"
#include "netclient/testing/channel_peer_end.h"
#include "netclient/testing/wire_test_bytes.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connection_transport.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;
using test::ChannelPeerScript;
using Role = ChannelPeerScript::Role;

// One limit serves each Seen::WaitFor and the task waits in Loopback::Stop. It exceeds kDrainLimit
// plus kReaderLimit (10 s + 5 s), so a channel close that uses up both still ends inside it.
constexpr auto kLimit = 20s;
// The literal does not fit a signed 32-bit integer, so it is cast to compare equal to
// ChannelFailureEventArgs::Code, where it is negative (-1073430519).
constexpr int32_t kRefused = static_cast<int32_t>(0xC004C009);
constexpr int32_t kLoginRefused = static_cast<int32_t>(0xC004C00A);
constexpr std::string_view kSecret = "Gq8lKn5eF3mGy0iRn8DlVy";

// GoogleTest runs SetUp once before the first test, so the OpenSSL configuration is loaded on the
// thread that runs the tests. OpenSSL performs this initialization once per process, and later
// calls from pool threads find it done.
class OpenSslOnMainThread : public ::testing::Environment {
 public:
  void SetUp() override {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    foundation::IosPlatformInfo::Install();
  }
};
// The variable exists so that the registration runs during static initialization, before
// RUN_ALL_TESTS. GoogleTest takes ownership of the environment and deletes it, so nothing here
// may.
const auto* const kSetUp = ::testing::AddGlobalTestEnvironment(new OpenSslOnMainThread);

// Gives an accepting channel its shared text, the same one whatever the flag says. A connecting
// end gets its text through SetPassword or the peer script's sharedText instead.
class SecretOptions : public ConnectionOptions {
 public:
  explicit SecretOptions(std::string secret) : secret_(std::move(secret)) {}
  std::string KeyExchangeSecret(bool) const override { return secret_; }

 private:
  std::string secret_;
};

// What one channel reported, waited on with the test's limit.
struct Seen {
  // Guards the counts and the failure list: the channel's events arrive on other threads than the
  // one that checks them.
  std::mutex mutex;
  std::condition_variable changed;
  int accepted = 0;
  int closed = 0;
  int outgoingClosed = 0;
  std::vector<int32_t> failures;

  // The handlers keep a raw pointer to this object, so it must outlive the last event the channel
  // raises. Event05 is not subscribed: a code reported by the peer would show only as a missing
  // acceptance or failure.
  void Watch(StreamChannel& channel) {
    channel.Event01.Subscribe([this](StreamChannel&) { Note([this] { ++closed; }); });
    channel.Event02.Subscribe([this](StreamChannel&) { Note([this] { ++outgoingClosed; }); });
    channel.Event03.Subscribe([this](StreamChannel&) { Note([this] { ++accepted; }); });
    channel.Event04.Subscribe([this](StreamChannel&, const ChannelFailureEventArgs& a) {
      Note([this, code = a.Code] { failures.push_back(code); });
    });
  }
  // The change is made under the mutex, so a waiter cannot miss it between testing its predicate
  // and going to sleep. The mutex is not recursive, so f must not call Note or WaitFor.
  template <class F>
  void Note(F f) {
    {
      std::lock_guard lock(mutex);
      f();
    }
    changed.notify_all();
  }
  // The predicate runs with the mutex held and may read the fields directly. It is tested before
  // the first sleep, so events that came before the call count too; the result is false if it
  // still fails after kLimit.
  template <class P>
  bool WaitFor(P predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return predicate(*this); });
  }
};

struct End {
  std::shared_ptr<ProtocolSession> session;
  std::shared_ptr<test::InjectingTransport> transport;
  foundation::SharedTask<void> task;
  // Raised by the session's event and polled by the test thread in Loopback::Start, hence atomic.
  std::atomic<int> ready{0};
};

// Two sessions of ours over loopback TCP, each end's transport able to write the record that starts the
// other end's channel.
struct Loopback {
  End connecting;
  End answering;

  // Only builds the sessions. The tests register their handlers between this and Start, so that
  // these are in place before any record flows.
  Loopback() {
    connecting.session = std::make_shared<ProtocolSession>(0, test::MakeGuid(0x10));
    connecting.session->SetPrimaryName("connecting end");
    connecting.session->SetSecondaryName("second text");
    connecting.session->SetConnectionId(test::MakeGuid(0x30));
    connecting.session->SetRequestText("version text");
    answering.session = std::make_shared<ProtocolSession>(1, test::MakeGuid(0x50));
    answering.session->SetPrimaryName("answering end");
    answering.session->SetConnectionId(test::MakeGuid(0x70));
  }

  bool Start() {
    for (End* end : {&connecting, &answering}) {
      // Subscribed before either end connects, so the ready event cannot be missed. The handler
      // points into this Loopback, which therefore has to stay where it is.
      end->session->Event01.Subscribe([end](ProtocolSession&, const MarkerRecord1&) { ++end->ready; });
    }
    // Port 0 lets the system choose a free port, which Connect then reads from the acceptor, so
    // parallel runs do not collide.
    asio::ip::tcp::acceptor acceptor(foundation::TaskPool::Executor(), {asio::ip::make_address("127.0.0.1"), 0});
    connecting.transport = std::make_shared<test::InjectingTransport>(std::make_shared<transport::TcpConnectionTransport>());
    connecting.task = connecting.session->Connect(connecting.transport, transport::transport_kind::kTcp, "127.0.0.1",
                                                  acceptor.local_endpoint().port());
    // accept() blocks this thread until a connection arrives, so Connect has to be started first;
    // it hands back a task instead of waiting.
    answering.transport = std::make_shared<test::InjectingTransport>(std::make_shared<transport::TcpConnectionTransport>(
        std::make_shared<transport::SocketStream>(acceptor.accept())));
    answering.task = answering.session->Attach(answering.transport);
    // Polls for up to 10 s (2000 rounds of 5 ms). The check after it wants exactly one ready event
    // per end, so a repeated one seen by then fails as well.
    for (int i = 0; i < 2000 && (connecting.ready == 0 || answering.ready == 0); ++i) std::this_thread::sleep_for(5ms);
    return connecting.ready == 1 && answering.ready == 1;
  }

  // Both ends are told to close before either is waited for, so neither wait depends on an end
  // that is still open. EXPECT lets the second task be checked even if the first times out.
  void Stop() {
    connecting.session->Close();
    answering.session->Close();
    EXPECT_TRUE(connecting.task.Wait(kLimit));
    EXPECT_TRUE(answering.task.Wait(kLimit));
  }
};

void Register(ProtocolSession& session, const std::shared_ptr<StreamChannel>& channel) {
  session.RegisterPrimaryHandler(channel);
  session.RegisterSecondaryHandler(channel);
}

// (a) The host connects to a server: greeting, challenge, the NTLMv2 answer checked by recomputing
// NTProofStr from the server's known password, the outcome.
TEST(StreamChannelLoopbackTest, AsTheServersClientTheLoginIsCheckedByTheServerAndItsOutcomeReported) {
  struct Case {
    const char* name;
    Role role;
    std::string password;
    bool accepted;
  };
  const Case cases[] = {
      {"601, right password", Role::kServer601, "Password", true},
      {"701, right password", Role::kServer701, "Password", true},
      {"601, wrong password", Role::kServer601, "Wrong", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback lb;
    auto channel = std::make_shared<StreamChannel>(0, 0, nullptr, std::make_shared<SecurityChannelHandler>(), 0, "host");
    channel->SetUserName("Domain\\User");
    channel->SetPassword(c.password);
    Seen seen;
    seen.Watch(*channel);
    Register(*lb.connecting.session, channel);
    ChannelPeerScript::Options options;
    options.role = c.role;
    auto peer = std::make_shared<test::PeerChannel>(options);
    // RequestStop asks the peer to start its end; the peer answers by having its own transport
    // write the record that starts the host's channel. The callback does not wait for that write.
    peer->OnStopRequested = [&lb] { (void)lb.answering.transport->StartOtherEndAsync(11); };
    lb.answering.session->RegisterPrimaryHandler(peer);
    ASSERT_TRUE(lb.Start());
    channel->RequestStop();
    // Waits for the close of both directions, not for an outcome, so the same line serves accepted
    // and refused logins. The outgoing side closes after the outcome, so the counts below are
    // already set.
    ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.closed == 1 && s.outgoingClosed == 1; }));
    EXPECT_EQ(peer->Script().LoginAccepted(), c.accepted);
    // The wrong password yields the same two messages: the server learns of it only by checking
    // the answer, not from a different sequence.
    EXPECT_EQ(peer->Script().Received(), (std::vector<int32_t>{101, 102}));
    {
      std::lock_guard lock(seen.mutex);
      EXPECT_EQ(seen.accepted, c.accepted ? 1 : 0);
      // Comparing the whole list also catches a failure reported twice, or one reported beside an
      // acceptance.
      EXPECT_EQ(seen.failures, c.accepted ? std::vector<int32_t>{} : std::vector<int32_t>{kLoginRefused});
    }
    lb.Stop();
  }
}

// (b) The host accepted a viewer: its 409 is answered by the viewer's 306 with the proof.
TEST(StreamChannelLoopbackTest, AsTheAccepterTheViewersProofIsVerifiedAndATamperedOrRewrittenOneRefused) {
  struct Case {
    const char* name;
    bool tamper;
    bool rewrite;
    bool accepted;
  };
  const Case cases[] = {
      {"untouched", false, false, true},
      {"tampered proof", true, false, false},
      {"offer rewritten to RC4", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback lb;
    auto channel = std::make_shared<StreamChannel>(1, 0, std::make_shared<SecretOptions>(std::string(kSecret)),
                                                   std::make_shared<SecurityChannelHandler>(), 0, "host");
    Seen seen;
    seen.Watch(*channel);
    Register(*lb.answering.session, channel);
    ChannelPeerScript::Options options;
    options.role = Role::kViewer;
    // The viewer holds the same text as the accepter, so a refusal can come only from the
    // tampering or the rewritten offer.
    options.sharedText = std::string(kSecret);
    options.tamperProof = c.tamper;
    options.rewriteOfferToRc4 = c.rewrite;
    auto peer = std::make_shared<test::PeerChannel>(options);
    peer->OnStopRequested = [&lb] { (void)lb.connecting.transport->StartOtherEndAsync(11); };
    lb.connecting.session->RegisterPrimaryHandler(peer);
    ASSERT_TRUE(lb.Start());
    channel->RequestStop();
    ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.closed == 1 && s.outgoingClosed == 1; }));
    // The host's channel can be closed before the peer has handled the last message, which still
    // has to cross the connection. This allows it up to 2 s (400 rounds of 5 ms).
    for (int i = 0; i < 400 && peer->Script().Received().size() < 2; ++i) std::this_thread::sleep_for(5ms);
    // An untouched proof gives {409, 703}; both altered ones give {409, 211}.
    EXPECT_EQ(peer->Script().Received(), (std::vector<int32_t>{409, c.accepted ? 703 : 211}));
    {
      std::lock_guard lock(seen.mutex);
      EXPECT_EQ(seen.accepted, c.accepted ? 1 : 0);
      EXPECT_EQ(seen.failures, c.accepted ? std::vector<int32_t>{} : std::vector<int32_t>{kRefused});
    }
    lb.Stop();
  }
}

TEST(StreamChannelLoopbackTest, APeerThatDropsMidConversationClosesTheChannelOnceAndLeavesNoTask) {
  std::weak_ptr<StreamChannel> watched;
  // Declared outside the block because events may still arrive while the sessions and the channel
  // are torn down.
  Seen seen;
  {
    Loopback lb;
    auto channel = std::make_shared<StreamChannel>(1, 0, std::make_shared<SecretOptions>(std::string(kSecret)),
                                                   std::make_shared<SecurityChannelHandler>(), 0, "host");
    watched = channel;
    seen.Watch(*channel);
    Register(*lb.answering.session, channel);
    ChannelPeerScript::Options options;
    options.role = Role::kSilent;
    auto peer = std::make_shared<test::PeerChannel>(options);
    peer->OnStopRequested = [&lb] { (void)lb.connecting.transport->StartOtherEndAsync(11); };
    lb.connecting.session->RegisterPrimaryHandler(peer);
    ASSERT_TRUE(lb.Start());
    channel->RequestStop();
    // The 409 must have arrived before the peer leaves; otherwise the drop would not fall in the
    // middle of the conversation.
    for (int i = 0; i < 2000 && peer->Script().Received().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(peer->Script().Received(), std::vector<int32_t>{409});
    // The peer goes away before answering.
    lb.connecting.session->Close(1);
    ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.closed == 1; }));
    lb.Stop();
  }
  // Leaves time for a second Event01 to show up before the count is checked.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.closed, 1);
  EXPECT_EQ(seen.accepted, 0);
  // Nothing still runs that holds the channel.
  for (int i = 0; i < 200 && !watched.expired(); ++i) std::this_thread::sleep_for(10ms);
  // The block above has released the test's own references, so a pointer that is still alive after
  // the 2 s of polling means something else owns the channel.
  EXPECT_TRUE(watched.expired());
}

// An accepting host and a plain connecting host complete channel 16 by the key exchange alone: the
// accepter's 409, the connecting end's 306, the accepter's verification and its 703.
TEST(StreamChannelLoopbackTest, TwoHostChannelsCompleteByTheKeyExchangeAlone) {
  Loopback lb;
  auto accepter = std::make_shared<StreamChannel>(1, 0, std::make_shared<SecretOptions>(std::string(kSecret)),
                                                  std::make_shared<SecurityChannelHandler>(), 0, "accepter");
  auto connecting = std::make_shared<StreamChannel>(0, 0, nullptr, std::make_shared<SecurityChannelHandler>(), 0,
                                                    "connecting");
  // No user name is set, so this text acts as the shared text of the key exchange rather than an
  // account password, and the 306 may leave without StreamVerified.
  connecting->SetPassword(std::string(kSecret));
  Seen accepterSeen;
  Seen connectingSeen;
  accepterSeen.Watch(*accepter);
  connectingSeen.Watch(*connecting);
  Register(*lb.answering.session, accepter);
  Register(*lb.connecting.session, connecting);
  ASSERT_TRUE(lb.Start());
  accepter->RequestStop();
  connecting->RequestStop();
  // Each end's answer to the other's request: the record that starts its channel.
  ASSERT_TRUE(lb.connecting.transport->StartOtherEnd(11));
  // Neither end has a scripted peer to react to the stop request, so the test writes both starting
  // records itself.
  ASSERT_TRUE(lb.answering.transport->StartOtherEnd(11));
  // Acceptance is part of the condition here, since both ends must succeed: the accepter by
  // verifying the 306, the connecting end by receiving the 703.
  const auto done = [](Seen& s) { return s.accepted == 1 && s.closed == 1 && s.outgoingClosed == 1; };
  ASSERT_TRUE(accepterSeen.WaitFor(done));
  ASSERT_TRUE(connectingSeen.WaitFor(done));
  EXPECT_TRUE(accepterSeen.failures.empty());
  EXPECT_TRUE(connectingSeen.failures.empty());
  lb.Stop();
}

}  // namespace
}  // namespace tarvex::netclient

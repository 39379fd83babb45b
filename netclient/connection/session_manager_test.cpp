// Session managers opened through the connector controller over loopback TCP against an answering end of our
// own stack: a protocol session in mode 1 with the peer side of channel 16 and a data channel that answers
// the session's role and carries data both ways through zlib streams.
#include "netclient/connection/session_manager.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <poll.h>

#include <asio/ip/tcp.hpp>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/platform/ios_platform_info.h"
#include "netclient/common/keyed_action_table.h"
#include "netclient/common/zlib_compressing_stream.h"
#include "netclient/common/zlib_decompressing_stream.h"
#include "netclient/connection/connection_kinds.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/role_names.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/net_client_exception.h"
#include "netclient/protocol/protocol_session.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/testing/channel_peer_end.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tcp/tcp_server_transport.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 20s;

class SessionTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    foundation::IosPlatformInfo::Install();
    transport::TcpConnectionTransport::Register(KeyedActionTable::Instance());
    transport::TcpServerTransport::Register(KeyedActionTable::Instance());
    SessionManager::SetChannelHandlerFactory([] { return std::make_shared<SecurityChannelHandler>(); });
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SessionTestEnvironment);

Guid MakeId(uint8_t first) {
  Guid id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  // Half random, half repeated: compressible and not.
  for (size_t i = 0; i < count; ++i) bytes[i] = (i / 4096) % 2 ? static_cast<uint8_t>(i / 7) : generator() & 0xFF;
  return bytes;
}

asio::awaitable<std::vector<uint8_t>> ReadAllAsync(std::shared_ptr<foundation::ByteStream> stream, size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t at = 0;
  while (at < count) {
    const size_t got = co_await stream->ReadAsync(std::span<uint8_t>(bytes.data() + at, count - at));
    if (got == 0) break;
    at += got;
  }
  bytes.resize(at);
  co_return bytes;
}

struct Listener {
  Listener() : acceptor(foundation::TaskPool::Executor()) {
    const auto ip = asio::ip::make_address("127.0.0.1");
    acceptor.open(asio::ip::tcp::v4());
    acceptor.bind({ip, 0});
    acceptor.listen();
  }
  asio::ip::tcp::acceptor acceptor;
  int32_t Port() const { return acceptor.local_endpoint().port(); }
  std::optional<asio::ip::tcp::socket> AcceptSocket() {
    pollfd wanted{acceptor.native_handle(), POLLIN, 0};
    if (::poll(&wanted, 1, static_cast<int>(std::chrono::milliseconds(kLimit).count())) <= 0) return std::nullopt;
    return acceptor.accept();
  }
};

// The answering end's channel of the session's data: it reads what the host sends (decompressed once the
// host opened the channel in mode 2) and answers the host's role name with the counterpart, or with the
// role it is told to answer.
class DataPeer final : public PrimaryChannelHandler {
 public:
  explicit DataPeer(uint8_t channel) : channel_(channel) {}
  uint8_t ChannelId() const override { return channel_; }
  std::string_view TypeName() const override { return "DataPeer"; }
  void SetHost(RecordSender&) override {}
  void CreateIncoming() override {
    std::lock_guard lock(mutex_);
    if (!ring_) ring_ = std::make_shared<BlockingByteRing>(1 << 16);
  }
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) override {
    std::shared_ptr<BlockingByteRing> ring;
    {
      std::lock_guard lock(mutex_);
      ring = ring_;
    }
    if (ring) co_await ring->WriteAsync(data, {});
  }
  void OpenChannel(const Msg03Record& record) override {
    std::lock_guard lock(mutex_);
    mode_ = record.A();
    changed_.notify_all();
  }
  void LogRecordValue(const MsgValue16Record&) override {}
  void SelectChannel(const LeadRecord&) override {}
  void DataEnded(const LeadRecord&) override {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (ring_) ring_->CompleteWriting();
    changed_.notify_all();
  }
  void SessionEnded(int32_t) override {
    std::lock_guard lock(mutex_);
    if (ring_) ring_->CompleteWriting();
  }

  // The host's data, decompressed.
  std::shared_ptr<foundation::ByteStream> Reader() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kLimit, [this] { return mode_.has_value(); });
    if (!ring_ || mode_ != 2) return nullptr;
    return std::make_shared<ZlibDecompressingStream>(ring_);
  }
  std::optional<uint16_t> Mode() {
    std::lock_guard lock(mutex_);
    return mode_;
  }

 private:
  const uint8_t channel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<BlockingByteRing> ring_;
  std::optional<uint16_t> mode_;
  bool ended_ = false;
};

struct Answering {
  std::shared_ptr<test::InjectingTransport> transport;
  std::shared_ptr<ProtocolSession> session;
  std::shared_ptr<test::PeerChannel> channel;
  std::shared_ptr<DataPeer> data;
  std::mutex mutex;
  std::condition_variable changed;
  std::string hostRole;

  // Sends bytes to the host on its receiving channel, compressed, behind the announce and the mode-2 open.
  bool SendToHost(uint8_t channel, const std::vector<uint8_t>& bytes) {
    ZlibCompressingStream::FlushMode mode = ZlibCompressingStream::FlushMode::kFull;
    auto sink = std::make_shared<BlockingByteRing>(16);
    ZlibCompressingStream compressor(sink, mode);
    const asio::const_buffer buffer(bytes.data(), bytes.size());
    auto compressed = compressor.Compress(std::span<const asio::const_buffer>(&buffer, 1), false);
    session->AnnounceChannel(channel);
    session->OpenChannel(channel, 2, 9);
    auto sent = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                        [s = session, channel, compressed]() -> asio::awaitable<bool> {
                                          co_return co_await s->SendDataAsync(channel, compressed);
                                        });
    return sent.Wait(kLimit) && sent.Result();
  }
  bool WaitForHostRole() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [this] { return !hostRole.empty(); });
  }
};

// Accepts the host's connection and answers it. answerRole: the role name the peer answers with; empty: the
// counterpart of the host's role.
std::shared_ptr<Answering> Answer(Listener& listener, uint8_t hostSendsOn, std::string answerRole = {}) {
  auto socket = listener.AcceptSocket();
  if (!socket) return nullptr;
  auto a = std::make_shared<Answering>();
  a->transport = std::make_shared<test::InjectingTransport>(std::make_shared<transport::TcpConnectionTransport>(
      std::make_shared<transport::SocketStream>(std::move(*socket))));
  test::ChannelPeerScript::Options options;
  options.role = test::ChannelPeerScript::Role::kServer601;
  // The connector's connect carries no account: the server knows the empty one.
  options.user = "";
  options.domain = "";
  options.password = "";
  a->channel = std::make_shared<test::PeerChannel>(options);
  a->channel->OnStopRequested = [transport = a->transport] { (void)transport->StartOtherEndAsync(11); };
  a->data = std::make_shared<DataPeer>(hostSendsOn);
  a->session = std::make_shared<ProtocolSession>(1, MakeId(0x50));
  a->session->SetPrimaryName("answering end");
  a->session->SetConnectionId(MakeId(0x70));
  a->session->RegisterPrimaryHandler(a->channel);
  a->session->RegisterPrimaryHandler(a->data);
  std::weak_ptr<Answering> weak = a;
  // The host's role name (its start record): answer with ours, which starts the host's session.
  a->session->Event03.Subscribe([weak, answerRole](ProtocolSession& s, const ReferenceRecord3& r) {
    auto self = weak.lock();
    if (!self) return;
    const auto* text = std::any_cast<std::string>(&r.Reference);
    if (!text) return;
    s.SendRoleName(answerRole.empty() ? RoleNames::CounterpartOf(*text) : answerRole);
    std::lock_guard lock(self->mutex);
    self->hostRole = *text;
    self->changed.notify_all();
  });
  a->session->Attach(a->transport);
  return a;
}

// What the controller reported, in order.
struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> readyIds;
  std::vector<std::shared_ptr<SessionManager>> sessions;
  std::vector<std::pair<std::string, std::exception_ptr>> failures;

  void Follow(ConnectorController& controller) {
    controller.Event01.Subscribe([this](const std::string& id, const std::shared_ptr<SessionManager>& session) {
      std::lock_guard lock(mutex);
      readyIds.push_back(id);
      sessions.push_back(session);
      changed.notify_all();
    });
    controller.Event03.Subscribe([this](const std::string& id, const std::exception_ptr& error) {
      std::lock_guard lock(mutex);
      failures.emplace_back(id, error);
      changed.notify_all();
    });
  }
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return readyIds.size() + failures.size() >= count; });
  }
};

// What one session manager raised.
struct SessionWatch {
  std::mutex mutex;
  std::condition_variable changed;
  int established = 0;
  int closed = 0;
  int failed = 0;
  int errors = 0;
  std::exception_ptr error;

  void Follow(SessionManager& s) {
    s.Event04.Subscribe([this](SessionManager&, const ConnectionReadyArgs&) { Count(established); });
    s.Event07.Subscribe([this](SessionManager&, const ConnectionClosedArgs&) { Count(closed); });
    s.Event05.Subscribe([this](SessionManager&, const ConnectionFailureArgs&) { Count(failed); });
    s.Event06.Subscribe([this](SessionManager&, const ConnectionFailureArgs& args) {
      std::lock_guard lock(mutex);
      error = args.Error;
      ++errors;
      changed.notify_all();
    });
  }
  void Count(int& field) {
    std::lock_guard lock(mutex);
    ++field;
    changed.notify_all();
  }
  template <class Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return predicate(*this); });
  }
};

std::string FailureText(Outcomes& outcomes) {
  std::lock_guard lock(outcomes.mutex);
  if (outcomes.failures.empty()) return "";
  try {
    std::rethrow_exception(outcomes.failures.back().second);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "?";
  }
}

class SessionManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller_ = ConnectorController::Create();
    outcomes_.Follow(*controller_);
    SessionManager::SetRoleCheck([controller = controller_](std::string_view role) {
      return controller->IsRoleRegistered(role);
    });
  }
  void TearDown() override { SessionManager::SetRoleCheck({}); }

  std::string ConnectAs(std::string_view role, int32_t port, std::string scheme = "tcp",
                        std::string address = "127.0.0.1", std::string secondary = "second") {
    const auto channels = RoleNames::ConnectChannels(role);
    return controller_->Connect(std::move(scheme), port, std::string(role), std::move(address), std::move(secondary),
                                "after connect", channels.Local, channels.Remote, 7, nullptr, std::nullopt, false,
                                true, MakeId(0x90), "");
  }

  std::shared_ptr<ConnectorController> controller_;
  Outcomes outcomes_;
};

TEST_F(SessionManagerTest, AConnectedSessionIsEstablishedWithItsRolesAndCarriesAMegabyteEachWay) {
  Listener listener;
  const std::string role(RoleNames::kRole1);
  const auto channels = RoleNames::ConnectChannels(role);
  const std::string id = ConnectAs(role, listener.Port());
  auto peer = Answer(listener, channels.Remote);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(outcomes_.WaitFor(1));
  ASSERT_EQ(outcomes_.readyIds, std::vector<std::string>{id}) << FailureText(outcomes_);
  EXPECT_TRUE(outcomes_.failures.empty());
  EXPECT_EQ(controller_->PendingCount(), 0u);
  auto session = outcomes_.sessions.front();

  SessionWatch watch;
  watch.Follow(*session);
  session->BeginSession();
  ASSERT_TRUE(watch.WaitFor([](SessionWatch& w) { return w.established == 1; }));
  ASSERT_TRUE(peer->WaitForHostRole());
  EXPECT_EQ(peer->hostRole, role);
  EXPECT_EQ(session->CurrentState(), SessionManager::kEstablished);
  EXPECT_EQ(session->RoleName(), role);
  EXPECT_EQ(session->PeerRoleName(), RoleNames::kRole3);
  EXPECT_EQ(session->LocalChannel(), 10);
  EXPECT_EQ(session->RemoteChannel(), 9);

  ASSERT_TRUE(session->StartData());
  const auto toPeer = RandomBytes(1 << 20, 1);
  const auto toHost = RandomBytes(1 << 20, 2);
  // The host's writes block while the peer has not read: write on a thread of its own.
  std::thread writer([&] {
    const asio::const_buffer buffer(toPeer.data(), toPeer.size());
    try {
      session->OutboundWriter()->Write(std::span<const asio::const_buffer>(&buffer, 1));
    } catch (const std::exception&) {
    }
  });
  // On an early return: the close completes the outbound ring, which ends the blocked write.
  struct JoinOnExit {
    std::thread& thread;
    SessionManager& session;
    ~JoinOnExit() {
      if (!thread.joinable()) return;
      session.Close(true);
      thread.join();
    }
  } joinOnExit{writer, *session};
  auto peerReader = peer->data->Reader();
  ASSERT_TRUE(peerReader);
  auto peerRead = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                          [peerReader, n = toPeer.size()] { return ReadAllAsync(peerReader, n); });
  // The peer's side of channel 16 ends before its session data starts.
  auto peerChannelDone = peer->channel->Reader();
  ASSERT_TRUE(peerChannelDone && peerChannelDone->Wait(kLimit));
  ASSERT_TRUE(peer->SendToHost(channels.Local, toHost));
  std::shared_ptr<foundation::ByteStream> hostReader;
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       !(hostReader = session->InboundReader()) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(hostReader);
  auto hostRead = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                          [hostReader, n = toHost.size()] { return ReadAllAsync(hostReader, n); });
  ASSERT_TRUE(peerRead.Wait(kLimit));
  ASSERT_TRUE(hostRead.Wait(kLimit));
  writer.join();
  EXPECT_TRUE(peerRead.Result() == toPeer) << "peer got " << peerRead.Result().size();
  EXPECT_TRUE(hostRead.Result() == toHost) << "host got " << hostRead.Result().size();

  // The peer closes: the host sees it once.
  peer->session->Close();
  ASSERT_TRUE(watch.WaitFor([](SessionWatch& w) { return w.closed + w.failed > 0; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(watch.closed + watch.failed, 1) << "closed " << watch.closed << ", failed " << watch.failed;
  // After the end, a send is refused and answers false.
  EXPECT_FALSE(session->SendEndChannel());
  EXPECT_FALSE(session->AnnounceRemoteChannel());
}

TEST_F(SessionManagerTest, EveryFailureOfAStartedConnectResolvesItsIdOnceAndLeavesNothingPending) {
  Listener refusing;
  const int32_t closedPort = refusing.Port();
  refusing.acceptor.close();
  Listener answering;
  struct Case {
    const char* name;
    std::function<std::string()> connect;
    bool answer;
  };
  const Case cases[] = {
      {"unknown scheme", [&] { return ConnectAs(RoleNames::kRole1, answering.Port(), "bogus"); }, false},
      {"missing host", [&] { return ConnectAs(RoleNames::kRole1, answering.Port(), "tcp", ""); }, false},
      {"refused port", [&] { return ConnectAs(RoleNames::kRole1, closedPort); }, false},
      {"refused name",
       [&] {
         return ConnectAs(RoleNames::kRole1, answering.Port(), "tcp", "127.0.0.1",
                          std::string(ConnectionKinds::kRefusedName));
       },
       true},
  };
  size_t reported = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.connect();
    EXPECT_EQ(id.size(), 36u);
    std::shared_ptr<Answering> peer;
    if (c.answer) peer = Answer(answering, 9);
    ASSERT_TRUE(outcomes_.WaitFor(++reported));
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(outcomes_.mutex);
    EXPECT_TRUE(outcomes_.readyIds.empty());
    ASSERT_EQ(outcomes_.failures.size(), reported);
    EXPECT_EQ(outcomes_.failures.back().first, id);
    EXPECT_TRUE(outcomes_.failures.back().second);
    EXPECT_EQ(controller_->PendingCount(), 0u);
    if (peer) peer->session->Close();
  }
}

TEST_F(SessionManagerTest, APeerAnsweringWithTheWrongRoleFailsTheSessionNotTheAttempt) {
  Listener listener;
  const auto channels = RoleNames::ConnectChannels(RoleNames::kRole1);
  const std::string id = ConnectAs(RoleNames::kRole1, listener.Port());
  auto peer = Answer(listener, channels.Remote, std::string(RoleNames::kRole4));
  ASSERT_TRUE(peer);
  ASSERT_TRUE(outcomes_.WaitFor(1));
  ASSERT_EQ(outcomes_.readyIds.size(), 1u);
  auto session = outcomes_.sessions.front();
  SessionWatch watch;
  watch.Follow(*session);
  session->BeginSession();
  ASSERT_TRUE(watch.WaitFor([](SessionWatch& w) { return w.errors == 1; }));
  EXPECT_EQ(watch.established, 0);
  EXPECT_NE(session->CurrentState(), SessionManager::kEstablished);
  EXPECT_TRUE(outcomes_.failures.empty());
  peer->session->Close();
}

// A kind that listens keeps its working listener when started again, and stops once.
TEST_F(SessionManagerTest, ASecondStartOfAListeningKindKeepsTheWorkingListener) {
  const int32_t port = controller_->StartListener(3, 0);
  ASSERT_GT(port, 0);
  EXPECT_EQ(controller_->StartListener(3, port + 1), port);
  EXPECT_EQ(controller_->GetListenerPort(3), port);
  ListenerEntry entry;
  ASSERT_TRUE(controller_->TryGetListener(3, entry));
  EXPECT_TRUE(entry.Listener->IsListening());
  controller_->StopListener(3);
  EXPECT_FALSE(entry.Listener->IsListening());
  EXPECT_EQ(controller_->GetListenerPort(3), 0);
}

// A peer whose role's counterpart is not registered is refused and its connection closed: the connecting
// end's attempt fails, and no session of the listener reports ready.
TEST_F(SessionManagerTest, AnAcceptedPeerWithAnUnregisteredRoleIsRefusedAndClosed) {
  controller_->RegisterRole(std::string(RoleNames::kRole3));
  const int32_t port = controller_->StartListener(3, 0);
  const std::string id = ConnectAs(RoleNames::kRole2, port);
  ASSERT_TRUE(outcomes_.WaitFor(1));
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(outcomes_.mutex);
  EXPECT_TRUE(outcomes_.readyIds.empty());
  ASSERT_EQ(outcomes_.failures.size(), 1u);
  EXPECT_EQ(outcomes_.failures.front().first, id);
  EXPECT_EQ(controller_->PendingCount(), 0u);
  controller_->StopListener(3);
}

// A kind without a listening transport fails with the table's error and registers nothing.
TEST_F(SessionManagerTest, OnlyTheTcpKindListens) {
  EXPECT_THROW(controller_->StartListener(4, 0), NetClientException);
  EXPECT_EQ(controller_->GetListenerPort(4), 0);
}

// ---- Two of our own ends: one controller listens, another connects to it

// The key-exchange secret both ends share: the accepting end checks the connecting end's proof against it.
class SharedSecret final : public ConnectionOptions {
 public:
  std::string KeyExchangeSecret(bool) const override { return "5f1c0e9a7b2d48c3a6e4f0b1c2d3e4f5"; }
};
class SecretProvider final : public AuthenticatorProvider {
 public:
  std::shared_ptr<ChannelHandler> Create() override { return nullptr; }
  std::shared_ptr<ConnectionOptions> CreateAcceptOptions() override { return std::make_shared<SharedSecret>(); }
};

// The accepting end: a controller of its own that listens for kind 3 with the role svc registered, and an
// owner that starts each session the controller reports up, as the message listener does.
struct AcceptingEnd {
  std::shared_ptr<ConnectorController> controller = ConnectorController::Create();
  Outcomes outcomes;
  SessionWatch watch;
  std::mutex mutex;
  // The roles the session knew when the controller reported it up, and when it was established.
  std::pair<std::string, std::string> rolesWhenUp, rolesWhenEstablished;
  int32_t port = 0;

  AcceptingEnd() {
    controller->SetAuthenticatorProvider(std::make_shared<SecretProvider>());
    controller->RegisterRole(std::string(RoleNames::kRole3));
    SessionManager::SetRoleCheck([c = controller](std::string_view role) { return c->IsRoleRegistered(role); });
    outcomes.Follow(*controller);
    controller->Event01.Subscribe([this](const std::string&, const std::shared_ptr<SessionManager>& s) {
      {
        std::lock_guard lock(mutex);
        rolesWhenUp = {s->RoleName(), s->PeerRoleName()};
      }
      s->Event04.Subscribe([this](SessionManager& s, const ConnectionReadyArgs&) {
        std::lock_guard lock(mutex);
        rolesWhenEstablished = {s.RoleName(), s.PeerRoleName()};
      });
      watch.Follow(*s);
      s->StartSession();
    });
    port = controller->StartListener(3, 0);
  }
  ~AcceptingEnd() { controller->StopListener(3); }
  std::shared_ptr<SessionManager> Session() {
    std::lock_guard lock(outcomes.mutex);
    return outcomes.sessions.empty() ? nullptr : outcomes.sessions.front();
  }
};

// Waits for the session's inbound reader (made at the peer's first data).
std::shared_ptr<foundation::ByteStream> WaitForInboundReader(SessionManager& session) {
  std::shared_ptr<foundation::ByteStream> reader;
  for (auto until = std::chrono::steady_clock::now() + kLimit;
       !(reader = session.InboundReader()) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  return reader;
}

// Writes bytes to a session's outbound writer on a thread of its own (the write blocks until the peer
// reads); the destructor closes the session first if the write still runs, which ends it.
class BackgroundWrite {
 public:
  BackgroundWrite(std::shared_ptr<SessionManager> session, const std::vector<uint8_t>& bytes)
      : session_(std::move(session)), thread_([writer = session_->OutboundWriter(), &bytes] {
          const asio::const_buffer buffer(bytes.data(), bytes.size());
          try {
            writer->Write(std::span<const asio::const_buffer>(&buffer, 1));
          } catch (const std::exception&) {
          }
        }) {}
  ~BackgroundWrite() {
    if (!thread_.joinable()) return;
    session_->Close(true);
    thread_.join();
  }
  void Join() { thread_.join(); }

 private:
  std::shared_ptr<SessionManager> session_;
  std::thread thread_;
};

// A connecting end of ours reaches the accepting end through its controller's listener: both sessions become
// established with mirrored roles and channels, a megabyte passes each way intact through the compressed
// streams, and the connecting end's close is seen once on the accepting side.
TEST_F(SessionManagerTest, TwoOfOurEndsThroughTheListenerAreEstablishedAndCarryDataBothWays) {
  AcceptingEnd accepting;
  const std::string role(RoleNames::kRole1);
  const auto channels = RoleNames::ConnectChannels(role);
  const std::string id =
      controller_->Connect("tcp", accepting.port, role, "127.0.0.1", "second", "after connect", channels.Local,
                           channels.Remote, 7, std::make_shared<SharedSecret>(), std::nullopt, false, true,
                           MakeId(0x90), "");
  ASSERT_TRUE(outcomes_.WaitFor(1));
  ASSERT_EQ(outcomes_.readyIds, std::vector<std::string>{id}) << FailureText(outcomes_);
  ASSERT_TRUE(accepting.outcomes.WaitFor(1));
  auto theirs = accepting.Session();
  ASSERT_TRUE(theirs) << "the accepting attempt failed";
  EXPECT_EQ(accepting.controller->PendingCount(), 0u);
  auto ours = outcomes_.sessions.front();
  SessionWatch watch;
  watch.Follow(*ours);
  ours->BeginSession();
  ASSERT_TRUE(watch.WaitFor([](SessionWatch& w) { return w.established == 1; }));
  ASSERT_TRUE(accepting.watch.WaitFor([](SessionWatch& w) { return w.established == 1; }));
  {
    // The accepting session knew its peer's role (from the hello) before it reported ready.
    std::lock_guard lock(accepting.mutex);
    EXPECT_EQ(accepting.rolesWhenUp, std::make_pair(std::string(RoleNames::kRole3), role));
    EXPECT_EQ(accepting.rolesWhenEstablished, accepting.rolesWhenUp);
  }
  EXPECT_EQ(ours->PeerRoleName(), RoleNames::kRole3);
  EXPECT_EQ(theirs->LocalChannel(), ours->RemoteChannel());
  EXPECT_EQ(theirs->RemoteChannel(), ours->LocalChannel());

  ASSERT_TRUE(ours->StartData());
  ASSERT_TRUE(theirs->StartData());
  const auto toTheirs = RandomBytes(1 << 20, 3);
  const auto toOurs = RandomBytes(1 << 20, 4);
  BackgroundWrite ourWrite(ours, toTheirs);
  BackgroundWrite theirWrite(theirs, toOurs);
  auto theirReader = WaitForInboundReader(*theirs);
  auto ourReader = WaitForInboundReader(*ours);
  ASSERT_TRUE(theirReader && ourReader);
  auto theirRead = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                           [theirReader, n = toTheirs.size()] { return ReadAllAsync(theirReader, n); });
  auto ourRead = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                         [ourReader, n = toOurs.size()] { return ReadAllAsync(ourReader, n); });
  ASSERT_TRUE(theirRead.Wait(kLimit));
  ASSERT_TRUE(ourRead.Wait(kLimit));
  ourWrite.Join();
  theirWrite.Join();
  EXPECT_TRUE(theirRead.Result() == toTheirs) << "the accepting end got " << theirRead.Result().size();
  EXPECT_TRUE(ourRead.Result() == toOurs) << "the connecting end got " << ourRead.Result().size();

  ours->Close(false);
  ASSERT_TRUE(accepting.watch.WaitFor([](SessionWatch& w) { return w.closed + w.failed > 0; }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(accepting.watch.mutex);
  EXPECT_EQ(accepting.watch.closed + accepting.watch.failed, 1)
      << "closed " << accepting.watch.closed << ", failed " << accepting.watch.failed;
}

// ---- Without a connection

// A record sender that records each call and answers as told.
class FakeSender final : public RecordSender {
 public:
  bool answer = true;
  std::vector<std::string> calls;
  bool Note(std::string call) {
    calls.push_back(std::move(call));
    return answer;
  }
  bool AnnounceChannel(uint8_t c) override { return Note("announce " + std::to_string(c)); }
  bool OpenChannel(uint8_t c, uint16_t m, int32_t v) override {
    return Note("open " + std::to_string(c) + " " + std::to_string(m) + " " + std::to_string(v));
  }
  bool StopChannel(uint8_t c, int32_t v) override { return Note("stop " + std::to_string(c) + " " + std::to_string(v)); }
  bool ChannelFinished(uint8_t c) override { return Note("finished " + std::to_string(c)); }
  bool EndChannel(uint8_t c) override { return Note("end " + std::to_string(c)); }
  bool SendRoleName(std::string_view t) override { return Note("role " + std::string(t)); }
  bool SendGreeting(uint16_t, std::string_view) override { return Note("greeting"); }
  bool SendValue16(uint16_t) override { return Note("value16"); }
  bool SendValue16B(uint16_t) override { return Note("value16b"); }
  bool SendFlag(int32_t) override { return Note("flag"); }
  bool SendFlagB(int32_t) override { return Note("flagb"); }
  bool SendValue32(uint32_t) override { return Note("value32"); }
  bool SendValue32B(uint32_t) override { return Note("value32b"); }
  bool SendChannelText(uint8_t, uint32_t, uint16_t, std::string_view) override { return Note("channel text"); }
  bool SendIdText(std::string_view, const Guid&) override { return Note("id text"); }
  bool SendValueList(uint16_t, uint16_t, std::span<const uint16_t>) override { return Note("value list"); }
  bool SendFigures(uint8_t, bool, const std::array<uint32_t, 6>&) override { return Note("figures"); }
  bool SendChannelId(uint8_t, const Guid&) override { return Note("channel id"); }
  bool SendValueText(std::string_view) override { return Note("value text"); }
  asio::awaitable<bool> SendDataAsync(uint8_t, std::span<const uint8_t>) override { co_return Note("data"); }
};

bool Deliver(SessionManager& session, std::vector<uint8_t> bytes) {
  auto task = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                      [&session, bytes]() { return session.WriteInboundAsync(bytes); });
  return task.Wait(kLimit) && task.IsCompletedSuccessfully();
}

TEST(SessionManagerUnitTest, SendsAnswerWhetherTheSenderTookThemAndTheBegunGateHolds) {
  auto session = SessionManager::Create(false, nullptr, false, true);
  // No sender yet: nothing is sent and the bool sends answer false.
  EXPECT_FALSE(session->AnnounceRemoteChannel());
  EXPECT_FALSE(session->SendEndChannel());
  EXPECT_FALSE(session->SendValue16(1));
  FakeSender first, second;
  session->AttachSender(first, 5);
  session->AttachSender(second, 6);  // keeps the first
  EXPECT_TRUE(session->AnnounceRemoteChannel());
  EXPECT_EQ(first.calls, (std::vector<std::string>{"announce 0", "open 0 2 9"}));
  EXPECT_TRUE(second.calls.empty());
  // Gated by the session's begin.
  EXPECT_FALSE(session->SendParameter());
  EXPECT_FALSE(session->SendChannelFinished());
  // A send the session refuses (its end, or no writer yet) answers false.
  first.answer = false;
  EXPECT_FALSE(session->SendEndChannel());
  EXPECT_FALSE(session->AnnounceRemoteChannel());
  session->SetSender(second);  // replaces
  EXPECT_TRUE(session->SendEndChannel());
  EXPECT_EQ(second.calls, std::vector<std::string>{"end 0"});
  EXPECT_THROW(session->SendValueList(1, 2, std::vector<uint16_t>{1, 2, 3}), std::out_of_range);
}

TEST(SessionManagerUnitTest, TheChannelModeDecidesTheInboundReader) {
  struct Case {
    const char* name;
    std::vector<uint16_t> modes;
    bool decompressing;
  };
  const Case cases[] = {{"compressed", {2}, true}, {"plain", {0}, false}, {"compressed then plain", {2, 0}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = SessionManager::Create(false, nullptr, false, true);
    // Before the peer opened its channel (and before establishment) data is dropped.
    ASSERT_TRUE(Deliver(*session, {1, 2, 3}));
    EXPECT_FALSE(session->InboundReader());
    int opened = 0;
    session->Event11.Subscribe([&](SessionManager&, const SessionSignalArgs&) { ++opened; });
    for (const uint16_t mode : c.modes) session->OnChannelOpen(Msg03Record(10, mode, 9));
    ASSERT_TRUE(Deliver(*session, {4, 5, 6}));
    ASSERT_TRUE(Deliver(*session, {7}));
    auto reader = session->InboundReader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(std::dynamic_pointer_cast<ZlibDecompressingStream>(reader) != nullptr, c.decompressing);
  }
  auto session = SessionManager::Create(false, nullptr, false, true);
  for (const uint16_t mode : {1, 3, 6}) EXPECT_THROW(session->OnChannelOpen(Msg03Record(10, mode, 9)), MessageFormatException);
  EXPECT_THROW(session->OnParameterConfirmed(MsgValue16Record(1, 10, 5)), InvalidRecordException);
  session->SetSendRate(1000);  // no ring yet: nothing happens
}

TEST(SessionManagerUnitTest, AnEndedSessionStartsTheNextOneWithFreshStreamsAndSender) {
  auto session = SessionManager::Create(false, nullptr, false, true);
  int closed = 0;
  session->Event07.Subscribe([&](SessionManager& s, const ConnectionClosedArgs&) {
    ++closed;
    EXPECT_TRUE(s.OutboundRing()->IsCompleted()) << "the rings are released before the event";
  });
  FakeSender first, second;
  session->AttachSender(first, 1);
  session->EnsureOutbound();
  const auto ring = session->OutboundRing();
  session->OnChannelOpen(Msg03Record(10, 2, 9));
  ASSERT_TRUE(Deliver(*session, {1}));
  ASSERT_TRUE(session->InboundReader());

  session->Connection().Event05.Raise(session->Connection(), ConnectionClosedArgs(0));
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(session->CurrentState(), SessionManager::kIdle);
  EXPECT_FALSE(session->InboundReader());
  // The next session: a new sender is taken, and the outbound side is a fresh ring with a fresh writer.
  session->AttachSender(second, 2);
  EXPECT_TRUE(session->SendEndChannel());
  EXPECT_EQ(second.calls, std::vector<std::string>{"end 0"});
  session->EnsureOutbound();
  ASSERT_NE(session->OutboundRing(), ring);
  EXPECT_FALSE(session->OutboundRing()->IsCompleted());
  const std::vector<uint8_t> bytes(100, 7);
  session->OutboundWriter()->WriteBytes(bytes);
  EXPECT_GT(session->OutboundRing()->Length(), 0);
}

TEST(SessionManagerUnitTest, ConstructionNeedsAChannelHandlerOrItsFactory) {
  const auto factory = SessionManager::ChannelHandlerFactory();
  SessionManager::SetChannelHandlerFactory({});
  EXPECT_THROW(SessionManager::Create(false, nullptr, false, false), NetClientException);
  auto handler = std::make_shared<SecurityChannelHandler>();
  EXPECT_EQ(SessionManager::Create(false, handler, false, false)->GetChannelHandler(), handler);
  SessionManager::SetChannelHandlerFactory(factory);
  EXPECT_TRUE(SessionManager::Create(false, nullptr, false, false)->GetChannelHandler());
}

}  // namespace
}  // namespace tarvex::netclient

// Session managers opened through the connector controller over loopback TCP against an answering end of our
// own stack: a protocol session in mode 1 with the peer side of channel 16 and a data channel that answers
// the session's role and carries data both ways through zlib streams.
#include "netclient/connection/session_manager.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <poll.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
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
#include "netclient/errors/connection_exception.h"
#include "netclient/errors/message_format_exception.h"
#include "netclient/errors/net_client_exception.h"
#include "netclient/protocol/protocol_session.h"
#include "netclient/wire/record_lead.h"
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

// What one session manager raised. The session may outlive the watch and raise later: its handlers reach
// the watch through a link that the watch's end cuts.
struct SessionWatch {
  std::mutex mutex;
  std::condition_variable changed;
  int established = 0;
  int closed = 0;
  int failed = 0;
  int errors = 0;
  std::exception_ptr error;

  struct Link {
    explicit Link(SessionWatch* w) : watch(w) {}
    std::mutex mutex;
    SessionWatch* watch;
  };
  std::shared_ptr<Link> link = std::make_shared<Link>(this);

  SessionWatch() = default;
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;
  ~SessionWatch() {
    std::lock_guard lock(link->mutex);
    link->watch = nullptr;
  }

  void Follow(SessionManager& s) {
    const auto reach = [link = link](auto act) {
      return [link, act](SessionManager&, const auto& args) {
        std::lock_guard lock(link->mutex);
        if (link->watch) act(*link->watch, args);
      };
    };
    s.Event04.Subscribe(reach([](SessionWatch& w, const ConnectionReadyArgs&) { w.Count(w.established); }));
    s.Event07.Subscribe(reach([](SessionWatch& w, const ConnectionClosedArgs&) { w.Count(w.closed); }));
    s.Event05.Subscribe(reach([](SessionWatch& w, const ConnectionFailureArgs&) { w.Count(w.failed); }));
    s.Event06.Subscribe(reach([](SessionWatch& w, const ConnectionFailureArgs& args) {
      std::lock_guard lock(w.mutex);
      w.error = args.Error;
      ++w.errors;
      w.changed.notify_all();
    }));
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
    std::optional<int32_t> code;  // the failure's cause code, where one is fixed
  };
  const Case cases[] = {
      {"unknown scheme", [&] { return ConnectAs(RoleNames::kRole1, answering.Port(), "bogus"); }, false, {}},
      {"missing host", [&] { return ConnectAs(RoleNames::kRole1, answering.Port(), "tcp", ""); }, false, {}},
      {"refused port", [&] { return ConnectAs(RoleNames::kRole1, closedPort); }, false, {}},
      {"refused name",
       [&] {
         return ConnectAs(RoleNames::kRole1, answering.Port(), "tcp", "127.0.0.1",
                          std::string(ConnectionKinds::kRefusedName));
       },
       true, ServerConnection::kRefusedNameCode},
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
    if (c.code) {
      try {
        std::rethrow_exception(outcomes_.failures.back().second);
      } catch (const ConnectionException& e) {
        EXPECT_EQ(e.Code(), *c.code);
      } catch (...) {
        ADD_FAILURE() << "not a connection failure";
      }
    }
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

// A TCP relay on 127.0.0.1 that passes one connection on to the target port and keeps the bytes of each
// direction, for reading the records as they went over the wire.
class RecordingRelay {
 public:
  enum Direction { kToTarget = 0, kFromTarget = 1 };
  explicit RecordingRelay(int32_t target) : target_(target), thread_([this] { Run(); }) {}
  ~RecordingRelay() { Stop(); }
  int32_t Port() const { return listener_.Port(); }
  // Waits until both directions have ended (each side closed its end).
  bool WaitForEnd() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [this] { return ended_ == 2; });
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      asio::error_code ignored;
      for (auto* socket : {&accepted_, &onward_}) {
        if (*socket) (*socket)->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      }
    }
    if (thread_.joinable()) thread_.join();
  }
  std::vector<uint8_t> Bytes(Direction direction) {
    std::lock_guard lock(mutex_);
    return bytes_[direction];
  }

 private:
  void Run() {
    auto accepted = listener_.AcceptSocket();
    if (!accepted) return;
    asio::ip::tcp::socket onward(foundation::TaskPool::Executor());
    asio::error_code error;
    onward.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(target_)}, error);
    if (error) return;
    {
      std::lock_guard lock(mutex_);
      accepted_.emplace(std::move(*accepted));
      onward_.emplace(std::move(onward));
    }
    std::thread toTarget([this] { Forward(*accepted_, *onward_, kToTarget); });
    Forward(*onward_, *accepted_, kFromTarget);
    toTarget.join();
  }
  void Forward(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to, Direction direction) {
    std::vector<uint8_t> buffer(16384);
    for (;;) {
      asio::error_code error;
      const size_t count = from.read_some(asio::buffer(buffer), error);
      if (error || count == 0) break;
      {
        std::lock_guard lock(mutex_);
        bytes_[direction].insert(bytes_[direction].end(), buffer.begin(), buffer.begin() + count);
      }
      asio::write(to, asio::buffer(buffer.data(), count), error);
      if (error) break;
    }
    asio::error_code ignored;
    to.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    std::lock_guard lock(mutex_);
    ++ended_;
    changed_.notify_all();
  }

  Listener listener_;
  const int32_t target_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<asio::ip::tcp::socket> accepted_, onward_;
  std::vector<uint8_t> bytes_[2];
  int ended_ = 0;
  std::thread thread_;
};

// Where records of interest sit in one direction's bytes, read by their lead bytes alone.
struct WireOrder {
  std::optional<size_t> channelEnd;     // the end record of channel 16
  std::optional<size_t> firstData;      // the first data chunk while the session channel is selected
  bool framed = true;                   // every record fitted in the bytes
};

WireOrder ReadWireOrder(const std::vector<uint8_t>& bytes, uint8_t sessionChannel) {
  WireOrder order;
  std::optional<uint8_t> selected;
  size_t at = 0;
  while (at < bytes.size()) {
    const uint8_t lead = bytes[at];
    size_t size;
    if (RecordLead::IsData(lead)) {
      size = 1 + lead;
      if (selected == sessionChannel && !order.firstData) order.firstData = at;
    } else if (lead == RecordLead::kLeadFE) {
      size = 5;
    } else if (lead == RecordLead::kLeadFB || lead == RecordLead::kLeadFC || lead == RecordLead::kLeadFD ||
               lead == RecordLead::kLeadFF) {
      size = 2;
      if (at + 1 < bytes.size()) {
        if (lead == RecordLead::kLeadFF) selected = bytes[at + 1];
        if (lead == RecordLead::kLeadFD) {
          if (bytes[at + 1] == 16 && !order.channelEnd) order.channelEnd = at;
          selected.reset();
        }
      }
    } else {
      // Control, typed and the dropped leads: lead, length n, n bytes.
      if (at + 1 >= bytes.size()) {
        order.framed = false;
        break;
      }
      size = 2 + bytes[at + 1];
    }
    if (at + size > bytes.size()) {
      order.framed = false;
      break;
    }
    at += size;
  }
  return order;
}

// Two of our ends: the accepting end above, and our connecting end through the fixture's controller.
class OurTwoEndsTest : public SessionManagerTest {
 protected:
  void SetUp() override {
    SessionManagerTest::SetUp();
    accepting_ = std::make_unique<AcceptingEnd>();
  }
  void TearDown() override {
    accepting_.reset();
    SessionManagerTest::TearDown();
  }

  // Connects as cmd (with the shared secret) to port, which leads to the accepting end, and starts both
  // sessions; both must become established.
  void Establish(int32_t port, bool sendParameter = false) {
    const std::string role(RoleNames::kRole1);
    const auto channels = RoleNames::ConnectChannels(role);
    const std::string id =
        controller_->Connect("tcp", port, role, "127.0.0.1", "second", "after connect", channels.Local,
                             channels.Remote, 7, std::make_shared<SharedSecret>(), std::nullopt, sendParameter, true,
                             MakeId(0x90), "");
    ASSERT_TRUE(outcomes_.WaitFor(1));
    ASSERT_EQ(outcomes_.readyIds, std::vector<std::string>{id}) << FailureText(outcomes_);
    ASSERT_TRUE(accepting_->outcomes.WaitFor(1));
    theirs_ = accepting_->Session();
    ASSERT_TRUE(theirs_) << "the accepting attempt failed";
    EXPECT_EQ(accepting_->controller->PendingCount(), 0u);
    ours_ = outcomes_.sessions.front();
    ourWatch_.Follow(*ours_);
    ours_->BeginSession();
    ASSERT_TRUE(ourWatch_.WaitFor([](SessionWatch& w) { return w.established == 1; }));
    ASSERT_TRUE(accepting_->watch.WaitFor([](SessionWatch& w) { return w.established == 1; }));
  }

  // Starts both ends' data and passes count bytes each way; both must arrive intact.
  void CarryBothWays(size_t count) {
    ASSERT_TRUE(ours_->StartData());
    ASSERT_TRUE(theirs_->StartData());
    const auto toTheirs = RandomBytes(count, 3);
    const auto toOurs = RandomBytes(count, 4);
    BackgroundWrite ourWrite(ours_, toTheirs);
    BackgroundWrite theirWrite(theirs_, toOurs);
    auto theirReader = WaitForInboundReader(*theirs_);
    auto ourReader = WaitForInboundReader(*ours_);
    ASSERT_TRUE(theirReader && ourReader);
    auto theirRead = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                             [theirReader, count] { return ReadAllAsync(theirReader, count); });
    auto ourRead = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                           [ourReader, count] { return ReadAllAsync(ourReader, count); });
    ASSERT_TRUE(theirRead.Wait(kLimit));
    ASSERT_TRUE(ourRead.Wait(kLimit));
    ourWrite.Join();
    theirWrite.Join();
    EXPECT_TRUE(theirRead.Result() == toTheirs) << "the accepting end got " << theirRead.Result().size();
    EXPECT_TRUE(ourRead.Result() == toOurs) << "the connecting end got " << ourRead.Result().size();
  }

  std::unique_ptr<AcceptingEnd> accepting_;
  SessionWatch ourWatch_;
  std::shared_ptr<SessionManager> ours_, theirs_;
};

// A connecting end of ours reaches the accepting end through its controller's listener: both sessions become
// established with mirrored roles and channels (the accepting one knew its peer's role before it reported
// ready), a megabyte passes each way intact through the compressed streams, and the connecting end's close
// is seen once on the accepting side.
TEST_F(OurTwoEndsTest, ThroughTheListenerBothAreEstablishedAndCarryAMegabyteEachWay) {
  ASSERT_NO_FATAL_FAILURE(Establish(accepting_->port));
  {
    std::lock_guard lock(accepting_->mutex);
    EXPECT_EQ(accepting_->rolesWhenUp, std::make_pair(std::string(RoleNames::kRole3), std::string(RoleNames::kRole1)));
    EXPECT_EQ(accepting_->rolesWhenEstablished, accepting_->rolesWhenUp);
  }
  EXPECT_EQ(ours_->PeerRoleName(), RoleNames::kRole3);
  EXPECT_EQ(theirs_->LocalChannel(), ours_->RemoteChannel());
  EXPECT_EQ(theirs_->RemoteChannel(), ours_->LocalChannel());
  ASSERT_NO_FATAL_FAILURE(CarryBothWays(1 << 20));

  ours_->Close(false);
  auto& watch = accepting_->watch;
  ASSERT_TRUE(watch.WaitFor([](SessionWatch& w) { return w.closed + w.failed > 0; }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(watch.mutex);
  EXPECT_EQ(watch.closed + watch.failed, 1) << "closed " << watch.closed << ", failed " << watch.failed;
}

// A connecting end that sends its channel parameter once established (the message server's default) names
// the channel the accepting end sends on: the accepting end takes it and releases that channel at once, so
// the session stays up and the connecting end's own channel data that follows still reaches it.
TEST_F(OurTwoEndsTest, AChannelParameterSentAtEstablishmentLeavesTheAcceptingSessionUp) {
  ASSERT_NO_FATAL_FAILURE(Establish(accepting_->port, true));
  EXPECT_TRUE(ours_->ParameterSent());
  ASSERT_NO_FATAL_FAILURE(CarryBothWays(64 << 10));
  auto& watch = accepting_->watch;
  {
    std::lock_guard lock(watch.mutex);
    EXPECT_EQ(watch.failed, 0);
    EXPECT_EQ(watch.closed, 0);
  }
  ours_->Close(false);
  ASSERT_TRUE(watch.WaitFor([](SessionWatch& w) { return w.closed + w.failed > 0; }));
}

// The accepting end takes a peer only when its proof holds for the accepting end's shared secret: without a
// secret there, or with another one at the connecting end, the connecting attempt fails, the accepting end
// reports nothing up, and neither keeps an attempt pending.
TEST_F(OurTwoEndsTest, WithoutTheSameSharedSecretNoPeerIsAccepted) {
  class OtherSecret final : public ConnectionOptions {
   public:
    std::string KeyExchangeSecret(bool) const override { return "a different secret of thirty-two"; }
  };
  struct Case {
    const char* name;
    bool acceptingSecret;
    std::shared_ptr<ConnectionOptions> connectingOptions;
  };
  const Case cases[] = {{"no secret at the accepting end", false, std::make_shared<SharedSecret>()},
                        {"another secret at the connecting end", true, std::make_shared<OtherSecret>()},
                        {"no secret at the connecting end", true, nullptr}};
  size_t reported = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    accepting_->controller->SetAuthenticatorProvider(c.acceptingSecret ? std::make_shared<SecretProvider>()
                                                                        : nullptr);
    const std::string role(RoleNames::kRole1);
    const auto channels = RoleNames::ConnectChannels(role);
    const std::string id =
        controller_->Connect("tcp", accepting_->port, role, "127.0.0.1", "second", "after connect", channels.Local,
                             channels.Remote, 7, c.connectingOptions, std::nullopt, false, true, MakeId(0x90), "");
    ASSERT_TRUE(outcomes_.WaitFor(++reported));
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(outcomes_.mutex);
    EXPECT_TRUE(outcomes_.readyIds.empty());
    ASSERT_EQ(outcomes_.failures.size(), reported);
    EXPECT_EQ(outcomes_.failures.back().first, id);
    EXPECT_EQ(controller_->PendingCount(), 0u);
    EXPECT_FALSE(accepting_->Session());
    EXPECT_EQ(accepting_->controller->PendingCount(), 0u);
  }
}

// Read off the wire between the two ends: in each direction channel 16's end record comes before the first
// data of the session channel. The accepting end then drops the session: the connecting end sees it once
// through its session's events (its attempt reported ready and stays so), and its sends answer false and put
// nothing more on the wire.
TEST_F(OurTwoEndsTest, OnTheWireChannel16EndsBeforeEachSessionChannelsFirstData) {
  RecordingRelay relay(accepting_->port);
  ASSERT_NO_FATAL_FAILURE(Establish(relay.Port()));
  ASSERT_NO_FATAL_FAILURE(CarryBothWays(64 << 10));
  theirs_->Close(false);
  ASSERT_TRUE(relay.WaitForEnd());
  ASSERT_TRUE(ourWatch_.WaitFor([](SessionWatch& w) { return w.closed + w.failed > 0; }));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(ourWatch_.mutex);
    EXPECT_EQ(ourWatch_.closed + ourWatch_.failed, 1) << "closed " << ourWatch_.closed << ", failed " << ourWatch_.failed;
  }
  {
    std::lock_guard lock(outcomes_.mutex);
    EXPECT_TRUE(outcomes_.failures.empty());
  }
  const size_t sent = relay.Bytes(RecordingRelay::kToTarget).size();
  EXPECT_FALSE(ours_->SendEndChannel());
  EXPECT_FALSE(ours_->AnnounceRemoteChannel());
  EXPECT_EQ(relay.Bytes(RecordingRelay::kToTarget).size(), sent);
  const struct {
    const char* name;
    RecordingRelay::Direction direction;
    uint8_t sessionChannel;
  } cases[] = {{"connecting to accepting", RecordingRelay::kToTarget, ours_->RemoteChannel()},
               {"accepting to connecting", RecordingRelay::kFromTarget, theirs_->RemoteChannel()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto order = ReadWireOrder(relay.Bytes(c.direction), c.sessionChannel);
    EXPECT_TRUE(order.framed);
    ASSERT_TRUE(order.channelEnd);
    ASSERT_TRUE(order.firstData);
    EXPECT_LT(*order.channelEnd, *order.firstData);
  }
}

// The peer's end vanishes without a word (its socket closed under it) while data runs: the connecting end
// hears it once through its session.
TEST_F(OurTwoEndsTest, APeerWhoseSocketClosesIsSeenOnceThroughTheSession) {
  RecordingRelay relay(accepting_->port);
  ASSERT_NO_FATAL_FAILURE(Establish(relay.Port(), true));
  ASSERT_TRUE(ours_->StartData());
  relay.Stop();
  ASSERT_TRUE(ourWatch_.WaitFor([](SessionWatch& w) { return w.closed + w.failed > 0; }));
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(ourWatch_.mutex);
  EXPECT_EQ(ourWatch_.closed + ourWatch_.failed, 1) << "closed " << ourWatch_.closed << ", failed " << ourWatch_.failed;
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

// Holds every thread of the task pool until released: what is posted meanwhile runs only afterwards.
class PoolHold {
 public:
  PoolHold() {
    const size_t threads = foundation::TaskPool::ThreadCount();
    for (size_t i = 0; i < threads; ++i) {
      asio::post(foundation::TaskPool::Executor(), [state = state_] {
        std::unique_lock lock(state->mutex);
        ++state->held;
        state->changed.notify_all();
        state->changed.wait(lock, [&] { return state->released; });
      });
    }
    std::unique_lock lock(state_->mutex);
    holding_ = state_->changed.wait_for(lock, kLimit, [&] { return state_->held == threads; });
  }
  ~PoolHold() { Release(); }
  bool Holding() const { return holding_; }
  void Release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    size_t held = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool holding_ = false;
};

// An outgoing session (local channel 10, remote 9, parameter 7) taken to its established state over the fake
// sender; with connectionUp its connection reports itself up first, which settles channel 16's end.
void Establish(SessionManager& session, FakeSender& sender, bool connectionUp) {
  SessionDescriptor descriptor;
  descriptor.RoleName = std::string(RoleNames::kRole1);
  descriptor.LocalChannel = 10;
  descriptor.RemoteChannel = 9;
  descriptor.Parameter = 7;
  session.BeginOutbound(descriptor, true);
  session.AttachSender(sender, 1);
  if (connectionUp) session.Connection().Event02.Raise(session.Connection(), ConnectionReadyArgs{});
  session.BeginSession();
  session.OnPeerReady(RoleNames::CounterpartOf(std::string(RoleNames::kRole1)));
}

// A session that ends before its data pump first runs (the owner started the data just before the end) lets
// the pump go: the pump waits for that session's channel 16 and parameter, not for the next session's, so it
// ends and the session manager is freed once its owner lets go of it.
TEST(SessionManagerUnitTest, ASessionEndedBeforeItsPumpRanLetsThePumpEnd) {
  for (const bool parameter : {false, true}) {
    SCOPED_TRACE(parameter ? "with the channel parameter" : "without the channel parameter");
    auto session = SessionManager::Create(false, nullptr, parameter, true);
    const std::weak_ptr<SessionManager> weak = session;
    FakeSender sender;
    Establish(*session, sender, true);
    ASSERT_EQ(session->CurrentState(), SessionManager::kEstablished);
    {
      PoolHold hold;
      ASSERT_TRUE(hold.Holding());
      ASSERT_TRUE(session->StartData());
      session->Connection().Event05.Raise(session->Connection(), ConnectionClosedArgs(0));
    }
    session.reset();
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!weak.expired() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(weak.expired()) << "the pump still waits, holding the session manager";
  }
}

// The owner may let go of an established session before channel 16 has ended (a connection test that got its
// answer): the channel parameter's send, still waiting for that end, must end with it rather than stay behind
// for the life of the process (the leak check of the sanitizer build sees what stays).
TEST(SessionManagerUnitTest, ASessionManagerReleasedWhileItsParameterWaitsLeavesNoSendBehind) {
  FakeSender sender;
  {
    auto session = SessionManager::Create(false, nullptr, true, true);
    // Established before the connection reported itself up: channel 16's end is still to come.
    Establish(*session, sender, false);
    ASSERT_EQ(session->CurrentState(), SessionManager::kEstablished);
  }
  // Let the woken send run on the pool before the process's leak check.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(std::count(sender.calls.begin(), sender.calls.end(), "stop 10 7"), 0)
      << "a released session sends nothing more";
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

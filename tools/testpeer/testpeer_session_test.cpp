// The host's side of the first real session: the connector controller opens a session manager to the test
// peer program over TCP and over TLS (trusted only through the certificate file the peer writes, installed as
// the process trust store), the session is established with its role names and channel numbers, a megabyte
// passes each way intact (each side's digest of what it received matches the sender's), the peer's greeting
// arrives through the inbound stream ahead of its megabyte, and the peer's stop is seen once through the
// session manager.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <asio/awaitable.hpp>
#include <cstdio>
#include <random>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/role_names.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/security_channel_handler.h"
#include "platform/trust/trust_store.h"
#include "tools/testpeer/testpeer_data.h"
#include "tools/testpeer/testpeer_process.h"

namespace tarvex::tools {
namespace {

class PeerSessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The process step of start-up, before anything uses the task pool.
    netclient::Startup::StartProcess();
    netclient::SessionManager::SetChannelHandlerFactory(
        [] { return std::make_shared<netclient::SecurityChannelHandler>(); });
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PeerSessionEnvironment);

asio::awaitable<std::string> ReadTextAsync(std::shared_ptr<foundation::ByteStream> stream, size_t count) {
  std::string text(count, '\0');
  size_t at = 0;
  while (at < count) {
    const size_t got =
        co_await stream->ReadAsync(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()) + at, count - at));
    if (got == 0) break;
    at += got;
  }
  text.resize(at);
  co_return text;
}

struct Watch {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ready;
  std::vector<std::shared_ptr<netclient::SessionManager>> sessions;
  std::vector<std::string> failed;
  std::vector<int32_t> values;
  int established = 0, ended = 0;

  template <class Predicate>
  bool WaitFor(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPeerLimit, [&] { return predicate(*this); });
  }
  void Note(const std::function<void(Watch&)>& change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
};

TEST(TestPeerSessionTest, TheControllerOpensASessionToThePeerOverTcpAndTlsAndCarriesDataBothWays) {
  const auto home = std::filesystem::temp_directory_path() / ("tarvex_testpeer_session_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const auto savedTrust = platform::TrustStore::Default();
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "TCP");
    const auto anchors = home / "peer-anchors.pem";
    std::vector<std::string> arguments{"--port", "0", "--send-bytes", "1048576"};
    if (tls) arguments.insert(arguments.end(), {"--tls", "--anchors-out", anchors.string()});
    PeerProcess peer(arguments, home);
    const int32_t port = peer.Port();
    ASSERT_GT(port, 0) << peer.Output();
    // The host trusts the peer through its trust file, never by accepting any certificate.
    platform::TrustStore::SetDefault(tls ? std::make_shared<const platform::TrustStore>(anchors.string())
                                         : savedTrust);

    auto controller = netclient::ConnectorController::Create();
    netclient::SessionManager::SetRoleCheck(
        [controller](std::string_view role) { return controller->IsRoleRegistered(role); });
    Watch watch;
    controller->Event01.Subscribe([&](const std::string& id, const std::shared_ptr<netclient::SessionManager>& s) {
      watch.Note([&](Watch& w) {
        w.ready.push_back(id);
        w.sessions.push_back(s);
      });
    });
    controller->Event03.Subscribe([&](const std::string& id, const std::exception_ptr&) {
      watch.Note([&](Watch& w) { w.failed.push_back(id); });
    });
    const std::string role(netclient::RoleNames::kRole1);
    const auto channels = netclient::RoleNames::ConnectChannels(role);
    netclient::Guid identifier{};
    identifier[0] = 0x42;
    const std::string id = controller->Connect(tls ? "tls" : "tcp", port, role, "127.0.0.1", "second", "after connect",
                                               channels.Local, channels.Remote, 7, nullptr, std::nullopt, false, true,
                                               identifier, "");
    ASSERT_TRUE(watch.WaitFor([](Watch& w) { return !w.ready.empty() || !w.failed.empty(); })) << peer.Output();
    ASSERT_EQ(watch.ready, std::vector<std::string>{id}) << peer.Output();
    EXPECT_EQ(controller->PendingCount(), 0u);
    auto session = watch.sessions.front();
    session->Event04.Subscribe([&](netclient::SessionManager&, const auto&) {
      watch.Note([](Watch& w) { ++w.established; });
    });
    session->Event07.Subscribe([&](netclient::SessionManager&, const auto&) { watch.Note([](Watch& w) { ++w.ended; }); });
    session->Event05.Subscribe([&](netclient::SessionManager&, const auto&) { watch.Note([](Watch& w) { ++w.ended; }); });
    session->Event02.Subscribe([&](netclient::SessionManager&, const netclient::SessionNoticeArgs& notice) {
      watch.Note([&](Watch& w) { w.values.push_back(notice.Value); });
    });
    session->BeginSession();
    ASSERT_TRUE(watch.WaitFor([](Watch& w) { return w.established == 1; })) << peer.Output();
    // The peer's permission value arrives as a typed 0x40 record, once.
    ASSERT_TRUE(watch.WaitFor([](Watch& w) { return !w.values.empty(); })) << peer.Output();
    EXPECT_EQ(watch.values, std::vector<int32_t>{static_cast<int32_t>(kPermissionValue)});
    EXPECT_TRUE(peer.WaitFor("sent the permission value 0xC0")) << peer.Output();
    EXPECT_EQ(session->CurrentState(), netclient::SessionManager::kEstablished);
    EXPECT_EQ(session->RoleName(), role);
    EXPECT_EQ(session->PeerRoleName(), netclient::RoleNames::kRole3);
    EXPECT_EQ(session->LocalChannel(), channels.Local);
    EXPECT_EQ(session->RemoteChannel(), channels.Remote);
    EXPECT_TRUE(peer.WaitFor("host role cmd, answered svc")) << peer.Output();

    // A megabyte to the peer: it prints the count and digest of what it decompressed.
    ASSERT_TRUE(session->StartData());
    std::vector<uint8_t> toPeer(1 << 20);
    std::mt19937 generator(7);
    for (size_t i = 0; i < toPeer.size(); ++i) toPeer[i] = (i / 4096) % 2 ? static_cast<uint8_t>(i / 7) : generator() & 0xFF;
    Fnv1a64 digest;
    digest.Add(toPeer);
    std::thread writer([&] {
      const asio::const_buffer buffer(toPeer.data(), toPeer.size());
      session->OutboundWriter()->Write(std::span<const asio::const_buffer>(&buffer, 1));
    });
    // The digest comes only with the channel's end (the graceful close's test below); here the count.
    char expected[128];
    std::snprintf(expected, sizeof expected, "received 1048576 bytes on channel %u",
                  static_cast<unsigned>(channels.Remote));
    EXPECT_TRUE(peer.WaitFor(expected)) << peer.Output();

    // The peer's greeting comes back through the inbound stream, then its megabyte.
    std::shared_ptr<foundation::ByteStream> inbound;
    for (auto until = std::chrono::steady_clock::now() + kPeerLimit;
         !(inbound = session->InboundReader()) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(inbound) << peer.Output();
    const std::string greeting = "hello from the tarvex test peer\n";
    auto read = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                        [inbound, n = greeting.size()] { return ReadTextAsync(inbound, n); });
    ASSERT_TRUE(read.Wait(kPeerLimit));
    EXPECT_EQ(read.Result(), greeting);
    auto fromPeer = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                            [inbound] { return ReadTextAsync(inbound, 1 << 20); });
    ASSERT_TRUE(fromPeer.Wait(kPeerLimit));
    ASSERT_EQ(fromPeer.Result().size(), 1u << 20);
    Fnv1a64 received;
    received.Add(std::span(reinterpret_cast<const uint8_t*>(fromPeer.Result().data()), fromPeer.Result().size()));
    std::snprintf(expected, sizeof expected, "sent 1048576 bytes on channel %u, digest %016llx",
                  static_cast<unsigned>(channels.Local), static_cast<unsigned long long>(received.Value()));
    EXPECT_TRUE(peer.WaitFor(expected)) << peer.Output();
    writer.join();

    // Ctrl-C at the peer: the host sees the end once.
    peer.Signal(SIGINT);
    EXPECT_EQ(peer.Wait(), 0) << peer.Output();
    ASSERT_TRUE(watch.WaitFor([](Watch& w) { return w.ended > 0; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(watch.ended, 1);
    EXPECT_TRUE(watch.failed.empty());
    session->Close(false);
    netclient::SessionManager::SetRoleCheck({});
  }
  platform::TrustStore::SetDefault(savedTrust);
  std::filesystem::remove_all(home);
}

// The peer process stopped by SIGTERM (it closes its sessions and exits) is heard once, at once, through the
// host's session manager: with and without the channel parameter sent at establishment, and with and without
// the host's data started (which then reaches the peer).
TEST(TestPeerSessionTest, APeerStoppedBySigtermIsSeenOnceThroughTheSession) {
  const auto home = std::filesystem::temp_directory_path() / ("tarvex_testpeer_stop_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const struct {
    const char* name;
    bool sendParameter;
    bool startData;
  } cases[] = {{"plain", false, false}, {"parameter", true, false}, {"data", false, true}, {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerProcess peer({"--port", "0"}, home);
    const int32_t port = peer.Port();
    ASSERT_GT(port, 0) << peer.Output();
    auto controller = netclient::ConnectorController::Create();
    netclient::SessionManager::SetRoleCheck(
        [controller](std::string_view role) { return controller->IsRoleRegistered(role); });
    Watch watch;
    controller->Event01.Subscribe([&](const std::string& id, const std::shared_ptr<netclient::SessionManager>& s) {
      watch.Note([&](Watch& w) {
        w.ready.push_back(id);
        w.sessions.push_back(s);
      });
    });
    const std::string role(netclient::RoleNames::kRole1);
    const auto channels = netclient::RoleNames::ConnectChannels(role);
    controller->Connect("tcp", port, role, "127.0.0.1", "second", "after connect", channels.Local, channels.Remote, 7,
                        nullptr, std::nullopt, c.sendParameter, true, std::nullopt, "");
    ASSERT_TRUE(watch.WaitFor([](Watch& w) { return !w.ready.empty(); })) << peer.Output();
    auto session = watch.sessions.front();
    session->Event04.Subscribe([&](netclient::SessionManager&, const auto&) {
      watch.Note([](Watch& w) { ++w.established; });
    });
    session->Event07.Subscribe([&](netclient::SessionManager&, const auto&) { watch.Note([](Watch& w) { ++w.ended; }); });
    session->Event05.Subscribe([&](netclient::SessionManager&, const auto&) { watch.Note([](Watch& w) { ++w.ended; }); });
    session->BeginSession();
    ASSERT_TRUE(watch.WaitFor([](Watch& w) { return w.established == 1; })) << peer.Output();
    if (c.startData) ASSERT_TRUE(session->StartData());
    EXPECT_TRUE(peer.WaitFor("host role cmd, answered svc")) << peer.Output();
    if (c.startData) {
      // The host's data reaches the peer, also after the parameter.
      const std::vector<uint8_t> bytes(1000, 7);
      const asio::const_buffer buffer(bytes.data(), bytes.size());
      session->OutboundWriter()->Write(std::span<const asio::const_buffer>(&buffer, 1));
      session->OutboundWriter()->Flush();
      EXPECT_TRUE(peer.WaitFor("received 1000 bytes")) << peer.Output();
    }
    peer.Signal(SIGTERM);
    EXPECT_EQ(peer.Wait(), 0) << peer.Output();
    ASSERT_TRUE(watch.WaitFor([](Watch& w) { return w.ended > 0; })) << peer.Output();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(watch.ended, 1);
    EXPECT_NE(session->CurrentState(), netclient::SessionManager::kEstablished);
    session->Close(false);
    netclient::SessionManager::SetRoleCheck({});
  }
  std::filesystem::remove_all(home);
}

// Closing right after a megabyte was written to the session's stream, toward a peer that reads 16 KiB every
// 10 ms: the graceful close sends what the ring, the pump and the send queue still hold and the channel's end
// before it closes, reports that it did, and the peer's digest of the whole stream matches the host's.
TEST(TestPeerSessionTest, AGracefulCloseRightAfterAMegabyteDeliversItWholeToASlowReader) {
  const auto home = std::filesystem::temp_directory_path() / ("tarvex_testpeer_close_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  PeerProcess peer({"--port", "0", "--slow-reader"}, home);
  const int32_t port = peer.Port();
  ASSERT_GT(port, 0) << peer.Output();
  auto controller = netclient::ConnectorController::Create();
  netclient::SessionManager::SetRoleCheck(
      [controller](std::string_view role) { return controller->IsRoleRegistered(role); });
  Watch watch;
  controller->Event01.Subscribe([&](const std::string& id, const std::shared_ptr<netclient::SessionManager>& s) {
    watch.Note([&](Watch& w) {
      w.ready.push_back(id);
      w.sessions.push_back(s);
    });
  });
  controller->Event03.Subscribe(
      [&](const std::string& id, const std::exception_ptr&) { watch.Note([&](Watch& w) { w.failed.push_back(id); }); });
  const std::string role(netclient::RoleNames::kRole1);
  const auto channels = netclient::RoleNames::ConnectChannels(role);
  controller->Connect("tcp", port, role, "127.0.0.1", "second", "", channels.Local, channels.Remote, 0, nullptr,
                      std::nullopt, false, true, std::nullopt, "");
  ASSERT_TRUE(watch.WaitFor([](Watch& w) { return !w.ready.empty() || !w.failed.empty(); })) << peer.Output();
  ASSERT_EQ(watch.ready.size(), 1u) << peer.Output();
  auto session = watch.sessions.front();
  session->Event04.Subscribe(
      [&](netclient::SessionManager&, const auto&) { watch.Note([](Watch& w) { ++w.established; }); });
  session->BeginSession();
  ASSERT_TRUE(watch.WaitFor([](Watch& w) { return w.established == 1; })) << peer.Output();
  ASSERT_TRUE(session->StartData());

  // Random, so that it does not compress: the stream's tail is still in the host's ring and pump at the close.
  std::vector<uint8_t> data(1 << 20);
  std::mt19937 generator(5);
  for (size_t i = 0; i < data.size(); ++i) data[i] = generator() & 0xFF;
  Fnv1a64 digest;
  digest.Add(data);
  const asio::const_buffer buffer(data.data(), data.size());
  session->OutboundWriter()->Write(std::span<const asio::const_buffer>(&buffer, 1));
  const auto closed = session->CloseAfterSending(kPeerLimit);
  ASSERT_TRUE(closed.Wait(kPeerLimit + kPeerLimit));
  EXPECT_TRUE(closed.Result());
  char expected[128];
  std::snprintf(expected, sizeof expected, "data ended after 1048576 bytes on channel %u, digest %016llx",
                static_cast<unsigned>(channels.Remote), static_cast<unsigned long long>(digest.Value()));
  EXPECT_TRUE(peer.WaitFor(expected)) << peer.Output();
  EXPECT_EQ(peer.Output().find("data cut"), std::string::npos) << peer.Output();
  peer.Signal(SIGINT);
  EXPECT_EQ(peer.Wait(), 0) << peer.Output();
  netclient::SessionManager::SetRoleCheck({});
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tarvex::tools

#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform/ios_environment.h"
#include "foundation/shared/host_interface_options.h"
#include "netclient/connection/connection_service.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/security_channel_handler.h"
#include "platform/appgroup/app_group_defaults.h"
#include "server/host_call_handler.h"
#include "server/remote_session_owner.h"
#include "server/session_server.h"
#include "server/session_status.h"
#include "server/testing/server_state_recorder.h"
#include "settings/settings_controller.h"
#include "tools/testpeer/testpeer_process.h"

// The host side of the end-to-end runs against the test peer: this process is the host (the hub, the session
// server, the connection service and the transports), the peer a child process on loopback.
namespace tarvex::server::test {

using namespace std::chrono_literals;
using tools::kPeerLimit;

// Each test runs in a process of its own: the process steps run once, in a private folder.
class PeerHostEnvironment : public ::testing::Environment {
 public:
  static std::filesystem::path Home() {
    static const auto home =
        std::filesystem::temp_directory_path() / ("tarvex_session_peer_" + std::to_string(::getpid()));
    return home;
  }
  void SetUp() override {
    std::filesystem::create_directories(Home() / "host");
    ::setenv("TARVEX_APP_GROUP_HOME", (Home() / "host").c_str(), 1);
    netclient::Startup::StartProcess();
    netclient::SessionManager::SetChannelHandlerFactory(
        [] { return std::make_shared<netclient::SecurityChannelHandler>(); });
    RemoteSessionOwner::Install(netclient::ConnectionService::Instance());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(Home(), ignored);
  }
};

// For state that changes without an event the test follows.
inline bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPeerLimit) {
  for (const auto until = std::chrono::steady_clock::now() + limit; !condition();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

enum class Transport { kTcp, kTls };

inline std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kTls ? "Tls" : "Tcp";
}

// The peer with the given options, the host entry that names it (order 0, so the session server serves it),
// and the host core's sequence: the hub's initial preset (mode 2: the capability word 0x2011), the entry,
// Configure with the session server, Start.
class PeerHostTest : public ::testing::TestWithParam<Transport> {
 protected:
  static constexpr std::string_view kEntryId = "entry-0";
  static constexpr std::string_view kDisplayName = "127.0.0.1";

  void TearDown() override {
    if (started_) SessionStatus::Instance().Stop();
    if (server_) server_->Stop();
    recorder_.reset();
    // The peer's end closes every connection to it; the process then ends with none left to tear down after
    // the task pool.
    if (peer_) {
      peer_->Signal(SIGTERM);
      peer_->Wait();
    }
    EXPECT_TRUE(Eventually([] { return netclient::ConnectionService::Instance().OwnConnectionCount() == 0; }));
  }

  bool Tls() const { return GetParam() == Transport::kTls; }

  // Starts the peer; over TLS the host trusts the peer's authority through the trust file its configuration
  // names, installed by the start-up routine.
  void StartPeer(std::vector<std::string> options) {
    const auto home = PeerHostEnvironment::Home() / ("peer" + std::to_string(++peers_));
    std::filesystem::create_directories(home);
    std::vector<std::string> arguments{"--port", "0"};
    const auto anchors = home / "anchors.pem";
    if (Tls()) {
      arguments.insert(arguments.end(), {"--tls", "--anchors-out", anchors.string()});
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    peer_ = std::make_unique<tools::PeerProcess>(arguments, home);
    port_ = peer_->Port();
    ASSERT_GT(port_, 0) << peer_->Output();
    if (Tls() && !environment_) {
      platform::AppGroupDefaults::Open(PeerHostEnvironment::Home() / "host" / foundation::IosEnvironment::kAppGroupId,
                                       foundation::IosEnvironment::kAppGroupId)
          ->Set(std::string(netclient::Startup::kTrustFileKey), anchors.string());
      environment_ = std::make_unique<foundation::IosEnvironment>();
      netclient::Startup::StartEnvironment(*environment_, false);
    }
  }

  // The host core's start sequence, serving the peer. A wait for extra connections replaces the host call
  // handler's own before the hub starts.
  void StartHost(std::optional<std::chrono::milliseconds> connectWait = std::nullopt) {
    foundation::HostInterfaceOptions::Instance()->SetMode2(foundation::HostOptionMode2{2});
    auto& hub = SessionStatus::Instance();
    hub.Initialize();
    entry_ = std::make_shared<settings::HostSettings>();
    entry_->SetInstanceId(std::string(kEntryId));
    entry_->SetHost(Tls() ? "tls" : "tcp");
    entry_->SetText1(std::string(kDisplayName));
    entry_->SetPort(port_);
    settings::SettingsController::Instance()->HostEntries()->Insert(0, entry_);
    server_ = SessionServer::Instance();
    recorder_ = std::make_unique<ServerStateRecorder>(*server_);
    hub.Configure(nullptr, true);
    ASSERT_EQ(SessionStatus::CurrentProvider(), server_.get());
    if (connectWait) HostCallHandler::Register(*hub.Dispatcher())->SetConnectWait(*connectWait);
    hub.Start();
    started_ = true;
  }

  std::unique_ptr<tools::PeerProcess> peer_;
  int32_t port_ = 0;
  std::shared_ptr<settings::HostSettings> entry_;
  std::shared_ptr<SessionServer> server_;
  std::unique_ptr<ServerStateRecorder> recorder_;

 private:
  int peers_ = 0;
  bool started_ = false;
  std::unique_ptr<foundation::IosEnvironment> environment_;
};

}  // namespace tarvex::server::test

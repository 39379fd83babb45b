// The host session started through the hub (HostSession.Start, in this process) against the test peer's
// viewer side over loopback: the peer's request for an extra connection brings the viewer, which announces
// its version and prints each typed record it reads from the host's data stream. Covered: the state relays,
// the attached viewer and its records in posting order; a viewer of version 2 refused; a second viewer
// refused while the first keeps receiving; Disconnect with and without a viewer; the stop order, also when
// the peer ends the session without a reconnect.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/config/memory_config_store.h"
#include "foundation/platform/ios_platform_info.h"
#include "host/core/host_session.h"
#include "host/core/viewer_session.h"
#include "host/recordstream/composite_record.h"
#include "host/recordstream/descriptor_record.h"
#include "host/recordstream/payload_record.h"
#include "host/recordstream/text_record.h"
#include "server/call_kinds.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "tests/sessionpeer/session_peer_fixture.h"

namespace tarvex::host {
namespace {

using namespace std::chrono_literals;
using server::test::Eventually;
using server::test::PeerHostEnvironment;
using server::test::Transport;
using tools::kPeerLimit;

// Once per process, after the process steps: the shared store over memory, mode 2, as the extension does.
class ViewerPeerEnvironment : public PeerHostEnvironment {
 public:
  void SetUp() override {
    PeerHostEnvironment::SetUp();
    foundation::IosPlatformInfo::Install();
    HostSession::Initialize(std::make_shared<foundation::MemoryConfigStore>(), 2, 7, 0, false);
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ViewerPeerEnvironment);

// The host session's events in order, as short texts; the viewers that came and went.
class HostEvents {
 public:
  explicit HostEvents(HostSession& host) {
    host.StateChanged.Subscribe([this](HostSession&, const HostStateEventArgs& args) {
      Add("state " + std::to_string(args.State));
    });
    host.ViewerConnected.Subscribe([this](HostSession&, const ViewerEventArgs& args) {
      // Raised at activation, before the host's version notice goes out: no refusal can come before this.
      args.ViewerSession->Refused.Subscribe([this](ViewerSession&) { Add("viewer refused"); });
      std::lock_guard lock(mutex_);
      viewers_.push_back(args.ViewerSession);
      AddLocked("viewer connected");
    });
    host.ViewerDisconnected.Subscribe([this](HostSession&, const ViewerEventArgs&) { Add("viewer disconnected"); });
    host.Closed.Subscribe([this](HostSession&) { Add("closed"); });
    host.Stopped.Subscribe([this](HostSession&) { Add("stopped"); });
  }
  bool WaitFor(const std::string& event, std::chrono::milliseconds limit = kPeerLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::count(events_.begin(), events_.end(), event) > 0; });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::shared_ptr<ViewerSession> Viewer(size_t index) {
    std::lock_guard lock(mutex_);
    return index < viewers_.size() ? viewers_[index] : nullptr;
  }

 private:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    AddLocked(std::move(event));
  }
  void AddLocked(std::string event) {
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::shared_ptr<ViewerSession>> viewers_;
};

class ViewerPeerTest : public ::testing::TestWithParam<Transport> {
 protected:
  void TearDown() override {
    if (host_ && events_ && !events_->WaitFor("stopped", 0ms)) {
      // The first closes a served viewer; once it has left, the next stops the stack.
      if (host_->Disconnect() == 0) {
        EXPECT_TRUE(Eventually([&] { return !host_->CurrentViewer(); }));
        host_->Disconnect();
      }
      events_->WaitFor("stopped");
    }
    events_.reset();
    host_.reset();
  }

  bool Tls() const { return GetParam() == Transport::kTls; }

  void StartPeer(std::vector<std::string> options) {
    const auto home = PeerHostEnvironment::Home() / "peer";
    std::filesystem::create_directories(home);
    std::vector<std::string> arguments{"--port", "0", "--messages"};
    const auto anchors = home / "anchors.pem";
    if (Tls()) arguments.insert(arguments.end(), {"--tls", "--anchors-out", anchors.string()});
    arguments.insert(arguments.end(), options.begin(), options.end());
    peer_ = std::make_unique<tools::PeerProcess>(arguments, home);
    port_ = peer_->Port();
    ASSERT_GT(port_, 0) << peer_->Output();
    environment_ = std::make_shared<foundation::IosEnvironment>();
    if (Tls()) {
      platform::AppGroupDefaults::Open(PeerHostEnvironment::Home() / "host" / foundation::IosEnvironment::kAppGroupId,
                                       foundation::IosEnvironment::kAppGroupId)
          ->Set(std::string(netclient::Startup::kTrustFileKey), anchors.string());
      netclient::Startup::StartEnvironment(*environment_, false);
    }
  }

  // The entry that names the peer, then the host session's start through the hub.
  void StartHost() {
    auto entry = std::make_shared<settings::HostSettings>();
    entry->SetInstanceId(std::string(kEntryId));
    entry->SetHost(Tls() ? "tls" : "tcp");
    entry->SetText1("127.0.0.1");
    entry->SetPort(port_);
    entry->SetOrder(0);
    settings::SettingsController::Instance()->HostEntries()->Insert(0, entry);
    host_ = std::make_shared<HostSession>(environment_);
    events_ = std::make_unique<HostEvents>(*host_);
    host_->Start(2, 0);
  }

  // The peer's lines of the viewer on its connection `session`, in order.
  std::vector<std::string> ViewerLines(int session) {
    const std::string prefix = "session " + std::to_string(session) + ": viewer: record ";
    std::vector<std::string> lines;
    std::istringstream text(peer_->Output());
    for (std::string line; std::getline(text, line);) {
      if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
  }

  static constexpr std::string_view kEntryId = "entry-0";

  std::unique_ptr<tools::PeerProcess> peer_;
  int32_t port_ = 0;
  std::shared_ptr<foundation::IosEnvironment> environment_;
  std::shared_ptr<HostSession> host_;
  std::unique_ptr<HostEvents> events_;
};

const std::string kRequest = std::string(server::call_kinds::kKinds[7].Name);

std::shared_ptr<const PayloadRecord> Frame(uint64_t timestamp, size_t size, uint16_t flags) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(size, static_cast<uint8_t>(timestamp));
  return std::make_shared<PayloadRecord>(1, flags, timestamp, 0, std::move(bytes));
}

TEST_P(ViewerPeerTest, TheHostServesTheViewerItsRecordsInPostingOrder) {
  ASSERT_EQ(kRequest, "host-session");
  StartPeer({"--request", kRequest});
  StartHost();
  ASSERT_TRUE(events_->WaitFor("viewer connected")) << peer_->Output();
  ASSERT_TRUE(peer_->WaitFor("session 2: viewer: host version 3, announced version 3")) << peer_->Output();
  // The stream set-up reaches the viewer: the host information and the stream channel.
  ASSERT_TRUE(peer_->WaitFor("session 2: viewer: stream channel")) << peer_->Output();
  EXPECT_NE(peer_->Output().find("session 2: viewer: host info 1, platform 0xFD00"), std::string::npos)
      << peer_->Output();

  auto viewer = events_->Viewer(0);
  ASSERT_TRUE(viewer);
  ASSERT_TRUE(Eventually([&] { return viewer->State() == ViewerState::kRunning; })) << peer_->Output();
  EXPECT_EQ(viewer->Version(), 3);
  std::vector<uint8_t> sps{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
  std::vector<uint8_t> pps{0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
  viewer->SendTagged(std::make_shared<TextRecord>(7, "hello"));
  viewer->SendDescriptor(
      std::make_shared<DescriptorRecord>(1, 0, 0, 0, 0, 640, 480, 0, 30, 1, sps, pps));
  viewer->SendFrame(Frame(1000, 5000, 1));
  viewer->SendFrame(Frame(2000, 70000, 0));
  viewer->SendData(std::make_shared<CompositeRecord>(CompositeRecord::Records{
      std::make_shared<TextRecord>(8, "inner"), Frame(3000, 10, 0)}));
  ASSERT_TRUE(peer_->WaitFor("session 2: viewer: record 5:")) << peer_->Output();
  const std::vector<std::string> expected{
      "1: text code 0x7 \"hello\"",
      "2: descriptor 640x480, rate 30, orientation 0, parameter sets 8 and 8 bytes",
      "3: payload channel 1, flags 0x1, timestamp 1000, 5000 bytes",
      "4: payload channel 1, flags 0x0, timestamp 2000, 70000 bytes",
      "5: composite of 2 records [text code 0x8 \"inner\"] [payload channel 1, flags 0x0, timestamp 3000, 10 bytes]",
  };
  EXPECT_EQ(ViewerLines(2), expected) << peer_->Output();

  // Disconnect with a viewer closes the viewer alone; the server keeps running.
  EXPECT_EQ(host_->Disconnect(), 0);
  ASSERT_TRUE(events_->WaitFor("viewer disconnected"));
  EXPECT_TRUE(peer_->WaitFor("session 2: ended")) << peer_->Output();
  EXPECT_FALSE(host_->CurrentViewer());
  // Without a viewer it stops the stack, in the settled order.
  EXPECT_EQ(host_->Disconnect(), 1);
  ASSERT_TRUE(events_->WaitFor("stopped"));
  EXPECT_EQ(events_->Events(),
            (std::vector<std::string>{"state 1", "state 2", "viewer connected", "viewer disconnected", "state 3",
                                      "state 0", "closed", "stopped"}))
      << peer_->Output();
}

INSTANTIATE_TEST_SUITE_P(Loopback, ViewerPeerTest, ::testing::Values(Transport::kTcp, Transport::kTls),
                         server::test::TransportName);

using ViewerPeerTcpTest = ViewerPeerTest;

TEST_P(ViewerPeerTcpTest, AViewerOfVersionTwoIsRefused) {
  StartPeer({"--request", kRequest, "--viewer-version", "2"});
  StartHost();
  ASSERT_TRUE(peer_->WaitFor("session 2: viewer: host version 3, announced version 2")) << peer_->Output();
  ASSERT_TRUE(peer_->WaitFor("session 2: ended")) << peer_->Output();
  // Refused (the host closes it with 0xC004C002), then gone.
  ASSERT_TRUE(events_->WaitFor("viewer disconnected"));
  EXPECT_EQ(events_->Events(), (std::vector<std::string>{"state 1", "state 2", "viewer connected", "viewer refused",
                                                         "viewer disconnected"}));
  // No stream was set up for it, and no record reached it.
  EXPECT_EQ(peer_->Output().find("session 2: viewer: stream channel"), std::string::npos) << peer_->Output();
  EXPECT_TRUE(ViewerLines(2).empty());
  ASSERT_TRUE(Eventually([&] { return !host_->CurrentViewer(); }));
}

TEST_P(ViewerPeerTcpTest, ASecondViewerIsRefusedWhileTheFirstKeepsReceiving) {
  StartPeer({"--request", kRequest});
  StartHost();
  ASSERT_TRUE(events_->WaitFor("viewer connected")) << peer_->Output();
  auto first = events_->Viewer(0);
  ASSERT_TRUE(Eventually([&] { return first->State() == ViewerState::kRunning; })) << peer_->Output();

  // Another connection of the same kind for the same entry, as remote call 13 opens it.
  const auto& row = server::call_kinds::kKinds[7];
  const auto channels = netclient::RoleNames::ConnectChannels(row.Tag);
  netclient::ConnectionService::Instance().Connect(
      "tcp", port_, std::string(row.Tag), "127.0.0.1",
      std::string(kEntryId) + std::string(server::call_kinds::kWaiterSeparator) + std::string(row.Tag), "",
      channels.Local, channels.Remote, row.Value3, nullptr, std::nullopt, true, false, std::nullopt, "");
  // The host closes it (0xC004C012) before any stream set-up.
  ASSERT_TRUE(peer_->WaitFor("session 3: ended")) << peer_->Output();
  EXPECT_EQ(peer_->Output().find("session 3: viewer: stream channel"), std::string::npos) << peer_->Output();
  EXPECT_EQ(host_->CurrentViewer(), first);
  const auto events = events_->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "viewer connected"), 1);

  first->SendTagged(std::make_shared<TextRecord>(9, "still here"));
  ASSERT_TRUE(peer_->WaitFor("session 2: viewer: record 1:")) << peer_->Output();
  EXPECT_EQ(ViewerLines(2), (std::vector<std::string>{"1: text code 0x9 \"still here\""}));
  EXPECT_TRUE(ViewerLines(3).empty());
}

TEST_P(ViewerPeerTcpTest, APeerThatEndsTheSessionWithoutReconnectStopsTheHostInOrder) {
  StartPeer({"--drop-after-report", "--end-inactive"});
  StartHost();
  ASSERT_TRUE(events_->WaitFor("stopped")) << peer_->Output();
  EXPECT_EQ(events_->Events(), (std::vector<std::string>{"state 1", "state 2", "state 3", "state 0", "closed", "stopped"}))
      << peer_->Output();
  EXPECT_EQ(peer_->Output().find("connection 2 accepted"), std::string::npos) << peer_->Output();
}

INSTANTIATE_TEST_SUITE_P(Loopback, ViewerPeerTcpTest, ::testing::Values(Transport::kTcp),
                         server::test::TransportName);

}  // namespace
}  // namespace tarvex::host

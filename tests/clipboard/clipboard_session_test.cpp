// Clipboard transfer between two of our ends over real sessions: the host's clipboard service listens through
// the connector controller (its listener, its two roles), the viewer's channel connects out through its own
// session manager. The permission value travels as the viewer session's typed 0x40 record; the clipboard
// travels both ways in the desktop layouts.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/task_pool.h"
#include "foundation/errors/result_code.h"
#include "foundation/testing/eventually.h"
#include "foundation/testing/run_blocking.h"
#include "messaging/clipboard/clipboard_channel.h"
#include "messaging/clipboard/clipboard_listener.h"
#include "messaging/clipboard/clipboard_request_handler.h"
#include "messaging/clipboard/clipboard_service.h"
#include "messaging/clipboard/device_clipboard_platform.h"
#include "messaging/clipboard/drop_files.h"
#include "messaging/clipboard/utf16_le_text.h"
#include "messaging/server/connector_listener_controller.h"
#include "messaging/server/remote_call.h"
#include "messaging/server/session_manager_connection.h"
#include "messaging/testing/clipboard_side.h"
#include "netclient/connection/connector_controller.h"
#include "netclient/connection/role_names.h"
#include "netclient/connection/session_manager.h"
#include "netclient/connection/startup.h"
#include "netclient/protocol/security_channel_handler.h"
#include "platform/clipboard/device_clipboard.h"

namespace tarvex::messaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::WideFileList;
using netclient::RoleNames;
using platform::DeviceClipboard;

// Limit for the Eventually waits, which cover connecting, the arrival of permissions, the
// clipboard pull and the teardown.
constexpr auto kLimit = 20s;
// The key-exchange secret the two ends share: the host checks the viewer's proof against it.
constexpr std::string_view kSharedSecret = "0d0940192fd3dddfdd713512f5e29329";

class SharedSecret final : public netclient::ConnectionOptions {
 public:
  // Gives the same secret whatever the flag says; it must equal the one the viewer puts into its
  // connect request.
  std::string KeyExchangeSecret(bool) const override { return std::string(kSharedSecret); }
};
class SecretProvider final : public netclient::AuthenticatorProvider {
 public:
  // This provider supplies no channel handler of its own; it only contributes the accept options
  // that carry the secret.
  std::shared_ptr<netclient::ChannelHandler> Create() override { return nullptr; }
  std::shared_ptr<netclient::ConnectionOptions> CreateAcceptOptions() override {
    return std::make_shared<SharedSecret>();
  }
};

// GoogleTest runs this SetUp before the first test, so the process is started and the channel
// handler factory is installed before any fixture opens a session.
class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    netclient::Startup::StartProcess();
    netclient::SessionManager::SetChannelHandlerFactory(
        [] { return std::make_shared<netclient::SecurityChannelHandler>(); });
  }
};
// Registered during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes ownership of
// the object, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

bool Eventually(const std::function<bool()>& condition) { return foundation::Eventually(condition, kLimit); }

// Runs a coroutine on the task pool and blocks the test thread for its value, so test bodies can
// stay ordinary functions.
template <class T>
T RunTask(asio::awaitable<T> work) {
  return foundation::RunBlocking(foundation::TaskPool::Executor(), std::move(work));
}

std::vector<uint8_t> Bytes(std::string_view text) { return foundation::SharedTextEncoding::Encode(text); }

// Test data that shows misplaced blocks. i * 7 alone repeats every 256 bytes, so i / 256 shifts
// each block by one: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 after the cast.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

using Side = test::ClipboardSide;

// Runs both ends in one process, each with its own clipboard side and directory. SetUp prepares
// the sides and the controller, and a test then calls Connect, which must succeed before
// HostChannel, CallHost or SendPermissions is of use. The host's channel arrives through a
// callback, so it and the counter are guarded by mutex_; the viewer's members are set by the test
// thread.
class ClipboardSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvex-clipboard-session-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and root_ can
    // be set only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    host_ = std::make_unique<Side>(root_ / "host");
    viewer_ = std::make_unique<Side>(root_ / "viewer");
    controller_ = netclient::ConnectorController::Create();
    controller_->SetAuthenticatorProvider(std::make_shared<SecretProvider>());
    // The check is process-wide and holds its own reference to the controller; TearDown installs
    // an empty one to let it go.
    netclient::SessionManager::SetRoleCheck(
        [controller = controller_](std::string_view role) { return controller->IsRoleRegistered(role); });
  }

  // The order matters: end both channels, wait until nobody else owns them, drop them, and only
  // then destroy the sides, because the viewer's channel was built on its side's service.
  void TearDown() override {
    if (viewerChannel_) viewerChannel_->Detach();
    host_->service->Stop();
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mutex_);
      // A count of 1 means that the fixture is the last owner, so no work still running on the
      // pool holds the channel. Null passes too, for tests that never connected.
      return (!hostChannel_ || hostChannel_.use_count() == 1) && (!viewerChannel_ || viewerChannel_.use_count() == 1);
    }));
    {
      std::lock_guard lock(mutex_);
      hostChannel_.reset();
    }
    viewerChannel_.reset();
    viewerConnection_.reset();
    netclient::SessionManager::SetRoleCheck({});
    host_.reset();
    viewer_.reset();
    // Comes after both sides are gone, so nothing of theirs still uses the directories.
    fs::remove_all(root_);
  }

  // The host listens through the controller; the viewer connects out announcing role.
  void Connect(std::string_view role) {
    // Port 0 lets the system choose a free port, so parallel runs do not collide; the port really
    // bound is read back below.
    host_->platform->SetListenPort(0);
    host_->service->Start(ConnectorListenerController::Create(controller_));
    ASSERT_TRUE(host_->service->IsStarted());
    ASSERT_NE(host_->service->Listener(), nullptr);
    // Subscribed before the viewer connects, so no acceptance can be missed.
    host_->service->Listener()->SessionAccepted.Subscribe([this](std::shared_ptr<MessageServer> session) {
      std::lock_guard lock(mutex_);
      // The cast gives null for a session of another type, yet the counter below still rises; a
      // wrong type therefore shows up as a missing host channel.
      hostChannel_ = std::dynamic_pointer_cast<ClipboardChannel>(session);
      ++accepted_;
    });
    const int32_t port = controller_->GetListenerPort(3);
    ASSERT_GT(port, 0);

    viewerChannel_ = std::make_shared<ClipboardChannel>(std::nullopt, *viewer_->service);
    // The connection is set up from what the channel itself says about its establish parameter and
    // its streams, so the channel has to exist first.
    viewerConnection_ = SessionManagerConnection::CreateOutgoing(
        viewerChannel_->SendParameterOnEstablish(), viewerChannel_->EndReleasesStreams(), std::nullopt);
    // The role determines the channel pair, and the request must carry the role together with the
    // pair that belongs to it.
    const auto channels = RoleNames::ConnectChannels(role);
    SessionConnectRequest request;
    request.Scheme = "tcp";
    request.Port = port;
    request.RoleName = std::string(role);
    request.Address = "127.0.0.1";
    // No account: the viewer answers the host's key offer with the shared secret.
    request.Secret = std::string(kSharedSecret);
    request.LocalChannel = channels.Local;
    request.RemoteChannel = channels.Remote;
    ASSERT_EQ(viewerChannel_->Connect(viewerConnection_, request), 0);
    // A result of 0 from Connect is not enough: the host's channel appears through the callback,
    // so both ends are polled until they are open.
    ASSERT_TRUE(Eventually([&] { return HostChannel() && HostChannel()->IsOpen() && viewerChannel_->IsOpen(); }))
        << "host channel " << (HostChannel() ? "made" : "not made") << ", viewer open " << viewerChannel_->IsOpen();
  }

  // Gives out a copy made under the lock, so callers can use the channel without holding mutex_
  // and blocking the accept callback.
  std::shared_ptr<ClipboardChannel> HostChannel() {
    std::lock_guard lock(mutex_);
    return hostChannel_;
  }

  int32_t CallHost(uint32_t method) {
    // The coroutine reads this and method from the lambda object, a temporary that lives until the
    // full expression ends. That is long enough only because RunTask blocks.
    return RunTask([this, method]() -> asio::awaitable<int32_t> {
      RemoteCall call(viewerChannel_.get(), method);
      co_return co_await call.InvokeAsync(10000ms);
    }());
  }

  // The viewer's session sends the host its permission value, as the far side does.
  void SendPermissions(int32_t value) {
    viewerConnection_->Manager()->SendChannelText(static_cast<uint32_t>(value), 0, "");
    // The value arrives asynchronously; without this wait the next call could still be judged by
    // the old permissions. The wait proves an arrival only if the value differs from the one
    // before, as it does in each step below.
    ASSERT_TRUE(Eventually([&] { return HostChannel()->PermissionFlags() == value; }));
    EXPECT_TRUE(HostChannel()->ChecksPermissions());
  }

  fs::path root_;
  std::unique_ptr<Side> host_, viewer_;
  std::shared_ptr<netclient::ConnectorController> controller_;
  std::mutex mutex_;
  std::shared_ptr<ClipboardChannel> hostChannel_;  // guarded by mutex_
  int accepted_ = 0;                               // guarded by mutex_
  std::shared_ptr<ClipboardChannel> viewerChannel_;
  std::shared_ptr<SessionManagerConnection> viewerConnection_;
};

// One session goes through three permission stages: none, request only, then request and publish.
// Content moves only in the last, first from viewer to host and then back.
TEST_F(ClipboardSessionTest, ClipboardContentsTravelBothWaysUnderThePermissionValue) {
  Connect(RoleNames::kRole8);
  // This extra reference ends with the test body, before TearDown waits for a use count of 1.
  const auto host = HostChannel();
  EXPECT_TRUE(host->IsIncoming());
  EXPECT_TRUE(host->AcceptedByListener());
  EXPECT_FALSE(viewerChannel_->IsIncoming());

  // Nothing is granted before the permission value arrives.
  viewer_->clipboard->SetItems({{13, Utf16LeText::Encode("early")}});
  // Both directions are refused, the viewer's publish and its request for the host's clipboard,
  // and the host's clipboard must stay untouched.
  EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), foundation::ResultCode::kAccessDenied);
  EXPECT_EQ(CallHost(clipboard_request::kRequest), foundation::ResultCode::kAccessDenied);
  EXPECT_TRUE(host_->clipboard->Items().empty());

  // Request only: a publish is still refused.
  SendPermissions(ClipboardRequestHandler::kRequestPermission);
  // The viewer's clipboard still holds the early text, so the refusal is not for want of content.
  EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), foundation::ResultCode::kAccessDenied);
  EXPECT_TRUE(host_->clipboard->Items().empty());

  // The permissions are bits, so both are combined into one value that replaces the previous one.
  SendPermissions(ClipboardRequestHandler::kRequestPermission | ClipboardRequestHandler::kPublishPermission);
  // V publishes: text, a registered format, a file list and 20000 bytes in three rows.
  viewer_->clipboard->SetItems({{13, Utf16LeText::Encode("hello")},
                                {viewer_->Id("Rich Text Format"), Bytes("{\\rtf1 x}")},
                                {15, WideFileList({"C:\\docs\\a.txt", "D:\\b \xc3\xa9.png"})},
                                {viewer_->Id("Big"), Pattern(20000)}});
  EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), 0);
  // Compared by name, since each side looks up the ids of registered formats for itself.
  EXPECT_EQ(host_->Named(), viewer_->Named());

  // H's clipboard changes: the broadcast reaches V, which pulls H's clipboard.
  viewerChannel_->SetPullOnRequest(true);
  // Taken before the host's clipboard changes; read afterwards, it could already include the pull,
  // and the wait below would never end in success.
  const int32_t before = viewer_->clipboard->ChangeCount();
  host_->clipboard->SetItems({{1, Bytes("plain")}, {host_->Id("Pattern"), Pattern(8193)}});
  ASSERT_TRUE(Eventually([&] { return viewer_->clipboard->ChangeCount() > before; }));
  const auto received = viewer_->Named();
  // Stops the test here on a wrong count, because the lines below index both elements.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].second, Bytes("plain"));
  EXPECT_EQ(received[1].first, "Pattern");
  // Checks length and content together: 8193 bytes must come back in their original order.
  EXPECT_EQ(received[1].second, Pattern(8193));
}

// A peer announcing either of the listener's two roles is accepted once, as a clipboard channel.
class ClipboardRoleTest : public ClipboardSessionTest, public ::testing::WithParamInterface<std::string_view> {};

// Connects with one role per run and counts the listener's acceptances, so a session reported
// twice would fail.
TEST_P(ClipboardRoleTest, EitherListenerRoleIsAcceptedOnce) {
  Connect(GetParam());
  // The ping answers 0 although no permission value was sent, unlike the request in the test
  // above.
  EXPECT_EQ(CallHost(clipboard_request::kPing), 0);
  // A second acceptance would come from another thread, and its absence cannot be waited for, so
  // it gets a short time to show up.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(accepted_, 1);
}

// Makes one test per listener role and names it after the role. GoogleTest accepts only letters,
// digits and underscores in such names, so a role with other characters would need converting.
INSTANTIATE_TEST_SUITE_P(Roles, ClipboardRoleTest, ::testing::ValuesIn(ClipboardService::kRoleNames),
                         [](const ::testing::TestParamInfo<std::string_view>& info) { return std::string(info.param); });

}  // namespace
}  // namespace tarvex::messaging

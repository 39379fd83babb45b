// Two ends of the stack over a real message session: a host (H) that accepted the clipboard connection
// through its service's listener, and a viewer (V) that connected out. Each side has its own service, device
// clipboard and data folder.
#include "messaging/clipboard/clipboard_channel.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/common/manual_reset_signal.h"
#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/errors/result_code.h"
#include "foundation/logging/not_supported_error.h"
#include "foundation/testing/eventually.h"
#include "foundation/testing/run_blocking.h"
#include "messaging/clipboard/clipboard_listener.h"
#include "messaging/clipboard/clipboard_names.h"
#include "messaging/clipboard/clipboard_service.h"
#include "messaging/clipboard/device_clipboard_platform.h"
#include "messaging/clipboard/drop_files.h"
#include "messaging/clipboard/file_descriptor.h"
#include "messaging/clipboard/utf16_le_text.h"
#include "messaging/server/remote_call.h"
#include "messaging/testing/clipboard_side.h"
#include "messaging/testing/fake_listener_controller.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/test_session_connection.h"
#include "netclient/connection/role_names.h"
#include "netclient/testing/tcp_test_stream.h"

namespace tarvex::messaging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::WideFileList;
using foundation::ResultCode;
using platform::DeviceClipboard;
using platform::DeviceClipboardItem;

constexpr int32_t kAccessDenied = ResultCode::kAccessDenied;

// Polls for results of background work, giving up after ten seconds so that a missing result fails
// the test instead of hanging it.
bool Eventually(const std::function<bool()>& condition) { return foundation::Eventually(condition, 10s); }

template <class T>
T RunTask(asio::awaitable<T> work) {
  // Runs the coroutine on the task pool and blocks the test thread until it has a result.
  return foundation::RunBlocking(foundation::TaskPool::Executor(), std::move(work));
}

// Gives the host's end a fixed peer name, which the round-trip test expects to find among the
// platform's accepted peers.
class NamedConnection : public test::TestSessionConnection {
 public:
  using TestSessionConnection::TestSessionConnection;
  std::optional<std::string> SecondaryName() const override { return "viewer-7"; }
};

using Side = test::ClipboardSide;

// Builds both ends for each test and takes them down in dependency order. Tests that need a
// special platform register it before Connect, which starts the host's service and leaves both
// sessions established.
class ClipboardChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarvex-clipboard-channel-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so it needs a writable string, and the path is
    // read from that string afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    host_ = std::make_unique<Side>(root_ / "host");
    viewer_ = std::make_unique<Side>(root_ / "viewer");
  }
  void TearDown() override {
    // New work is cut off first, by detaching the viewer and stopping the host's service; only
    // then does it make sense to wait for the references to drain.
    if (viewerChannel_) viewerChannel_->Detach();
    if (host_) host_->service->Stop();
    // Background work holds its channel until it has answered; the services must outlive it.
    EXPECT_TRUE(Eventually([&] {
      // A count of 1 means that the fixture holds the last reference. A channel that was never
      // made passes.
      return (!hostChannel_ || hostChannel_.use_count() == 1) && (!viewerChannel_ || viewerChannel_.use_count() == 1);
    }));
    hostChannel_.reset();
    viewerChannel_.reset();
    // The io thread has to outlast the channels, whose connections post their socket closing to
    // it. It is joined here because destroying a joinable std::thread ends the process.
    if (work_) {
      work_.reset();
      io_.stop();
      ioThread_.join();
    }
    host_.reset();
    viewer_.reset();
    fs::remove_all(root_);
  }

  // H accepts through its listener; V connects out. permission: the value H's session reports, if any.
  void Connect(std::optional<int32_t> permission, bool overTcp = false) {
    // Setting a port, even 0, gives the service listen parameters; without them Start would
    // succeed but make no listener.
    host_->platform->SetListenPort(0);
    controller_ = std::make_shared<test::FakeListenerController>();
    host_->service->Start(controller_);
    ASSERT_TRUE(host_->service->IsStarted());
    // Must be subscribed before Arrive below, since this handler is what fills hostChannel_.
    host_->service->Listener()->SessionAccepted.Subscribe([this](std::shared_ptr<MessageServer> session) {
      hostChannel_ = std::dynamic_pointer_cast<ClipboardChannel>(session);
    });
    std::shared_ptr<NamedConnection> hostConnection;
    std::shared_ptr<test::TestSessionConnection> viewerConnection;
    if (overTcp) {
      // The work guard keeps run() from returning while no socket operation is pending.
      work_.emplace(io_.get_executor());
      ioThread_ = std::thread([this] { io_.run(); });
      netclient::test::TcpLoopback loopback(io_);
      auto h = std::make_shared<netclient::test::TcpTestStream>(std::move(loopback.server));
      auto v = std::make_shared<netclient::test::TcpTestStream>(std::move(loopback.client));
      hostConnection = std::make_shared<NamedConnection>(h, h);
      viewerConnection = std::make_shared<test::TestSessionConnection>(v, v);
      // Builds the end-of-connection action for a stream. The socket is closed on the io thread,
      // where its other operations complete, and the captured pointer keeps the stream alive until
      // the posted handler has run.
      auto closer = [this](std::shared_ptr<netclient::test::TcpTestStream> stream) {
        return [this, stream] {
          asio::post(io_, [stream] {
            // The other end may have closed first, so errors from shutdown and close are expected
            // and dropped.
            std::error_code ignored;
            stream->Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            stream->Socket().close(ignored);
          });
        };
      };
      hostConnection->OnEnd = closer(h);
      viewerConnection->OnEnd = closer(v);
    } else {
      auto [h, v] = test::MakePipePair();
      hostConnection = std::make_shared<NamedConnection>(h, h);
      viewerConnection = std::make_shared<test::TestSessionConnection>(v, v);
      hostConnection->OnEnd = [h = h] { h->Close(); };
      viewerConnection->OnEnd = [v = v] { v->Close(); };
    }
    // Arrive plays the part of a peer connecting under the first clipboard role; the accepted
    // session must exist when it returns.
    controller_->Arrive(std::string(ClipboardService::kRoleNames[0]), hostConnection);
    ASSERT_NE(hostChannel_, nullptr);
    viewerChannel_ = std::make_shared<ClipboardChannel>(std::nullopt, *viewer_->service);
    // Both sessions hold their connections before either is established, so neither misses the
    // event.
    viewerChannel_->Connect(viewerConnection, SessionConnectRequest{});
    hostConnection->Establish();
    viewerConnection->Establish();
    // Raised after the session is up. Without a value no permission is ever reported, which is the
    // case where everything is refused.
    if (permission) hostConnection->ValueReceived.Raise(*permission);
    hostConnection_ = hostConnection;
    viewerConnection_ = viewerConnection;
  }

  // Makes a bare call with no platform step after it, so a test sees the host's own answer. The
  // limit of five seconds keeps a lost answer from blocking the run.
  int32_t CallHost(uint32_t method) {
    return RunTask([this, method]() -> asio::awaitable<int32_t> {
      RemoteCall call(viewerChannel_.get(), method);
      co_return co_await call.InvokeAsync(5000ms);
    }());
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread ioThread_;
  fs::path root_;
  std::unique_ptr<Side> host_, viewer_;
  std::shared_ptr<test::FakeListenerController> controller_;
  std::shared_ptr<test::TestSessionConnection> hostConnection_, viewerConnection_;
  std::shared_ptr<ClipboardChannel> hostChannel_, viewerChannel_;
};

std::vector<uint8_t> Bytes(std::string_view text) { return foundation::SharedTextEncoding::Encode(text); }

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The second term makes each 256-byte block differ from its neighbour: index 0 gives 0, index
  // 256 gives 1793, which is 1 as a byte. With i * 7 alone, blocks that were swapped or sent twice
  // would go unnoticed.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// The parameter chooses the transport: false runs over the in-memory pipe, true over loopback TCP.
class ClipboardRoundTripTest : public ClipboardChannelTest, public testing::WithParamInterface<bool> {};

TEST_P(ClipboardRoundTripTest, ClipboardContentsTravelBothWaysInTheDesktopLayouts) {
  // 0xC0 combines 0x40, which permits requests, and 0x80, which permits publishing.
  Connect(0xC0, GetParam());
  EXPECT_TRUE(hostChannel_->IsIncoming());
  EXPECT_FALSE(viewerChannel_->IsIncoming());
  EXPECT_EQ(host_->platform->AcceptedPeers(), std::vector<std::string>{"viewer-7"});

  // V publishes: text, a registered format, a file list and 20000 bytes that travel in three rows.
  viewer_->clipboard->SetItems({{13, Utf16LeText::Encode("hello")},
                                {viewer_->Id("Rich Text Format"), Bytes("{\\rtf1 x}")},
                                {15, WideFileList({"C:\\docs\\a.txt", "D:\\b \xc3\xa9.png"})},
                                {viewer_->Id("Big"), Pattern(20000)}});
  // The answer comes once the host has taken the data, so the contents can be compared straight
  // away without polling.
  EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), 0);
  // Named gives format names with their bytes, so the comparison does not depend on the id each
  // clipboard assigned to a registered format.
  EXPECT_EQ(host_->Named(), viewer_->Named());
  EXPECT_EQ(DropFiles::Parse(*host_->clipboard->DataOf(15)).Files,
            (std::vector<std::string>{"C:\\docs\\a.txt", "D:\\b \xc3\xa9.png"}));

  // H's clipboard changes: the broadcast reaches V, which pulls H's clipboard.
  EXPECT_EQ(host_->service->Channels().Count(), 1u);
  EXPECT_TRUE(host_->platform->IsWatching());
  // Without this the viewer would answer the broadcast and leave its clipboard alone.
  viewerChannel_->SetPullOnRequest(true);
  // Read before the host's clipboard changes; a later reading could already include the update and
  // the wait would never end.
  const int32_t before = viewer_->clipboard->ChangeCount();
  // The offsets are real: the three lines take 13 + 22 + 20 = 55 bytes, and the 14-byte body ends
  // at 69.
  std::string html = "Version:0.9\r\nStartHTML:0000000055\r\nEndHTML:0000000069\r\n";
  html += "<html>x</html>";
  host_->clipboard->SetItems({{1, Bytes("plain")}, {host_->Id("HTML Format"), Bytes(html)}, {2, Pattern(8193)}});
  // The pull runs in the background on the viewer's side, so its result has to be polled for.
  ASSERT_TRUE(Eventually([&] { return viewer_->clipboard->ChangeCount() > before; }));
  const auto received = viewer_->Named();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].second, Bytes("plain"));
  // The HTML payload's header is dropped on storing: the body from StartHTML on.
  EXPECT_EQ(received[1].first, "HTML Format");
  EXPECT_EQ(received[1].second, Bytes("<html>x</html>"));
  EXPECT_EQ(received[2].second, Pattern(8193));
  // Receiving is not a local change: nothing is sent back.
  std::this_thread::sleep_for(50ms);
  // One change came from storing the viewer's publication and one from SetItems above. A third
  // would mean that the viewer had sent the contents back, and the pause gives that time to
  // happen.
  EXPECT_EQ(host_->clipboard->ChangeCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ClipboardRoundTripTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("LoopbackTcp") : std::string("MemoryPipe");
                         });

TEST_F(ClipboardChannelTest, NothingIsGrantedBeforeThePermissionValueArrives) {
  Connect(std::nullopt);
  viewer_->clipboard->SetItems({{1, Bytes("secret")}});
  // Permission is refused by default: with no value reported, both directions fail.
  EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), kAccessDenied);
  EXPECT_EQ(RunTask(ClipboardChannel::RequestAsync(viewerChannel_)), kAccessDenied);
  EXPECT_EQ(host_->clipboard->ChangeCount(), 0);
  // No data object on the host's channel shows that the request was turned down before anything
  // was captured for it.
  EXPECT_EQ(hostChannel_->DataObject(), nullptr);

  // Each row holds a flag value and the expected results of a request and a publication. The two
  // bits are independent: 0x40 opens only requests and 0x80 only publications.
  struct Case {
    int32_t flags;
    int32_t request;
    int32_t publish;
  } cases[] = {{0x40, 0, kAccessDenied}, {0x80, kAccessDenied, 0}, {0xC0, 0, 0}, {0, kAccessDenied, kAccessDenied}};
  for (const auto& c : cases) {
    // A new value replaces the earlier one on the running session: after 0x40, the value 0x80
    // takes the right to request away again.
    hostConnection_->ValueReceived.Raise(c.flags);
    EXPECT_EQ(RunTask(ClipboardChannel::RequestAsync(viewerChannel_)), c.request) << c.flags;
    EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), c.publish) << c.flags;
  }
}

TEST_F(ClipboardChannelTest, OtherMethodsAreAnsweredAtOnce) {
  Connect(0xC0);
  EXPECT_EQ(CallHost(clipboard_request::kPing), 0);
  // 4 is the first number after the defined methods and 0x1234 lies far outside them; both get an
  // error answer instead of running into the time limit.
  EXPECT_EQ(CallHost(4), ResultCode::kNotImplemented);
  EXPECT_EQ(CallHost(0x1234), ResultCode::kNotImplemented);
}

// A platform whose captured object lies about a format's size, or whose capture fails.
class LyingPlatform : public DeviceClipboardPlatform {
 public:
  using DeviceClipboardPlatform::DeviceClipboardPlatform;
  asio::awaitable<std::shared_ptr<ClipboardDataObject>> CaptureAsync() override {
    // Thrown before the capture starts, so no data object exists in this case.
    if (failCapture) throw std::runtime_error("the clipboard is busy");
    auto object = co_await DeviceClipboardPlatform::CaptureAsync();
    // Only the announced size is changed; the captured bytes stay as they are, which creates the
    // mismatch.
    for (const auto& format : object->Formats()) format->Size = announced;
    co_return object;
  }
  int32_t announced = 0;
  bool failCapture = false;
};

TEST_F(ClipboardChannelTest, DataShorterOrLongerThanAnnouncedIsRefusedAndNeverStored) {
  // Shares the viewer's clipboard, so items set through viewer_->clipboard are what it captures.
  auto lying = std::make_shared<LyingPlatform>(viewer_->clipboard, root_ / "viewer");
  viewer_->service->RegisterProviders(lying);
  Connect(0xC0);
  host_->clipboard->SetItems({{1, Bytes("kept")}});
  viewer_->clipboard->SetItems({{1, Pattern(9000)}});
  // The real size is 9000. 9001 and 8999 miss it by one byte, while 20000 and 100 are far off, so
  // both a short and a long transfer are tried at either distance.
  for (const int32_t announced : {9001, 8999, 20000, 100}) {
    lying->announced = announced;
    EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), ClipboardDataObject::kIncompleteTransfer)
        << announced;
    // The host's earlier item survives each refused transfer: data is stored only when it is
    // complete.
    EXPECT_EQ(host_->clipboard->DataOf(1), Bytes("kept")) << announced;
  }
  // With the true size the same transfer succeeds, so the refusals above came from the
  // announcement alone.
  lying->announced = 9000;
  EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), 0);
  EXPECT_EQ(host_->clipboard->DataOf(1), Pattern(9000));
}

TEST_F(ClipboardChannelTest, AnAnnouncedSizeOverTheLimitIsRefusedBeforeItIsAskedFor) {
  Connect(0xC0);
  // The limit is set for format 1 only, and the 101 bytes offered exceed it by one.
  host_->platform->SetSizeLimit(1, 100);
  viewer_->clipboard->SetItems({{1, Pattern(101)}});
  EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), ClipboardDataObject::kSizeOverLimit);
  EXPECT_EQ(host_->clipboard->ChangeCount(), 0);
  EXPECT_EQ(viewerChannel_->RowsSent(), 1);  // the format row only
}

TEST_F(ClipboardChannelTest, AFailedCaptureIsAnsweredWithAFailure) {
  auto failing = std::make_shared<LyingPlatform>(host_->clipboard, root_ / "host");
  failing->failCapture = true;
  // Connect sets the port on the side's original platform, so this replacement needs its own or
  // the service would start without a listener.
  failing->SetListenPort(0);
  host_->service->RegisterProviders(failing);
  Connect(0xC0);
  // The exception is turned into a failure answer on the host, so the caller gets a result code
  // and the session goes on.
  EXPECT_EQ(RunTask(ClipboardChannel::RequestAsync(viewerChannel_)), ResultCode::kFailure);
  // The failing path must clear the sequence too, or the channel would go on showing an answer as
  // outstanding.
  EXPECT_EQ(hostChannel_->PendingSequence(), 0);
}

TEST_F(ClipboardChannelTest, APeerFileNameWithParentStepsLandsInsideTheTransferFolder) {
  Connect(0xC0);
  FileDescriptor record;
  // Mixes both separators. Taken literally, the name climbs two folders in total: from a single
  // transfer's folder that ends in the host folder, from the folder above it in the test root.
  record.FileName = "..\\..\\evil/../x.txt";
  const uint32_t contents = viewer_->Id(clipboard_names::kStreamFormat);
  viewer_->clipboard->SetItems({{viewer_->Id(DeviceClipboardPlatform::kFileGroupFormat),
                                 FileDescriptor::GroupToBytes({record})},
                                {contents, Pattern(10000)}});
  ASSERT_EQ(RunTask(ClipboardChannel::PublishAsync(viewerChannel_)), 0);

  const auto stored = host_->clipboard->DataOf(host_->Id(clipboard_names::kStreamFormat));
  ASSERT_TRUE(stored.has_value());
  // For this format the host's clipboard holds the path of the stored file as text, not the file's
  // contents.
  const fs::path path = foundation::SharedTextEncoding::Decode(*stored);
  EXPECT_EQ(path.filename(), "x.txt");
  // Two levels up, because each transfer gets a folder of its own inside clipboard-transfers.
  EXPECT_EQ(path.parent_path().parent_path(), root_ / "host" / "clipboard-transfers");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, Pattern(10000));
  // These are the two places where the file would land if the parent steps were followed.
  EXPECT_FALSE(fs::exists(root_ / "x.txt"));
  EXPECT_FALSE(fs::exists(root_ / "host" / "x.txt"));
}

}  // namespace
}  // namespace tarvex::messaging

namespace tarvex::messaging {
namespace {

// A platform whose capture waits until released, so that calls overlap.
class SlowPlatform : public DeviceClipboardPlatform {
 public:
  using DeviceClipboardPlatform::DeviceClipboardPlatform;
  asio::awaitable<std::shared_ptr<ClipboardDataObject>> CaptureAsync() override {
    // Counted before the wait, so the test can tell that a call has arrived while it is still held
    // back.
    ++captures;
    co_await release.WaitAsync();
    co_return co_await DeviceClipboardPlatform::CaptureAsync();
  }
  std::atomic<int> captures{0};
  foundation::ManualResetSignal release;
};

TEST_F(ClipboardChannelTest, OverlappingCallsAreEachAnsweredUnderTheirOwnSequence) {
  auto slow = std::make_shared<SlowPlatform>(host_->clipboard, root_ / "host");
  slow->SetListenPort(0);
  // Registered before Connect, so the host captures through the slow platform from the first call
  // on.
  host_->service->RegisterProviders(slow);
  Connect(0xC0);
  // A bare call is used instead of RequestAsync, which would go on to receive the clipboard and
  // blur what is tested here: the answers.
  auto first = foundation::SpawnShared(foundation::TaskPool::Executor(), [this]() -> asio::awaitable<int32_t> {
    RemoteCall call(viewerChannel_.get(), clipboard_request::kRequest);
    co_return co_await call.InvokeAsync(5000ms);
  });
  auto second = foundation::SpawnShared(foundation::TaskPool::Executor(), [this]() -> asio::awaitable<int32_t> {
    RemoteCall call(viewerChannel_.get(), clipboard_request::kRequest);
    co_return co_await call.InvokeAsync(5000ms);
  });
  // Two captures under way prove that both calls are open at once; releasing earlier could let the
  // first finish before the second starts.
  ASSERT_TRUE(Eventually([&] { return slow->captures == 2; }));
  // One Set is enough for both waiting captures, as the signal stays set.
  slow->release.Set();
  EXPECT_EQ(first.Result(), 0);
  EXPECT_EQ(second.Result(), 0);
  // The later call replaced the earlier one's sequence. Clearing the earlier one leaves it alone,
  // and the later call's own clearing brings the value to 0.
  EXPECT_EQ(hostChannel_->PendingSequence(), 0);
}

TEST_F(ClipboardChannelTest, TheSideThatConnectedOutAnswersAtOnceAndTakesWhateverTheFlags) {
  Connect(0xC0);
  host_->clipboard->SetItems({{1, Bytes("from host")}});
  // Method 1 to the viewer: answered at once; without PullOnRequest nothing is pulled.
  const int32_t before = viewer_->clipboard->ChangeCount();
  // Called from the host's end, so here the viewer is the side that answers.
  EXPECT_EQ(RunTask([this]() -> asio::awaitable<int32_t> {
              RemoteCall call(hostChannel_.get(), clipboard_request::kRequest);
              co_return co_await call.InvokeAsync(5000ms);
            }()),
            0);
  // Method 2 to the viewer: the viewer checks nothing and takes the host's clipboard.
  viewerChannel_->SetPermissionFlags(0);
  EXPECT_EQ(RunTask(ClipboardChannel::PublishAsync(hostChannel_)), 0);
  EXPECT_EQ(viewer_->clipboard->DataOf(1), Bytes("from host"));
  // Exactly one change: the publication was stored, and neither the request nor the host's own
  // broadcast led to a pull.
  EXPECT_EQ(viewer_->clipboard->ChangeCount(), before + 1);
}

// Records the platform's watching calls.
class WatchRecorder : public DeviceClipboardPlatform {
 public:
  using DeviceClipboardPlatform::DeviceClipboardPlatform;
  // Records the value and passes it on, so the platform behaves as usual while the order of the
  // switches can be compared.
  void SetWatching(bool watching) override {
    calls.push_back(watching);
    DeviceClipboardPlatform::SetWatching(watching);
  }
  std::vector<bool> calls;
};

TEST_F(ClipboardChannelTest, TheFirstChannelTurnsWatchingOnAndTheLastTurnsItOff) {
  auto recorder = std::make_shared<WatchRecorder>(host_->clipboard, root_ / "host");
  // Declared before the channels so that it is destroyed after them; they hold a plain reference
  // to it.
  ClipboardService service;
  service.RegisterProviders(recorder);
  auto one = std::make_shared<ClipboardChannel>(std::nullopt, service);
  auto two = std::make_shared<ClipboardChannel>(std::nullopt, service);
  // Only the first channel gets an id. The second keeps its default one, which is why a default
  // Guid finds it below.
  one->SetId(foundation::Guid::Parse("00000000-0000-0000-0000-000000000001"));
  auto& registry = service.Channels();
  // Subscribed directly without a session, so the channels' own start and close hooks play no part
  // in the counts.
  registry.Subscribe(one);
  registry.Subscribe(two);
  registry.Subscribe(two);
  EXPECT_EQ(registry.Count(), 2u);
  EXPECT_EQ(registry.FindById(one->Id()), one);
  EXPECT_EQ(registry.FindById(foundation::Guid{}), two);
  registry.SetWatching(false);  // two channels: not passed on
  registry.Unsubscribe(one.get());
  // The repeated removal finds no entry and must not count as the last one leaving.
  registry.Unsubscribe(one.get());
  registry.Unsubscribe(two.get());
  // Subscribing one gives true and unsubscribing two gives false. The second channel, its repeat,
  // the SetWatching call and the first removal add nothing, as the list never passes through empty
  // there.
  EXPECT_EQ(recorder->calls, (std::vector<bool>{true, false}));
}

TEST_F(ClipboardChannelTest, ABroadcastAsksEveryAcceptedChannelAndSkipsThoseConnectedOut) {
  Connect(0xC0);
  // Allows the pull in the last step; it has no bearing on the viewer's own broadcast.
  viewerChannel_->SetPullOnRequest(true);
  // The viewer's own registry holds only its outbound channel: its broadcast sends nothing.
  ASSERT_EQ(viewer_->service->Channels().Count(), 1u);
  const int32_t sentBefore = viewerChannel_->SentCount();
  RunTask([this]() -> asio::awaitable<int> {
    co_await viewer_->service->Channels().BroadcastAsync();
    co_return 0;
  }());
  // The message count shows that nothing was sent at all, which the clipboards' contents alone
  // could not prove.
  EXPECT_EQ(viewerChannel_->SentCount(), sentBefore);
  // The host's broadcast reaches the viewer, which pulls.
  host_->clipboard->SetItems({{1, Bytes("x")}});
  ASSERT_TRUE(Eventually([&] { return viewer_->clipboard->DataOf(1) == Bytes("x"); }));
}

TEST_F(ClipboardChannelTest, TheServiceStartsOnceAndAFailedListenerLeavesItStopped) {
  auto controller = std::make_shared<test::FakeListenerController>();
  ClipboardService& service = *host_->service;

  // No listen parameters: started, without a listener.
  service.Start(controller);
  // A service without listen parameters counts as started, since it can still serve channels that
  // connect out.
  EXPECT_TRUE(service.IsStarted());
  EXPECT_EQ(service.Listener(), nullptr);
  service.Stop();
  EXPECT_FALSE(service.IsStarted());

  host_->platform->SetListenPort(5000);
  // Makes the controller refuse to listen, so Start has to undo what it has begun.
  controller->failListen = true;
  service.Start(controller);
  // The failed start leaves the flag clear, which lets the next Start try again instead of
  // returning as already started.
  EXPECT_FALSE(service.IsStarted());
  EXPECT_EQ(service.Listener(), nullptr);

  controller->failListen = false;
  // Drops the calls of the failed attempt, so the comparison below covers just the two starts that
  // follow.
  controller->calls.clear();
  service.Start(controller);
  // The second start must add nothing: the expected list holds a single set of calls.
  service.Start(controller);
  EXPECT_TRUE(service.IsStarted());
  EXPECT_EQ(controller->calls,
            (std::vector<std::string>{"register clp4", "subscribe clp4", "listen 3:5000", "register brd4", "subscribe brd4"}));
  const auto first = service.Listener();
  service.Stop();
  // Stop has to remove the handlers of both roles; one left behind would keep receiving
  // connections for a stopped service.
  EXPECT_FALSE(controller->HasRoleHandlers("clp4"));
  EXPECT_FALSE(controller->HasRoleHandlers("brd4"));
  service.Start(controller);
  // A restart makes a new listener; the stopped one is not put back to work.
  EXPECT_NE(service.Listener(), first);
}

// A connection the host accepted does not come back once closed: the channel lets go of it and leaves no
// reset pending. The viewer's own connection may reconnect, so its channel keeps the reset pending.
TEST_F(ClipboardChannelTest, AnAcceptedConnectionThatClosesIsLetGoWithoutAPendingReset) {
  Connect(0xC0);
  // Both ends go through the same events, and letGo marks the end that is expected to release its
  // connection.
  struct Case {
    const char* name;
    std::shared_ptr<ClipboardChannel> channel;
    std::shared_ptr<test::TestSessionConnection> connection;
    bool letGo;
  };
  for (const Case& c : {Case{"accepted", hostChannel_, hostConnection_, true},
                        Case{"connected out", viewerChannel_, viewerConnection_, false}}) {
    SCOPED_TRACE(c.name);
    // Compared as a difference, so releases made while connecting do not matter.
    const int releasesBefore = c.connection->releaseCalls;
    // Losing the connection leaves a reset pending at either end; it is the close that follows
    // which makes the accepted end give up.
    c.connection->Lost.Raise(1);
    EXPECT_TRUE(c.channel->IsResetPending());
    c.connection->Closed.Raise(2);
    EXPECT_EQ(c.connection->releaseCalls - releasesBefore, c.letGo ? 1 : 0);
    EXPECT_EQ(c.channel->IsResetPending(), !c.letGo);
  }
  // The closed channel has left the registry although the fixture still holds it.
  EXPECT_EQ(host_->service->Channels().Count(), 0u);
}

// An explicit dispose lets go of the connection once; a channel that ends without one wakes the reader,
// completes the outbound stream and closes the connection.
TEST_F(ClipboardChannelTest, DisposingLetsGoOfTheConnectionAndTheEndOfLifeClosesIt) {
  // Disposed: one release by the first Dispose and one by detaching make 2, and the destructor's
  // own dispose is skipped. Not disposed: the destructor wakes the reader, completes the outbound
  // stream and closes once each, and detaching adds the single release.
  struct Case {
    bool dispose;
    int releases, inboundReleases, outboundCompletions, closes;
  };
  // Detaching at the end of life adds one release in both cases.
  for (const Case& c : {Case{true, 2, 0, 0, 0}, Case{false, 1, 1, 1, 1}}) {
    SCOPED_TRACE(c.dispose ? "disposed" : "not disposed");
    auto [h, v] = test::MakePipePair();
    auto connection = std::make_shared<test::TestSessionConnection>(h, h);
    connection->OnEnd = [h = h] { h->Close(); };
    auto channel = std::make_shared<ClipboardChannel>(std::nullopt, *host_->service);
    channel->Attach(connection);
    if (c.dispose) {
      channel->Dispose();
      // The second call must have no effect, which the count of one release below confirms.
      channel->Dispose();
      EXPECT_TRUE(channel->IsDisposed());
      EXPECT_EQ(connection->releaseCalls, 1);
    }
    // This is the last reference, so the destructor runs here and the counts can be read right
    // after it.
    channel.reset();
    EXPECT_EQ(connection->releaseCalls, c.releases);
    EXPECT_EQ(connection->releaseInboundCalls, c.inboundReleases);
    EXPECT_EQ(connection->completeOutboundCalls, c.outboundCompletions);
    EXPECT_EQ(connection->closeCalls, c.closes);
  }
}

// The listener's two roles pair with each other, so a peer announcing either finds its counterpart
// registered and its own role's notifier.
TEST_F(ClipboardChannelTest, TheListenerRolesAreTheClipboardRoleAndItsCounterpart) {
  const auto& roles = ClipboardService::kRoleNames;
  // Checked in both directions, since a pairing that held one way only would leave one role
  // without its counterpart.
  EXPECT_EQ(netclient::RoleNames::CounterpartOf(roles[0]), roles[1]);
  EXPECT_EQ(netclient::RoleNames::CounterpartOf(roles[1]), roles[0]);
  EXPECT_THROW(host_->service->Unsupported(), foundation::NotSupportedError);
}

}  // namespace
}  // namespace tarvex::messaging

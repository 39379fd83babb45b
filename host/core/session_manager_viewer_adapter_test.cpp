/*
 * Runs the viewer adapter over a real session manager, so the tests pin down the exact sends,
 * events and bytes that a viewer causes. The fixture makes a manager with an adapter on top. The
 * tests then attach a recording sender to read the outgoing sends as text, provoke the manager's
 * events to see what reaches the viewer, or move bytes through the adapter's data stream. The last
 * test puts a whole viewer session on top and checks the order of its set-up sends. A test that
 * expects sends must attach the sender itself, because the fixture leaves the manager without one.
 */
#include "host/core/session_manager_viewer_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <any>
#include <array>
#include <atomic>
#include <thread>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "foundation/testing/run_blocking.h"
#include "foundation/platform/ios_platform_info.h"
#include "host/core/host_exception.h"
#include "host/core/viewer_session.h"
#include "host/recordstream/payload_record.h"
#include "netclient/protocol/record_sender.h"
#include "netclient/protocol/security_channel_handler.h"
#include "netclient/wire/typed_records.h"
#include "netclient/wire/wire_record.h"

namespace tarvex::host {
namespace {

using netclient::SessionManager;
using ::testing::ElementsAre;

// Records each send with its arguments.
class RecordingSender final : public netclient::RecordSender {
 public:
  // Returns a copy made under the lock, since in the viewer session test the sends may come from
  // another thread.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Lets a test compare the sends of a single operation, without those recorded before it.
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // std::to_string promotes a uint8_t to int, so channel 0 is recorded as the digit 0 and not as a
  // zero character. The sends that the tests compare spell out their arguments; the others leave a
  // bare name.
  bool AnnounceChannel(uint8_t c) override { return Note("announce " + std::to_string(c)); }
  bool OpenChannel(uint8_t c, uint16_t m, int32_t v) override {
    return Note("open " + std::to_string(c) + " " + std::to_string(m) + " " + std::to_string(v));
  }
  bool StopChannel(uint8_t, int32_t) override { return Note("stop"); }
  bool ChannelFinished(uint8_t) override { return Note("finished"); }
  bool EndChannel(uint8_t c) override { return Note("end " + std::to_string(c)); }
  bool SendRoleName(std::string_view) override { return Note("role"); }
  bool SendGreeting(uint16_t, std::string_view) override { return Note("greeting"); }
  bool SendValue16(uint16_t) override { return Note("value16"); }
  bool SendValue16B(uint16_t) override { return Note("value16b"); }
  bool SendFlag(int32_t) override { return Note("flag"); }
  bool SendFlagB(int32_t) override { return Note("flagb"); }
  bool SendValue32(uint32_t v) override { return Note("value32 " + std::to_string(v)); }
  bool SendValue32B(uint32_t) override { return Note("value32b"); }
  bool SendChannelText(uint8_t c, uint32_t v, uint16_t v16, std::string_view t) override {
    return Note("channel text " + std::to_string(c) + " " + std::to_string(v) + " " + std::to_string(v16) + " " +
                std::string(t));
  }
  bool SendIdText(std::string_view, const netclient::Guid&) override { return Note("id text"); }
  // Keeps the count and order of the values: 1, 64768 and {1, 2, 3, 65535} become "value list 1
  // 64768 1 2 3 65535".
  bool SendValueList(uint16_t first, uint16_t second, std::span<const uint16_t> values) override {
    std::string text = "value list " + std::to_string(first) + " " + std::to_string(second);
    for (auto v : values) text += " " + std::to_string(v);
    return Note(text);
  }
  bool SendFigures(uint8_t, bool, const std::array<uint32_t, 6>&) override { return Note("figures"); }
  bool SendChannelId(uint8_t c, const netclient::Guid& id) override {
    return Note("channel id " + std::to_string(c) + " " + netclient::FormatGuid(id));
  }
  bool SendValueText(std::string_view t) override { return Note("value text " + std::string(t)); }
  // An awaitable starts lazily, so this send is recorded when its result is awaited, not when the
  // function is called.
  asio::awaitable<bool> SendDataAsync(uint8_t, std::span<const uint8_t>) override { co_return Note("data"); }

 private:
  // Every send reports success through here. The failing case is tested by attaching no sender at
  // all.
  bool Note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return true;
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SessionManagerViewerAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory is static and outlives a single test, so it is set only when none is there yet,
    // and before the manager is created.
    if (!SessionManager::ConnectionItemsFactory()) {
      SessionManager::SetConnectionItemsFactory(&SessionManager::DefaultConnectionItems);
    }
    manager_ = SessionManager::Create(false, std::make_shared<netclient::SecurityChannelHandler>(), false, true);
    adapter_ = SessionManagerViewerAdapter::Create(manager_);
  }

  // Feeds inbound bytes to the manager from the task pool and blocks the test until they are
  // taken. False means either that five seconds passed or that the write threw. The lambda holds
  // its own copy of the bytes, so it does not depend on the caller's vector.
  bool Deliver(std::vector<uint8_t> bytes) {
    auto task = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                        [this, bytes]() { return manager_->WriteInboundAsync(bytes); });
    return task.Wait(std::chrono::seconds(5)) && task.IsCompletedSuccessfully();
  }

  std::shared_ptr<SessionManager> manager_;
  std::shared_ptr<SessionManagerViewerAdapter> adapter_;
  RecordingSender sender_;
};

TEST_F(SessionManagerViewerAdapterTest, EachOperationIsOneExistingSend) {
  manager_->AttachSender(sender_, 1);
  manager_->EnsureOutbound();
  // Taken before any operation, so the check at the end can tell that a later set-up replaced the
  // writer.
  const auto firstWriter = manager_->OutboundWriter();
  const netclient::ViewerSessionManager::Value16 id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The last part masks down to 65535, the largest uint16_t, which shows that a full-range value
  // is passed on unchanged.
  const std::array<uint16_t, 4> parts = {1, 2, 3, 0x1FFFF & 0xFFFF};
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> sends;
  };
  // The rows share one manager and one adapter, so their order counts: the two OpenStream rows
  // cover the first and the repeated set-up. In the SendHostInfo row 0xFD00 appears as decimal
  // 64768.
  const Case cases[] = {
      {"Activate", [&] { adapter_->Activate(); }, {"channel text 0 3 22099 viewer.version"}},
      {"SetVersion", [&] { adapter_->SetVersion(3); }, {"value32 3"}},
      {"SendHostInfo", [&] { adapter_->SendHostInfo(1, 0xFD00, parts); }, {"value list 1 64768 1 2 3 65535"}},
      {"SetChannel", [&] { adapter_->SetChannel(id); }, {"channel id 0 " + netclient::FormatGuid(id)}},
      {"SetContext", [&] { adapter_->SetContext(id); }, {"value text " + netclient::FormatGuid(id)}},
      {"PrepareStream1", [&] { adapter_->PrepareStream1(); }, {"end 0"}},
      // Not established: no data pump, the announcement alone.
      {"first OpenStream", [&] { adapter_->OpenStream(); }, {"announce 0", "open 0 2 9"}},
      {"later OpenStream", [&] { adapter_->OpenStream(); }, {"announce 0", "open 0 2 9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row lists only its own sends, so those of the row before must go first.
    sender_.Clear();
    c.call();
    EXPECT_EQ(sender_.Calls(), c.sends);
  }
  // The repeated set-up compresses with a new compressor.
  EXPECT_NE(manager_->OutboundWriter(), firstWriter);
}

// No sender is attached here, so the manager has nothing to send with and the adapter turns the
// failed send into an exception. Info stays empty because no version notice has come.
TEST_F(SessionManagerViewerAdapterTest, SendsWithoutASenderFailWhereTheStreamNeedsThem) {
  EXPECT_THROW(adapter_->PrepareStream1(), HostException);
  EXPECT_THROW(adapter_->OpenStream(), HostException);
  EXPECT_FALSE(adapter_->Info().has_value());
}

TEST_F(SessionManagerViewerAdapterTest, TheViewersVersionNoticeIsKeptAndAnnounced) {
  std::vector<std::string> seen;
  // Reads Info inside the handler, which proves that the version is stored before the event is
  // raised; the other order would record "version -1" for the first notice. The handler must
  // therefore be able to call Info without meeting a lock that is still held.
  adapter_->VersionKnown.Subscribe([&] {
    seen.push_back("version " + std::to_string(adapter_->Info() ? adapter_->Info()->PeerVersion : -1));
  });
  const auto notice = [&](int32_t value, uint16_t code, std::string text) {
    manager_->Event02.Raise(*manager_, netclient::SessionNoticeArgs(value, code, std::any(std::move(text))));
  };
  // Code and text must both match. The first notice has the right text with another code, the
  // second the right code with another text, and neither may raise the event.
  notice(7, 1, std::string(netclient::ViewerSessionManager::kVersionNoticeText));
  notice(7, netclient::ViewerSessionManager::kVersionNoticeCode, "other");
  EXPECT_TRUE(seen.empty());
  notice(2, netclient::ViewerSessionManager::kVersionNoticeCode,
         std::string(netclient::ViewerSessionManager::kVersionNoticeText));
  // A second valid notice is not ignored: it replaces the kept version and raises the event again.
  notice(4, netclient::ViewerSessionManager::kVersionNoticeCode,
         std::string(netclient::ViewerSessionManager::kVersionNoticeText));
  EXPECT_THAT(seen, ElementsAre("version 2", "version 4"));
  EXPECT_EQ(adapter_->Info()->RecordContext, 4);
}

TEST_F(SessionManagerViewerAdapterTest, SessionEventsBecomeTheViewerEvents) {
  std::vector<std::string> seen;
  adapter_->StreamOpened.Subscribe([&] { seen.push_back("opened"); });
  adapter_->InboundEnded.Subscribe([&] { seen.push_back("inbound ended"); });
  adapter_->OutboundEnded.Subscribe([&] { seen.push_back("outbound ended"); });
  // The error arrives as an exception_ptr, so it is rethrown to read its message and show that it
  // is the very failure given to the manager.
  adapter_->Faulted.Subscribe([&](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      seen.push_back(std::string("fault ") + e.what());
    }
  });
  adapter_->Closed.Subscribe([&] { seen.push_back("closed"); });

  manager_->OnChannelOpen(netclient::Msg03Record(10, 0, 9));
  ASSERT_TRUE(Deliver({1, 2, 3}));
  manager_->EndInbound();
  manager_->EndOutbound();
  manager_->Fail(std::make_exception_ptr(std::runtime_error("broken")));
  // Event07 and Event05 both mean closed to the viewer. Raising them one after the other must
  // still give a single "closed" in the list.
  manager_->Event07.Raise(*manager_, netclient::ConnectionClosedArgs(0));
  manager_->Event05.Raise(*manager_, netclient::ConnectionFailureArgs());
  EXPECT_THAT(seen, ElementsAre("opened", "inbound ended", "outbound ended", "fault broken", "closed"));
}

TEST_F(SessionManagerViewerAdapterTest, TheDataStreamReadsAndWritesTheSessionsCurrentStreams) {
  // One stream object is taken before either side exists and used to the end. It must look up the
  // session's streams at each call, because the same object goes from ended to readable and back
  // to ended.
  auto stream = adapter_->DataStream();
  std::array<uint8_t, 8> buffer{};
  // Neither side open yet: reads end, writes fail.
  EXPECT_EQ(foundation::RunBlocking(foundation::TaskPool::Executor(), stream->ReadAsync(buffer, {})), 0u);
  const std::array<uint8_t, 3> bytes = {7, 8, 9};
  EXPECT_THROW(foundation::RunBlocking(foundation::TaskPool::Executor(), stream->WriteBytesAsync(bytes)),
               HostException);

  manager_->OnChannelOpen(netclient::Msg03Record(10, 0, 9));
  ASSERT_TRUE(Deliver({1, 2, 3}));
  // The buffer has room for 8 bytes but 3 were delivered, so the read returns 3 at once instead of
  // waiting to fill the buffer.
  EXPECT_EQ(foundation::RunBlocking(foundation::TaskPool::Executor(), stream->ReadAsync(buffer, {})), 3u);
  EXPECT_THAT(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3), ElementsAre(1, 2, 3));

  manager_->EnsureOutbound();
  foundation::RunBlocking(foundation::TaskPool::Executor(), stream->WriteBytesAsync(bytes));
  // Checks only that something arrived, since the ring holds the compressed format and not the 3
  // raw bytes.
  EXPECT_GT(manager_->OutboundRing()->Length(), 0);
  // The released inbound stream reads as ended.
  manager_->ReleaseInbound();
  EXPECT_EQ(foundation::RunBlocking(foundation::TaskPool::Executor(), stream->ReadAsync(buffer, {})), 0u);
}

// Encoded video does not compress: the viewer's stream leaves in stored blocks, whether the session made its
// outbound writer before the adapter came or after. A compressing writer would shrink these zeros to a few bytes.
TEST_F(SessionManagerViewerAdapterTest, TheViewersStreamLeavesInStoredBlocksThatInflateToWhatWasWritten) {
  for (const bool writerFirst : {false, true}) {
    SCOPED_TRACE(writerFirst ? "the writer made before the adapter" : "the writer made after the adapter");
    // Each round needs a manager of its own: the fixture's manager already has an adapter, so it
    // cannot show the case where the writer comes first.
    auto manager = SessionManager::Create(false, std::make_shared<netclient::SecurityChannelHandler>(), false, true);
    if (writerFirst) manager->EnsureOutbound();
    auto adapter = SessionManagerViewerAdapter::Create(manager);
    if (!writerFirst) manager->EnsureOutbound();

    const std::vector<uint8_t> frame(3000, 0);
    foundation::RunBlocking(foundation::TaskPool::Executor(), adapter->DataStream()->WriteBytesAsync(frame));
    // As large as the ring, so a single read can take everything; the vector then shrinks to the
    // count that was read.
    std::vector<uint8_t> sent(SessionManager::kRingCapacity);
    sent.resize(manager->OutboundRing()->Read(sent));
    // Stored blocks make the data larger: 3000 bytes plus a 2-byte zlib header and at least one
    // 5-byte block header come to 3007 or more.
    EXPECT_GT(sent.size(), frame.size());

    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    // The 16 spare bytes let surplus output show up as a longer result instead of being cut off at
    // the expected size.
    std::vector<uint8_t> inflated(frame.size() + 16);
    z.next_in = sent.data();
    z.avail_in = static_cast<uInt>(sent.size());
    z.next_out = inflated.data();
    z.avail_out = static_cast<uInt>(inflated.size());
    // The stream is flushed but not finished, so a good result is Z_OK and not Z_STREAM_END.
    EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_OK);
    // The space left over tells how much was produced: 3016 bytes with 16 still free leave 3000.
    inflated.resize(inflated.size() - z.avail_out);
    inflateEnd(&z);
    EXPECT_EQ(inflated, frame);
  }
}

TEST_F(SessionManagerViewerAdapterTest, AViewerSessionOverTheAdapterSetsUpItsStreamWithTheSessionsSends) {
  foundation::IosPlatformInfo::Install();
  manager_->AttachSender(sender_, 1);
  manager_->EnsureOutbound();
  auto viewer = ViewerSession::Create(adapter_, nullptr, [] { return foundation::Guid{}; });
  // Atomic because the handler may run on the viewer session's worker while the test thread polls
  // the count.
  std::atomic<int> started = 0;
  viewer->StreamStarted.Subscribe([&](ViewerSession&) { ++started; });
  viewer->Activate();
  manager_->Event02.Raise(*manager_, netclient::SessionNoticeArgs(
                                         3, netclient::ViewerSessionManager::kVersionNoticeCode,
                                         std::any(std::string(netclient::ViewerSessionManager::kVersionNoticeText))));
  // Sent without waiting for StreamStarted, so the wait below covers both the stream's start and
  // the delivery of this frame.
  viewer->SendFrame(std::make_shared<PayloadRecord>(uint16_t{1}, uint16_t{0}, uint64_t{1}, uint64_t{0},
                                                    std::make_shared<const std::vector<uint8_t>>(100, uint8_t{5})));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((started == 0 || viewer->UndeliveredFrames() != 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(started, 1);
  const auto calls = sender_.Calls();
  // An assertion and not an expectation, since the indexing below needs all seven entries.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0], "channel text 0 3 22099 viewer.version");
  EXPECT_EQ(calls[1], "value32 3");
  EXPECT_EQ(calls[2], "announce 0");
  EXPECT_EQ(calls[3], "open 0 2 9");
  // The version parts depend on the machine that runs the test, so only the kind and the platform
  // value are compared.
  EXPECT_THAT(calls[4], ::testing::StartsWith("value list 1 64768 "));
  EXPECT_THAT(calls[5], ::testing::StartsWith("channel id 0 "));
  EXPECT_EQ(calls[6], "value text " + netclient::FormatGuid(foundation::Guid{}.ToMemoryLayout()));
  // The frame went into the compressed outbound stream.
  EXPECT_GT(manager_->OutboundRing()->Length(), 0);
  viewer->Close();
  // Waits for the worker to end before the locals that its handlers use go out of scope.
  ASSERT_TRUE(viewer->CommandTask()->Wait(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tarvex::host

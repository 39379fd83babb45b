// The settings stores answer a real row session: two message servers of our stack over loopback TCP, the
// host end with the row service over a registry of the stores, the asking end sending row requests through
// the row client (and the two requests it has no form for as raw messages).
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <openssl/crypto.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/common/task_pool.h"
#include "foundation/errors/result_code.h"
#include "foundation/testing/eventually.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_listener.h"
#include "messaging/server/message_server.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/row_client.h"
#include "messaging/server/row_request_handler.h"
#include "messaging/testing/fake_listener_controller.h"
#include "messaging/testing/test_session_connection.h"
#include "netclient/testing/tcp_test_stream.h"
#include "foundation/errors/value_record_list.h"
#include "settings/extended_settings.h"
#include "settings/host_settings_provider.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

using namespace std::chrono_literals;
using foundation::PropertyList;
using foundation::ResultCode;
using messaging::Message;
using messaging::MessageServer;
using messaging::RowClient;

// A row client that also counts the rows each request brought, which a merged reply row cannot show.
class CountingRowClient : public RowClient {
 public:
  using RowClient::RowClient;
  int32_t OnReply(const Message& reply) override {
    if (reply.Id() == messaging::message_id::kRowData) ++rows;
    return RowClient::OnReply(reply);
  }
  std::atomic<int> rows{0};
};

// The merged reply row of a put-and-get request, with its result and the number of rows it came in.
struct PutReply {
  int32_t result = 0;
  PropertyList row;
  int rows = 0;
};

// Collects the rows of one raw request until its completion.
class RowCollector : public messaging::IReplyHandler {
 public:
  int32_t OnReply(const Message& reply) override {
    std::lock_guard lock(mutex_);
    if (reply.Id() == messaging::message_id::kRowData) {
      rows_.emplace_back(reply.Payload());
    } else if (!done_) {
      done_ = true;
      result_.set_value(reply.Id() == messaging::message_id::kCompletion ? reply.ReadFirstInt32().value_or(-1)
                                                                          : ResultCode::kFailure);
    }
    return 0;
  }
  std::optional<int32_t> Wait() {
    auto future = result_.get_future();
    if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
  std::vector<PropertyList> Rows() {
    std::lock_guard lock(mutex_);
    return rows_;
  }

 private:
  std::mutex mutex_;
  std::vector<PropertyList> rows_;
  bool done_ = false;
  std::promise<int32_t> result_;
};

// OpenSSL set up on the main thread before any test: the host end makes entry identities on the I/O thread,
// and when that thread is the first to use OpenSSL, the state it keeps there outlives the leak check at exit.
class OpenSslOnMainThread : public ::testing::Environment {
 public:
  void SetUp() override { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }
};
const auto* const kOpenSsl = ::testing::AddGlobalTestEnvironment(new OpenSslOnMainThread);

class RowSessionTest : public SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    SettingsController::Instance()->ApplyPreset(2);
    HostInfoHolder::Instance().ResetForTesting();
    HostInfoHolder::Instance().TrySetValue(u'C', 0x0401);
    auto registry = std::make_shared<messaging::ProviderRegistry>();
    SettingsController::RegisterProviders(*registry);
    ExtendedSettings::RegisterProvider(*registry);

    // The host end makes entry identities on the I/O thread: OpenSSL's state for that thread goes with it.
    ioThread_ = std::thread([this] {
      io_.run();
      OPENSSL_thread_stop();
    });
    netclient::test::TcpLoopback loopback(io_);
    hostConnection_ = Connection(std::make_shared<netclient::test::TcpTestStream>(std::move(loopback.server)));
    peerConnection_ = Connection(std::make_shared<netclient::test::TcpTestStream>(std::move(loopback.client)));
    host_ = BindHost(hostConnection_);
    ASSERT_NE(host_, nullptr);
    host_->RegisterHandler(1, std::make_shared<messaging::RowRequestHandler>(registry));
    peer_->Attach(peerConnection_);
    hostConnection_->Establish();
    peerConnection_->Establish();
  }
  void TearDown() override {
    peer_->Detach();
    if (host_) host_->Detach();
    // A session's last holder can be a task still finishing on the pool; the sockets must be gone before
    // the I/O context that owns them.
    hostConnection_.reset();
    peerConnection_.reset();
    host_.reset();
    peer_.reset();
    EXPECT_TRUE(foundation::Eventually([this] {
      return std::all_of(streams_.begin(), streams_.end(), [](const auto& stream) { return stream.expired(); });
    })) << "a test stream outlived its session";
    work_.reset();
    io_.stop();
    ioThread_.join();
    SettingsEnvironment::TearDown();
  }

  // One end of an established session over the stream; ending it shuts the socket down on the I/O thread.
  std::shared_ptr<messaging::test::TestSessionConnection> Connection(
      std::shared_ptr<netclient::test::TcpTestStream> stream) {
    streams_.push_back(stream);
    auto connection = std::make_shared<messaging::test::TestSessionConnection>(stream, stream);
    connection->OnEnd = [this, stream] {
      asio::post(io_, [stream] {
        std::error_code ignored;
        stream->Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        // Shutdown only: closing here would race a read that a pool thread is starting on the socket.
      });
    };
    return connection;
  }

  // The host end of the session: bound directly, as the host's own connections are.
  virtual std::shared_ptr<MessageServer> BindHost(std::shared_ptr<messaging::SessionConnection> connection) {
    auto host = std::make_shared<MessageServer>();
    host->Attach(std::move(connection));
    return host;
  }

  // A client of one store over the asking end.
  std::shared_ptr<CountingRowClient> Client(std::string_view store) {
    auto client = std::make_shared<CountingRowClient>(peer_);
    client->SetProvider(std::string(store), "");
    return client;
  }
  // Runs one awaited request of a client on the task pool and waits for it.
  template <typename T>
  std::optional<T> Run(std::function<asio::awaitable<T>()> request) {
    auto future = asio::co_spawn(foundation::TaskPool::Executor(), std::move(request), asio::use_future);
    if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
  // Puts a row and gets the merged reply row (0x10006) with the given request flags.
  PutReply PutRowAndGet(std::string_view store, int32_t flags, const PropertyList& row) {
    auto client = Client(store);
    const auto merged = Run<PropertyList>([&] { return client->PutRowAndGetAsync(flags, row); });
    EXPECT_TRUE(merged.has_value()) << "no completion for a put-and-get of " << store;
    return PutReply{merged ? client->Result() : ResultCode::kFailure, merged.value_or(PropertyList()),
                    client->rows.load()};
  }
  int32_t Execute(std::string_view store, int32_t flags, const PropertyList& arguments) {
    auto client = Client(store);
    const auto result = Run<int32_t>([&] { return client->ExecuteAsync(flags, arguments); });
    EXPECT_TRUE(result.has_value()) << "no completion for an execute of " << store;
    return result.value_or(ResultCode::kFailure);
  }
  std::vector<PropertyList> Enumerate(std::string_view store) {
    std::optional<std::vector<PropertyList>> rows;
    EXPECT_EQ(Client(store)->Enumerate(rows), 0) << store;
    return rows.value_or(std::vector<PropertyList>());
  }

  // Sends one raw row request and waits for its completion; the rows it brought come back in `rows`. Only
  // for the requests the client has no form for (by key, put row): they act on the store and flags that
  // the session selected last.
  int32_t Request(uint32_t id, std::vector<uint8_t> payload, std::vector<PropertyList>* rows = nullptr) {
    auto collector = std::make_shared<RowCollector>();
    int32_t sequence = 0;
    if (const int32_t registered = peer_->RegisterPendingCall(collector, sequence); registered < 0) return registered;
    if (const int32_t sent = peer_->Send(Message(sequence, id, std::move(payload))); sent < 0) return sent;
    const auto result = collector->Wait();
    EXPECT_TRUE(result.has_value()) << "no completion for request " << id;
    if (rows) *rows = collector->Rows();
    return result.value_or(ResultCode::kFailure);
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread ioThread_;
  std::vector<std::weak_ptr<netclient::test::TcpTestStream>> streams_;
  std::shared_ptr<messaging::test::TestSessionConnection> hostConnection_;
  std::shared_ptr<messaging::test::TestSessionConnection> peerConnection_;
  std::shared_ptr<MessageServer> host_;
  std::shared_ptr<MessageServer> peer_ = std::make_shared<MessageServer>();
};

std::string TextOf(const PropertyList& row, int32_t tag) {
  std::string text;
  row.TryGetString(tag, text);
  return text;
}

int32_t IntOf(const PropertyList& row, int32_t tag) {
  int32_t value = 0;
  row.TryGetInt32(tag, value);
  return value;
}

TEST_F(RowSessionTest, EveryStoreEnumerates) {
  const auto views = Enumerate(SettingsRowNames::kViewSettingsStore);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(TextOf(views[0], 0), ViewSettings::kDefaultViewKey);

  const auto numeric = Enumerate(SettingsRowNames::kNumericSettingsStore);
  ASSERT_EQ(numeric.size(), 5u);
  for (size_t i = 0; i < numeric.size(); ++i) EXPECT_EQ(TextOf(numeric[i], 0), NumericSettingsList::kDefaultNames[i]);

  EXPECT_TRUE(Enumerate(SettingsRowNames::kStringListStore).empty());

  const auto info = Enumerate(SettingsRowNames::kInfoRowStore);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(IntOf(info[0], 5), 1024);
  EXPECT_EQ(IntOf(info[0], 10), 0x0401);

  const auto options = Enumerate(SettingsRowNames::kSessionOptionsStore);
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].Count(), 70);

  const auto status = Enumerate(SettingsRowNames::kStatusRowStore);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].Count(), 24);
  for (int32_t tag = 20; tag <= 26; ++tag) EXPECT_FALSE(status[0].Contains(tag)) << tag;

  const auto extended = Enumerate(SettingsRowNames::kExtendedSettingsStore);
  ASSERT_EQ(extended.size(), 1u);
  EXPECT_EQ(extended[0].Count(), 36);
}

// A row of named host entry columns.
PropertyList HostRow(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  PropertyList row;
  for (const auto& [name, text] : items) row.AddString(HostSettingsProvider::GetTag(name), text);
  return row;
}

std::string HostText(const PropertyList& row, std::string_view name) {
  return TextOf(row, HostSettingsProvider::GetTag(name));
}

TEST_F(RowSessionTest, ThePeerCreatesUpdatesAndDeletesHostEntries) {
  const auto list = SettingsController::Instance()->HostEntries();
  const auto store = SettingsRowNames::kHostSettingsStore;

  // A create needs flag 1.
  EXPECT_EQ(PutRowAndGet(store, 2, HostRow({{"Name", "office"}, {"Endpoint", "tcp:2303"}})).result,
            ResultCode::kInvalidArgument);
  EXPECT_TRUE(list->Snapshot().empty());

  PropertyList create = HostRow({{"Name", "office"}, {"Endpoint", "tcp:2303"}, {"Text0", "front"}});
  create.AddList(HostSettingsProvider::GetTag("TablesRecord"),
                 foundation::ValueRecordToList(foundation::ValueRecord{std::nullopt, 5, 6}));
  auto reply = PutRowAndGet(store, 1, create);
  ASSERT_EQ(reply.result, 0);
  ASSERT_EQ(reply.rows, 1);
  const std::string id = HostText(reply.row, "InstanceId");
  const auto entry = list->FindById(id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Source(), HostSettingsList::kDefaultProfileName);
  EXPECT_FALSE(entry->TablesRecord());  // never taken from a peer

  // The same name and endpoint again: the existing row, and no second entry.
  reply = PutRowAndGet(store, 1, HostRow({{"Name", "office"}, {"Endpoint", "tcp:2303"}}));
  ASSERT_EQ(reply.result, 0);
  ASSERT_EQ(reply.rows, 1);
  EXPECT_EQ(HostText(reply.row, "InstanceId"), id);
  EXPECT_EQ(list->Snapshot().size(), 1u);

  // An update needs flag 2; an empty name is ignored while an empty Text0 clears it.
  EXPECT_EQ(PutRowAndGet(store, 1, HostRow({{"InstanceId", id}, {"Text0", ""}})).result,
            ResultCode::kInvalidArgument);
  EXPECT_EQ(entry->Text0(), "front");
  ASSERT_EQ(PutRowAndGet(store, 2, HostRow({{"InstanceId", id}, {"Text0", ""}, {"Name", ""}})).result, 0);
  EXPECT_EQ(entry->Text0(), "");
  EXPECT_EQ(entry->Text1(), "office");
  // A bad endpoint changes nothing, the name in the same row included.
  EXPECT_EQ(PutRowAndGet(store, 2, HostRow({{"InstanceId", id}, {"Name", "renamed"}, {"Endpoint", "nowhere"}})).result,
            ResultCode::kInvalidArgument);
  EXPECT_EQ(entry->Text1(), "office");

  // A session naming a profile sees only that profile's entries.
  SettingsController::Instance()->AddHostEntry("Branch", "ws", 80, "branch", 1, -1);
  host_->SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string("Branch"));
  const auto branch = Enumerate(store);
  ASSERT_EQ(branch.size(), 1u);
  EXPECT_EQ(HostText(branch[0], "Name"), "branch");
  host_->SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string(""));

  EXPECT_EQ(Execute(store, 2, HostRow({{"InstanceId", id}})), 0);
  EXPECT_EQ(list->FindById(id), nullptr);
}

PropertyList EditableNumericRow(int32_t value) {
  PropertyList row;
  row.AddString(0, NumericSettings::kEditableName);
  row.AddInt32(6, value);
  return row;
}

int32_t EditableNumericValue() {
  return SettingsController::Instance()->NumericEntries()->Find(NumericSettings::kEditableName)->Value5();
}

TEST_F(RowSessionTest, ThePeerUpdatesTheEditableNumericEntry) {
  // The host end is the host's own: nothing marks it as accepted by a listener.
  EXPECT_FALSE(host_->AcceptedByListener());
  const auto store = SettingsRowNames::kNumericSettingsStore;
  const auto reply = PutRowAndGet(store, 2, EditableNumericRow(9));
  EXPECT_EQ(reply.result, 0);
  ASSERT_EQ(reply.rows, 1);
  EXPECT_EQ(IntOf(reply.row, 6), 9);
  EXPECT_EQ(EditableNumericValue(), 9);

  // Without the update flag the peer is refused.
  EXPECT_EQ(PutRowAndGet(store, 0, EditableNumericRow(10)).result, ResultCode::kInvalidArgument);

  // The row client has no form for a read by key: a raw request on the store the session selected last.
  PropertyList key;
  key.AddString(0, NumericSettings::kEditableName);
  std::vector<PropertyList> byKey;
  EXPECT_EQ(Request(0x10004, key.Buffer(), &byKey), 0);
  ASSERT_EQ(byKey.size(), 1u);
  EXPECT_EQ(IntOf(byKey[0], 6), 9);
}

// The host end is the session that a message listener accepted, as an uninvited peer's is.
class AcceptedRowSessionTest : public RowSessionTest {
 protected:
  std::shared_ptr<MessageServer> BindHost(std::shared_ptr<messaging::SessionConnection> connection) override {
    auto controller = std::make_shared<messaging::test::FakeListenerController>();
    messaging::MessageListener listener(controller);
    listener.Add(3, 0, "rows");
    std::shared_ptr<MessageServer> accepted;
    listener.SessionAccepted.Subscribe([&](std::shared_ptr<MessageServer> session) { accepted = session; });
    controller->Arrive("rows", std::move(connection));
    listener.Stop();
    return accepted;
  }
};

TEST_F(AcceptedRowSessionTest, ASessionThatAListenerAcceptedCannotWrite) {
  EXPECT_TRUE(host_->AcceptedByListener());
  EXPECT_FALSE(peer_->AcceptedByListener());
  const auto store = SettingsRowNames::kNumericSettingsStore;
  const auto reply = PutRowAndGet(store, 2, EditableNumericRow(9));
  EXPECT_EQ(reply.result, ResultCode::kAccessDenied);
  EXPECT_EQ(reply.result, static_cast<int32_t>(0x80070005u));
  EXPECT_EQ(reply.rows, 0);
  // The row client has no form for a plain put: a raw request on the store and flags selected last.
  EXPECT_EQ(Request(0x10005, EditableNumericRow(9).Buffer()), ResultCode::kAccessDenied);
  EXPECT_EQ(EditableNumericValue(), 5);
  // It still reads.
  EXPECT_EQ(Enumerate(store).size(), 5u);
}

}  // namespace
}  // namespace tarvex::settings

// The settings stores answer a real row session: two message servers of our stack over loopback TCP, the
// host end with the row service over a registry of the stores, the asking end sending row requests and
// collecting the rows and the completion of each.
#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <openssl/crypto.h>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/errors/result_code.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_server.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/row_request_handler.h"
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

// Collects the rows of one request until its completion.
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
    host_.RegisterHandler(1, std::make_shared<messaging::RowRequestHandler>(registry));
    host_.Attach(hostConnection_);
    peer_.Attach(peerConnection_);
    hostConnection_->Establish();
    peerConnection_->Establish();
  }
  void TearDown() override {
    peer_.Detach();
    host_.Detach();
    work_.reset();
    io_.stop();
    ioThread_.join();
    SettingsEnvironment::TearDown();
  }

  // One end of an established session over the stream; ending it shuts the socket down on the I/O thread.
  std::shared_ptr<messaging::test::TestSessionConnection> Connection(
      std::shared_ptr<netclient::test::TcpTestStream> stream) {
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

  // Sends one row request and waits for its completion; the rows it brought come back in `rows`.
  int32_t Request(uint32_t id, std::vector<uint8_t> payload, std::vector<PropertyList>* rows = nullptr) {
    auto collector = std::make_shared<RowCollector>();
    int32_t sequence = 0;
    if (const int32_t registered = peer_.RegisterPendingCall(collector, sequence); registered < 0) return registered;
    if (const int32_t sent = peer_.Send(Message(sequence, id, std::move(payload))); sent < 0) return sent;
    const auto result = collector->Wait();
    EXPECT_TRUE(result.has_value()) << "no completion for request " << id;
    if (rows) *rows = collector->Rows();
    return result.value_or(ResultCode::kFailure);
  }
  int32_t Select(std::string_view store) {
    const auto bytes = foundation::SharedTextEncoding::Encode(store);
    return Request(0x10001, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  int32_t SetFlags(int32_t flags) {
    return Request(0x10002, {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                             static_cast<uint8_t>(flags >> 16), static_cast<uint8_t>(flags >> 24)});
  }
  std::vector<PropertyList> Enumerate(std::string_view store) {
    EXPECT_EQ(Select(store), 0);
    std::vector<PropertyList> rows;
    EXPECT_EQ(Request(0x10000, {}, &rows), 0);
    return rows;
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread ioThread_;
  std::shared_ptr<messaging::test::TestSessionConnection> hostConnection_;
  std::shared_ptr<messaging::test::TestSessionConnection> peerConnection_;
  messaging::MessageServer host_;
  messaging::MessageServer peer_;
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
  ASSERT_EQ(Select(SettingsRowNames::kHostSettingsStore), 0);
  std::vector<PropertyList> reply;

  // A create needs flag 1.
  ASSERT_EQ(SetFlags(2), 0);
  EXPECT_EQ(Request(0x10006, HostRow({{"Name", "office"}, {"Endpoint", "tcp:2303"}}).Buffer()),
            ResultCode::kInvalidArgument);
  EXPECT_TRUE(list->Snapshot().empty());

  ASSERT_EQ(SetFlags(1), 0);
  PropertyList create = HostRow({{"Name", "office"}, {"Endpoint", "tcp:2303"}, {"Text0", "front"}});
  create.AddList(HostSettingsProvider::GetTag("TablesRecord"),
                 foundation::ValueRecordToList(foundation::ValueRecord{std::nullopt, 5, 6}));
  ASSERT_EQ(Request(0x10006, create.Buffer(), &reply), 0);
  ASSERT_EQ(reply.size(), 1u);
  const std::string id = HostText(reply[0], "InstanceId");
  const auto entry = list->FindById(id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Source(), HostSettingsList::kDefaultProfileName);
  EXPECT_FALSE(entry->TablesRecord());  // never taken from a peer

  // The same name and endpoint again: the existing row, and no second entry.
  ASSERT_EQ(Request(0x10006, HostRow({{"Name", "office"}, {"Endpoint", "tcp:2303"}}).Buffer(), &reply), 0);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(HostText(reply[0], "InstanceId"), id);
  EXPECT_EQ(list->Snapshot().size(), 1u);

  // An update needs flag 2; an empty name is ignored while an empty Text0 clears it.
  EXPECT_EQ(Request(0x10006, HostRow({{"InstanceId", id}, {"Text0", ""}}).Buffer()), ResultCode::kInvalidArgument);
  EXPECT_EQ(entry->Text0(), "front");
  ASSERT_EQ(SetFlags(2), 0);
  ASSERT_EQ(Request(0x10006, HostRow({{"InstanceId", id}, {"Text0", ""}, {"Name", ""}}).Buffer(), &reply), 0);
  EXPECT_EQ(entry->Text0(), "");
  EXPECT_EQ(entry->Text1(), "office");
  // A bad endpoint changes nothing, the name in the same row included.
  EXPECT_EQ(Request(0x10006, HostRow({{"InstanceId", id}, {"Name", "renamed"}, {"Endpoint", "nowhere"}}).Buffer()),
            ResultCode::kInvalidArgument);
  EXPECT_EQ(entry->Text1(), "office");

  // A session naming a profile sees only that profile's entries.
  SettingsController::Instance()->AddHostEntry("Branch", "ws", 80, "branch", 1, -1);
  host_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string("Branch"));
  const auto branch = Enumerate(SettingsRowNames::kHostSettingsStore);
  ASSERT_EQ(branch.size(), 1u);
  EXPECT_EQ(HostText(branch[0], "Name"), "branch");
  host_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string(""));

  EXPECT_EQ(Request(0x10003, HostRow({{"InstanceId", id}}).Buffer()), 0);
  EXPECT_EQ(list->FindById(id), nullptr);
}

TEST_F(RowSessionTest, ThePeerUpdatesTheEditableNumericEntry) {
  ASSERT_EQ(Select(SettingsRowNames::kNumericSettingsStore), 0);
  ASSERT_EQ(SetFlags(2), 0);
  PropertyList row;
  row.AddString(0, NumericSettings::kEditableName);
  row.AddInt32(6, 9);
  std::vector<PropertyList> reply;
  EXPECT_EQ(Request(0x10006, row.Buffer(), &reply), 0);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(IntOf(reply[0], 6), 9);
  EXPECT_EQ(SettingsController::Instance()->NumericEntries()->Find(NumericSettings::kEditableName)->Value5(), 9);

  // Without the update flag the peer is refused.
  ASSERT_EQ(SetFlags(0), 0);
  row = PropertyList();
  row.AddString(0, NumericSettings::kEditableName);
  row.AddInt32(6, 10);
  EXPECT_EQ(Request(0x10006, row.Buffer()), ResultCode::kInvalidArgument);

  PropertyList key;
  key.AddString(0, NumericSettings::kEditableName);
  std::vector<PropertyList> byKey;
  EXPECT_EQ(Request(0x10004, key.Buffer(), &byKey), 0);
  ASSERT_EQ(byKey.size(), 1u);
  EXPECT_EQ(IntOf(byKey[0], 6), 9);
}

TEST_F(RowSessionTest, ASessionThatAListenerAcceptedCannotWrite) {
  host_.SetAcceptedByListener(true);
  ASSERT_EQ(Select(SettingsRowNames::kNumericSettingsStore), 0);
  ASSERT_EQ(SetFlags(2), 0);
  PropertyList row;
  row.AddString(0, NumericSettings::kEditableName);
  row.AddInt32(6, 9);
  EXPECT_EQ(Request(0x10006, row.Buffer()), ResultCode::kAccessDenied);
  EXPECT_EQ(Request(0x10005, row.Buffer()), ResultCode::kAccessDenied);
  EXPECT_EQ(SettingsController::Instance()->NumericEntries()->Find(NumericSettings::kEditableName)->Value5(), 5);
  // It still reads.
  EXPECT_EQ(Enumerate(SettingsRowNames::kNumericSettingsStore).size(), 5u);
}

}  // namespace
}  // namespace tarvex::settings

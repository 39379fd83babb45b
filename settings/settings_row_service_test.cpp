// The settings stores driven through the message server's row service, as a peer's requests reach them: the
// stores registered by the controller, a row request handler over that registry and a message session whose
// outgoing messages the test reads.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <string>
#include <vector>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/errors/result_code.h"
#include "foundation/errors/value_record_list.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/row_request_handler.h"
#include "settings/extended_settings.h"
#include "settings/host_settings_provider.h"
#include "settings/profile_store.h"
#include "settings/testing/row_test_helpers.h"
#include "settings/testing/settings_test_environment.h"

namespace tarvex::settings {
namespace {

using foundation::PropertyList;
using test::TagsInOrder;
using foundation::ResultCode;

// The request ids the tests send. Selecting a store and setting flags take effect for the requests
// that follow, so the order of requests within a test matters.
constexpr uint32_t kEnumerate = 0x10000;
constexpr uint32_t kSelectPath = 0x10001;
constexpr uint32_t kSetFlags = 0x10002;
constexpr uint32_t kDelete = 0x10003;
constexpr uint32_t kUpdate = 0x10006;

// A message session that keeps what it sends.
class RecordingSession : public messaging::MessageServer {
 public:
  // Both ways of sending record the message, so Request finds it whichever one the handler uses.
  int32_t Send(const messaging::Message& message) override {
    sent.push_back(message);
    return 0;
  }
  asio::awaitable<int32_t> SendAsync(const messaging::Message& message) override {
    sent.push_back(message);
    co_return 0;
  }
  std::vector<messaging::Message> sent;
};

int32_t HostTag(std::string_view name) {
  return HostSettingsProvider::GetTag(name);
}

// Adds the columns in the order given, which lets a test place a bad column after a good one.
PropertyList Texts(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
  PropertyList row;
  for (const auto& [name, text] : items) row.AddString(HostTag(name), text);
  return row;
}

// The success of the read is dropped, so a failed comparison may mean a column that is absent as
// well as one with another text.
std::string Text(const PropertyList& row, std::string_view name) {
  std::string text;
  row.TryGetString(HostTag(name), text);
  return text;
}

class RowServiceTest : public SettingsEnvironment {
 protected:
  void SetUp() override {
    SettingsEnvironment::SetUp();
    ProfileStore::ResetInstance();
    SettingsController::Instance()->ApplyPreset(2);
    auto registry = std::make_shared<messaging::ProviderRegistry>();
    // The controller registers its stores and the extended store is added separately; both go into
    // the registry that the handler works from.
    SettingsController::RegisterProviders(*registry);
    ExtendedSettings::RegisterProvider(*registry);
    handler_ = std::make_unique<messaging::RowRequestHandler>(registry);
  }
  void TearDown() override {
    ProfileStore::ResetInstance();
    SettingsEnvironment::TearDown();
  }

  // The request's result (from its completion) and the rows sent back for it.
  int32_t Request(uint32_t id, std::vector<uint8_t> payload, std::vector<PropertyList>* rows = nullptr) {
    // Messages of an earlier request are dropped, so the rows and the result below belong to this
    // request alone.
    session_.sent.clear();
    asio::io_context io;
    const messaging::Message request(7, id, std::move(payload));
    // An exception inside the coroutine arrives in the completion function as a pointer;
    // rethrowing it carries it out of io.run and fails the test.
    asio::co_spawn(io, handler_->HandleAsync(request, session_), [](std::exception_ptr error, int32_t) {
      if (error) std::rethrow_exception(error);
    });
    // Runs on this thread until the handler has finished, so the recorded messages are complete
    // when they are read.
    io.run();
    std::optional<int32_t> result;
    if (rows) rows->clear();
    for (const auto& message : session_.sent) {
      if (message.Id() == messaging::message_id::kRowData && rows) rows->emplace_back(message.Payload());
      if (message.Id() == messaging::message_id::kCompletion) result = message.ReadFirstInt32();
    }
    EXPECT_TRUE(result.has_value());
    // Without a completion the answer is 1, which also fails the callers that expect 0.
    return result.value_or(1);
  }
  void Select(std::string_view store) {
    ASSERT_EQ(Request(kSelectPath, foundation::SharedTextEncoding::Encode(store)), 0);
  }
  void Flags(int32_t flags) {
    PropertyList value;
    std::vector<uint8_t> bytes(4);
    // Least significant byte first: flags 2 becomes the bytes 02 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(flags >> (8 * i));
    ASSERT_EQ(Request(kSetFlags, bytes), 0);
  }
  int32_t Update(const PropertyList& row, std::vector<PropertyList>& rows) { return Request(kUpdate, row.Buffer(), &rows); }

  RecordingSession session_;
  std::unique_ptr<messaging::RowRequestHandler> handler_;
};

// Flags decide what an update row may do, and they stay set from one request to the next: 0
// refuses the row, 1 lets it create an entry, and 2 lets it change the one that InstanceId names.
// The Name column is the entry's Text1.
TEST_F(RowServiceTest, HostEntriesCreatedUpdatedAndRefused) {
  const auto list = SettingsController::Instance()->HostEntries();
  std::vector<PropertyList> rows;
  Select(SettingsRowNames::kHostSettingsStore);

  Flags(0);
  EXPECT_EQ(Update(Texts({{"Name", "office"}, {"Endpoint", "tcp:2303"}}), rows), ResultCode::kInvalidArgument);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(list->Snapshot().empty());

  Flags(1);
  PropertyList create = Texts({{"Name", "office"}, {"Endpoint", "tcp:2303"}, {"Text0", "front"}, {"Text2", ""}});
  create.AddList(HostTag("TablesRecord"), foundation::ValueRecordToList(foundation::ValueRecord{std::nullopt, 5, 6}));
  ASSERT_EQ(Update(create, rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  const std::string id = Text(rows[0], "InstanceId");
  const auto entry = list->FindById(id);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Text0(), "front");
  EXPECT_FALSE(entry->TablesRecord());  // a decision from a peer is never taken

  // The same name and endpoint lead to the existing entry: the reply has its id and the list still
  // has one entry.
  ASSERT_EQ(Update(Texts({{"Name", "office"}, {"Endpoint", "tcp:2303"}}), rows), 0);  // a duplicate
  EXPECT_EQ(Text(rows[0], "InstanceId"), id);
  EXPECT_EQ(list->Snapshot().size(), 1u);

  // An update needs the update flag.
  EXPECT_EQ(Update(Texts({{"InstanceId", id}, {"Text0", ""}}), rows), ResultCode::kInvalidArgument);
  EXPECT_EQ(entry->Text0(), "front");
  Flags(2);
  ASSERT_EQ(Update(Texts({{"InstanceId", id}, {"Text0", ""}, {"Name", ""}}), rows), 0);
  EXPECT_EQ(entry->Text0(), "");
  EXPECT_EQ(entry->Text1(), "office");
  // A bad endpoint refuses the whole row: the name before it in the row stays as it was.
  EXPECT_EQ(Update(Texts({{"InstanceId", id}, {"Name", "renamed"}, {"Endpoint", "tcp"}}), rows),
            ResultCode::kInvalidArgument);
  EXPECT_EQ(entry->Text1(), "office");

  // A row that holds just the id is enough to delete the entry.
  ASSERT_EQ(Request(kDelete, Texts({{"InstanceId", id}}).Buffer()), 0);
  EXPECT_TRUE(list->Snapshot().empty());
}

// An enumeration is expected to return one of the two entries each time: "plain" before a profile
// is set and "branch" once the session names Branch. The store is not selected again in between,
// so the profile counts anew for each enumeration.
TEST_F(RowServiceTest, HostRowsFollowTheSessionsProfileAndListenerSessionsMayNotWrite) {
  const auto controller = SettingsController::Instance();
  controller->AddHostEntry("", "tcp", 1, "plain", 1, -1);
  controller->AddHostEntry("Branch", "ws", 2, "branch", 1, -1);
  std::vector<PropertyList> rows;
  Select(SettingsRowNames::kHostSettingsStore);
  ASSERT_EQ(Request(kEnumerate, {}, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0], "Name"), "plain");
  session_.SetProperty(std::string(SettingsRowProvider::kProfileKey), std::string("Branch"));
  ASSERT_EQ(Request(kEnumerate, {}, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0], "Name"), "branch");
  EXPECT_EQ(Text(rows[0], "Endpoint"), "ws:2");

  session_.SetAcceptedByListener(true);
  // Setting flags is still accepted from such a session, and 1 would allow the create, so the
  // refusal below comes from the listener rule.
  Flags(1);
  EXPECT_EQ(Update(Texts({{"Name", "new"}, {"Endpoint", "tcp:3"}}), rows), ResultCode::kAccessDenied);
  EXPECT_EQ(controller->HostEntries()->Snapshot().size(), 2u);
}

TEST_F(RowServiceTest, OptionsStatusAndExtendedRows) {
  std::vector<PropertyList> rows;
  Select(SettingsRowNames::kSessionOptionsStore);
  ASSERT_EQ(Request(kEnumerate, {}, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Count(), 70);

  Select(SettingsRowNames::kStatusRowStore);
  ASSERT_EQ(Request(kEnumerate, {}, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  // These seven columns must be missing from the row, not present with some neutral value, so a
  // reader has to test for them.
  for (int32_t tag = 20; tag <= 26; ++tag) EXPECT_FALSE(rows[0].Contains(tag)) << tag;
  EXPECT_EQ(rows[0].Count(), 24);

  Select(SettingsRowNames::kExtendedSettingsStore);
  ASSERT_EQ(Request(kEnumerate, {}, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  const auto tags = TagsInOrder(rows[0]);
  ASSERT_EQ(tags.size(), 36u);
  // Columns are not written in tag order: tag 13 stands at position 12, ahead of tag 8 at position
  // 13. Code that reads this row must go by tag and not by position.
  EXPECT_EQ(tags[13], 8);
  EXPECT_EQ(tags[12], 13);
}

}  // namespace
}  // namespace tarvex::settings

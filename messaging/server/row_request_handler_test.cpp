/*
 * Drives the handler as a peer would: a request message goes in, and the messages that reach a
 * recording sink are checked. The fixture registers a three-row provider under "Rows", which tests
 * choose with a SelectPath request before they use it. The handler keeps its selection and flags
 * from one Run to the next, so the order of requests within a test matters.
 */
#include "messaging/server/row_request_handler.h"

#include <gtest/gtest.h>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/task_pool.h"
#include "foundation/testing/run_blocking.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_status.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/schema_names.h"

namespace tarvex::messaging {
namespace {

using foundation::PropertyList;

// Keeps the messages it accepts, in order. With failRowsWith set it refuses RowData with that code
// and does not record it, but still takes other messages, so the Completion of a failed
// enumeration can be examined.
class RecordingSink : public IMessageSink {
 public:
  int32_t Send(const Message& message) override {
    sent.push_back(message);
    return 0;
  }
  asio::awaitable<int32_t> SendAsync(const Message& message) override {
    if (message.Id() == message_id::kRowData && failRowsWith != 0) co_return failRowsWith;
    sent.push_back(message);
    co_return 0;
  }
  std::vector<Message> sent;
  int32_t failRowsWith = 0;
};

// Three rows (tag 0 = 10, 20, 30); PutRow answers 5; the last path and flags seen are kept.
class ThreeRows : public IRowProvider {
 public:
  explicit ThreeRows(std::string path) : path(std::move(path)) {}
  int32_t Open(const PropertyList* parameters) override {
    opened = true;
    // The cursor starts before the first row because MoveNext steps before it answers: the first
    // call reaches 0, whose row holds 10, and the fourth reaches 3 and answers 1.
    cursor = -1;
    return 0;
  }
  int32_t MoveNext() override { return ++cursor < 3 ? 0 : 1; }
  int32_t GetRow(std::optional<PropertyList>& row) override {
    row.emplace();
    row->AddInt32(0, (cursor + 1) * 10);
    return 0;
  }
  int32_t Close() override { return 0; }
  int32_t PutRow(int32_t flags, const PropertyList&) override {
    lastFlags = flags;
    // A positive success code, which the handler has to turn into 0 for the peer.
    return 5;
  }
  int32_t ExecuteWithValue(int32_t flagBit, int32_t value, const PropertyList&) override {
    lastFlags = flagBit;
    lastValue = value;
    return 3;
  }
  std::string path;
  bool opened = false;
  int32_t cursor = -1;
  // These are static because the provider of a request is gone by the time a test looks at the
  // outcome. They also outlast a single test, so a test must cause a fresh write before it reads
  // them.
  static inline int32_t lastFlags = 0;
  static inline int32_t lastValue = 0;
  static inline std::string lastPath;
};

class RowRequestHandlerTest : public testing::Test {
 protected:
  RowRequestHandlerTest() {
    // The handler already exists when this runs, but it shares the registry and so finds the
    // provider later. The two columns given here are what the schema test lists.
    registry->Register(
        "Rows",
        [](const std::string& path, IMessageSink&) {
          ThreeRows::lastPath = path;
          return std::make_shared<ThreeRows>(path);
        },
        {{"Value", u'i', 0}, {"Text", u's', 1}});
  }

  // Clears the sink first, so the returned messages belong to this request alone. The handler's
  // coroutine has finished when RunBlocking returns, so tests can check at once.
  std::vector<Message> Run(uint32_t id, int32_t sequence, std::vector<uint8_t> payload = {}) {
    sink.sent.clear();
    foundation::RunBlocking(foundation::TaskPool::Executor(),
                            handler.HandleAsync(Message(sequence, id, std::move(payload)), sink));
    return sink.sent;
  }
  // Sequence 0 asks for no Completion, so the outcome of a selection shows only in the handler's
  // state or in the requests that follow.
  void Select(std::string_view text) { Run(0x10001, 0, foundation::SharedTextEncoding::Encode(text)); }

  std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>();
  // Must stay below registry: members are built in declaration order, and the handler copies that
  // pointer.
  RowRequestHandler handler{registry};
  RecordingSink sink;
};

int32_t ResultOf(const Message& completion) {
  EXPECT_EQ(completion.Id(), message_id::kCompletion);
  // A payload too short to hold a result reads as 0x7FFFFFFF. The handler sends only 0 or negative
  // results, so this value cannot match an expected one.
  return completion.ReadFirstInt32().value_or(0x7FFFFFFF);
}

TEST_F(RowRequestHandlerTest, SelectPathSplitsNameAndPath) {
  Select("Rows\\a\\b");
  EXPECT_EQ(handler.ProviderName(), "Rows");
  EXPECT_EQ(handler.Path(), "a\\b");
  // Selecting without a backslash must clear the earlier "a\b", not keep it.
  Select("Rows");
  EXPECT_EQ(handler.Path(), "");
  Run(0x10001, 0);  // an empty payload leaves the selection
  EXPECT_EQ(handler.ProviderName(), "Rows");
}

TEST_F(RowRequestHandlerTest, EnumerateSendsRowsThenCompletion) {
  Select("Rows\\x");
  auto sent = Run(0x10000, 7);
  // Three rows and the Completion, all under the request's sequence.
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].Id(), message_id::kRowData);
    EXPECT_EQ(sent[i].Sequence(), 7);
    int32_t v = 0;
    ASSERT_TRUE(PropertyList(sent[i].Payload()).TryGetInt32(0, v));
    EXPECT_EQ(v, (i + 1) * 10);
  }
  EXPECT_EQ(ResultOf(sent[3]), 0);
  EXPECT_EQ(sent[3].Sequence(), 7);
  EXPECT_EQ(ThreeRows::lastPath, "x");

  EXPECT_EQ(Run(0x10000, 0).size(), 3u);  // rows, but no Completion without a sequence
}

TEST_F(RowRequestHandlerTest, EnumerationWhoseRowSendFailedCompletesWithTheFailure) {
  Select("Rows");
  sink.failRowsWith = static_cast<int32_t>(0x8A0F020Au);
  auto sent = Run(0x10000, 3);
  // The refused row is not recorded, so the single message is the Completion. The sink's code is
  // negative as int32_t and passes through unchanged.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ResultOf(sent[0]), static_cast<int32_t>(0x8A0F020Au));
}

TEST_F(RowRequestHandlerTest, SchemaProviderListsTheColumnsOfARegisteredSchema) {
  // The fixture registers nothing under this name; the registry supplies the schema provider
  // itself. The path "Rows" names the provider whose columns are listed, and the rows of that
  // provider play no part.
  Select(std::string(schema_names::kProviderName) + "\\Rows");
  auto sent = Run(0x10000, 2);
  // One row for each of the two columns, then the Completion; sent[1] is therefore the "Text"
  // column with index 1.
  ASSERT_EQ(sent.size(), 3u);
  PropertyList second(sent[1].Payload());
  std::string name;
  uint32_t type = 0;
  int32_t index = -1;
  ASSERT_TRUE(second.TryGetString(0, name));
  ASSERT_TRUE(second.TryGetUInt32(1, type));
  ASSERT_TRUE(second.TryGetInt32(2, index));
  EXPECT_EQ(name, "Text");
  EXPECT_EQ(type, static_cast<uint32_t>(u's'));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(ResultOf(sent[2]), 0);

  Select(std::string(schema_names::kProviderName) + "\\Missing");
  sent = Run(0x10000, 2);
  // An Open that fails sends no rows, only its result.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ResultOf(sent[0]), message_status::kNoSchema);
}

TEST_F(RowRequestHandlerTest, ResultsOfTheOtherRequests) {
  PropertyList withValue;
  withValue.AddInt32(0xF001, 44);
  withValue.AddInt32(0xF002, 1);
  PropertyList withoutSecond;
  withoutSecond.AddInt32(0xF001, 44);
  // One request with sequence 9 and what it must give: result is the value in the Completion, rows
  // the number of messages expected before it.
  struct Case {
    const char* name;
    const char* select;
    uint32_t id;
    std::vector<uint8_t> payload;
    int32_t result;
    size_t rows;
  };
  // 0x1000A is one past the last request id. The two "not supported" results come from
  // IRowProvider's own answers, as ThreeRows does not override those members.
  const Case cases[] = {
      {"unknown id", "Rows", 0x1000A, {}, message_status::kUnknownRowRequest, 0},
      {"no provider", "Nobody", 0x10005, {}, message_status::kNoProvider, 0},
      {"PutRow result 5 reads as 0", "Rows", 0x10005, {}, 0, 0},
      {"second PutRow id", "Rows", 0x10008, {}, 0, 0},
      {"GetRowByKey not supported", "Rows", 0x10004, {}, foundation::ResultCode::kNotImplemented, 0},
      {"Execute not supported", "Rows", 0x10003, {}, foundation::ResultCode::kNotImplemented, 0},
      {"ExecuteWithValue", "Rows", 0x10007, withValue.Buffer(), 0, 0},
      {"ExecuteWithValue without 0xF002", "Rows", 0x10007, withoutSecond.Buffer(), message_status::kMissingValueItem, 0},
      {"SetFlags too short", "Rows", 0x10002, {1, 2}, foundation::ResultCode::kInvalidArgument, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Selects anew for each case; otherwise "Nobody" would stay selected and the later cases would
    // end with kNoProvider.
    Select(c.select);
    auto sent = Run(c.id, 9, c.payload);
    ASSERT_EQ(sent.size(), c.rows + 1);
    EXPECT_EQ(ResultOf(sent.back()), c.result);
  }
  // Without a sequence even a failed request sends nothing back.
  EXPECT_TRUE(Run(0x1000A, 0).empty());
}

TEST_F(RowRequestHandlerTest, FlagsReachTheProvider) {
  Select("Rows");
  // The four bytes are little-endian and read as 0x13. PutRow receives the whole value, whereas
  // ExecuteWithValue further down receives only 0x13 & 0x10 = 0x10.
  Run(0x10002, 0, {0x13, 0, 0, 0});
  Run(0x10005, 1);
  EXPECT_EQ(ThreeRows::lastFlags, 0x13);
  PropertyList withValue;
  withValue.AddInt32(0xF001, 44);
  withValue.AddInt32(0xF002, 1);
  Run(0x10007, 1, withValue.Buffer());
  EXPECT_EQ(ThreeRows::lastFlags, 0x10);
  EXPECT_EQ(ThreeRows::lastValue, 44);
}

}  // namespace
}  // namespace tarvex::messaging

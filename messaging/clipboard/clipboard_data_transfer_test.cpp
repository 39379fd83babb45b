// The client half of ClipboardDataObject against a scripted peer: which format rows it takes, and when a
// fetch gives up without asking.
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/task_pool.h"
#include "foundation/testing/run_blocking.h"
#include "messaging/clipboard/clipboard_data_object.h"
#include "messaging/clipboard/clipboard_names.h"
#include "messaging/clipboard/device_clipboard_data_object.h"
#include "platform/clipboard/device_clipboard.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_server.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/row_request_handler.h"
#include "messaging/testing/pipe_server_pair.h"

namespace tarvex::messaging {
namespace {

using namespace std::chrono_literals;
using foundation::PropertyList;

// Serves the given rows, whatever the path; counts how often it was opened.
class FixedRows : public IRowProvider {
 public:
  // The counter belongs to the fixture and is shared by every provider it serves, so it must
  // outlive this object.
  FixedRows(std::vector<PropertyList> rows, int* opened) : rows_(std::move(rows)), opened_(opened) {}
  int32_t Open(const PropertyList*) override {
    ++*opened_;
    return 0;
  }
  // The cursor starts at the largest size_t, so the first increment wraps to 0, the first row.
  // GetRow may be called only after this has returned 0. Open does not rewind, which makes an
  // instance good for one pass.
  int32_t MoveNext() override { return ++cursor_ < rows_.size() ? 0 : 1; }
  int32_t GetRow(std::optional<PropertyList>& row) override {
    row = rows_[cursor_];
    return 0;
  }
  int32_t Close() override { return 0; }

 private:
  std::vector<PropertyList> rows_;
  int* opened_;
  size_t cursor_ = static_cast<size_t>(-1);
};

// Registers "Named" under 0xC100 and refuses "Unregistrable" (id 0); streams are refused.
class ReceivingObject : public ClipboardDataObject {
 public:
  const foundation::LogSource& Log() const override { return log_; }
  // Records the name before refusing, so a test can see that the file name was decoded and passed
  // on.
  std::unique_ptr<foundation::ByteStream> OpenWriteStream(const std::string& name) override {
    refusedStreams.push_back(name);
    return nullptr;
  }
  void EndObjects() override {}
  // Every name other than the two tested here gets 0xC100, so two such names would share an id.
  int32_t RegisterFormatName(const std::string& name) override {
    if (name == "Unregistrable") return 0;
    if (name == clipboard_names::kStreamFormat) return 0xC101;
    return 0xC100;
  }
  std::vector<std::string> refusedStreams;

 private:
  foundation::LogComponent component_{"ClipboardTest"};
  foundation::LogSource log_{component_, "receiving"};
};

// The column numbers follow the indices in FormatSchema. Aspect and tymed are both 1, so a query
// with aspect 1 and tymed 5 matches, because 1 & 5 is 1.
PropertyList FormatRow(int32_t id, std::string name, int32_t size, int32_t index) {
  PropertyList row;
  row.AddInt32(0, id);
  row.AddString(1, name);
  row.AddInt32(2, 1);
  row.AddInt32(3, 1);
  row.AddInt32(4, size);
  row.AddInt32(5, index);
  return row;
}

class ClipboardDataTransferTest : public testing::Test {
 protected:
  // End b plays the peer that answers row requests, and the tests pass end a to the object as its
  // source. The registry is shared with the handler, so Serve can add providers after the start.
  void SetUp() override {
    pair_.b->RegisterHandler(service_group::kRows, std::make_shared<RowRequestHandler>(registry_));
    pair_.Start();
  }
  // Stops the pair while the registry and the counter still exist, since served rows write to the
  // counter.
  void TearDown() override { pair_.Stop(); }
  // The lambda holds its own copy of the rows and builds a new FixedRows for each request, so each
  // enumeration starts at the first row.
  void Serve(std::string_view provider, std::vector<PropertyList> rows) {
    registry_->Register(
        std::string(provider),
        [rows, this](const std::string&, IMessageSink&) { return std::make_shared<FixedRows>(rows, &opened_); },
        ClipboardDataObject::DataSchema());
  }
  template <class T>
  T RunTask(asio::awaitable<T> work) {
    return foundation::RunBlocking(foundation::TaskPool::Executor(), std::move(work));
  }

  std::shared_ptr<ProviderRegistry> registry_ = std::make_shared<ProviderRegistry>();
  test::PipeServerPair pair_;
  ReceivingObject object_;
  int opened_ = 0;
};

// Of nine rows three remain. The others fail on an id of 0, below 0 or above 0xFFFF, on a name
// with an id below 0xC000, or on a name one byte over the limit.
TEST_F(ClipboardDataTransferTest, OnlyRowsNamingAFormatIdAreTakenAndNamedOnesUnderThePeersIdUntilFetched) {
  Serve(clipboard_names::kFormatProvider,
        {FormatRow(13, "", 10, -1), FormatRow(0xC009, "Named", 5, 2), FormatRow(0xC00A, "Unregistrable", 5, -1),
         FormatRow(0, "", 1, -1), FormatRow(0x10000, "", 1, -1), FormatRow(0x7FFFFFFF, "", 1, -1),
         FormatRow(-1, "", 1, -1), FormatRow(0x0020, "NamedBelowTheRange", 1, -1),
         FormatRow(0xC00B, std::string(ClipboardFormat::kMaxNameLength + 1, 'L'), 1, -1)});
  EXPECT_EQ(RunTask(object_.LoadFormatsAsync(pair_.a)), 0);
  const auto formats = object_.Formats();
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0]->Id, 13);
  EXPECT_FALSE(formats[0]->IsLocal);
  EXPECT_EQ(formats[0]->Size, 10);
  EXPECT_EQ(formats[1]->Id, 0xC009);
  EXPECT_EQ(formats[1]->Name, "Named");
  EXPECT_EQ(formats[1]->Index, 2);
  EXPECT_EQ(formats[1]->RegisteredId, 0) << "registered only when fetched";
  EXPECT_EQ(formats[2]->Name, "Unregistrable");
  EXPECT_EQ(object_.Source(), pair_.a);

  // A fetch registers the name; one that cannot be registered asks nothing.
  PropertyList chunk;
  // Five bytes, exactly the size announced for "Named"; any other count would make the fetch
  // incomplete.
  chunk.Append(0, std::vector<uint8_t>(5, 1));
  Serve(clipboard_names::kDataProvider, {chunk});
  EXPECT_EQ(RunTask(object_.FetchDataAsync(*formats[1])), 0);
  EXPECT_EQ(formats[1]->RegisteredId, 0xC100);
  // The counter already includes the format list and the first fetch, so the check compares
  // against this value and not against 0.
  const int openedBefore = opened_;
  EXPECT_EQ(RunTask(object_.FetchDataAsync(*formats[2])), 1);
  EXPECT_EQ(formats[2]->RegisteredId, 0);
  EXPECT_EQ(opened_, openedBefore);
}

// Uses a real DeviceClipboard to show that listing many names leaves its table empty and that a
// fetch adds just the one name it needs.
TEST_F(ClipboardDataTransferTest, APeersNamesReachTheDeviceTableOnlyWhenFetchedAndNeverLong) {
  auto clipboard = std::make_shared<platform::DeviceClipboard>();
  DeviceClipboardDataObject object(clipboard, std::nullopt);
  // This row is the first to arrive and takes a place in the bounded sink, then is skipped for its
  // name of 61440 bytes. That is why one format fewer than kMaxPeerFormats is listed, and why
  // formats[0] is "name0".
  std::vector<PropertyList> rows{FormatRow(0xC000, std::string(60 * 1024, 'L'), 4, -1)};
  // The last id is 0xC7D0, so all ids fit in 16 bits and only the row bound can cut the list.
  for (int32_t i = 0; i < 2000; ++i) rows.push_back(FormatRow(0xC001 + i, "name" + std::to_string(i), 4, -1));
  Serve(clipboard_names::kFormatProvider, rows);
  ASSERT_EQ(RunTask(object.LoadFormatsAsync(pair_.a)), 0);
  const auto formats = object.Formats();
  ASSERT_EQ(formats.size(), static_cast<size_t>(ClipboardDataObject::kMaxPeerFormats - 1));

  const auto registeredNames = [&] {
    std::vector<std::string> names;
    // The counter is wider than 16 bits; a uint16_t would wrap after 0xFFFF and the loop would not
    // end.
    for (uint32_t id = platform::DeviceClipboard::kFirstRegisteredId; id <= 0xFFFF; ++id) {
      if (auto name = clipboard->FormatName(id)) names.push_back(*name);
    }
    return names;
  };
  EXPECT_TRUE(registeredNames().empty()) << "a listed name is not registered before its data is fetched";
  // The device's own formats still register.
  EXPECT_NE(clipboard->RegisterFormat(clipboard_names::kStreamFormat), 0u);
  EXPECT_NE(clipboard->RegisterFormat("FileGroupDescriptorW"), 0u);

  PropertyList chunk;
  chunk.Append(0, std::vector<uint8_t>(4, 1));
  Serve(clipboard_names::kDataProvider, {chunk});
  ASSERT_EQ(RunTask(object.FetchDataAsync(*formats[0])), 0);
  EXPECT_EQ(formats[0]->RegisteredId, clipboard->RegisterFormat("name0"));
  for (const auto& name : registeredNames()) EXPECT_LE(name.size(), ClipboardFormat::kMaxNameLength);
  // The three are the two formats registered above and "name0". Registering "name0" again in the
  // check before gave the same id and added no entry.
  EXPECT_EQ(registeredNames().size(), 3u);
}

// The first call fails on the peer and its negative result comes back unchanged. The second has no
// server to ask, which counts as success with an empty list.
TEST_F(ClipboardDataTransferTest, AFailedFormatQueryIsTheResultAndAddsNothing) {
  // No provider of that name on the peer.
  EXPECT_LT(RunTask(object_.LoadFormatsAsync(pair_.a)), 0);
  EXPECT_TRUE(object_.Formats().empty());
  EXPECT_EQ(RunTask(object_.LoadFormatsAsync(nullptr)), 0);
}

// Three ways to stop early: a listed format of size 0, a format that is not in the list, and a
// stream that is refused. The provider is there and would answer, so an unchanged counter shows
// that no request was made.
TEST_F(ClipboardDataTransferTest, AFetchThatHasNothingToAskForAsksNothing) {
  Serve(clipboard_names::kFormatProvider,
        {FormatRow(13, "", 0, -1), FormatRow(0xC009, std::string(clipboard_names::kStreamFormat), 7, 0)});
  PropertyList chunk;
  chunk.Append(0, std::vector<uint8_t>(7, 1));
  Serve(clipboard_names::kDataProvider, {chunk});
  ASSERT_EQ(RunTask(object_.LoadFormatsAsync(pair_.a)), 0);
  const int openedBefore = opened_;

  ClipboardFormat empty(13, std::nullopt, -1, true, 5, 1);
  EXPECT_EQ(RunTask(object_.FetchDataAsync(empty)), 1);
  ClipboardFormat missing(2, std::nullopt, -1, true, 5, 1);
  EXPECT_EQ(RunTask(object_.FetchDataAsync(missing)), 1);
  // The query has no name, yet it finds the stream entry, because matching ignores names and the
  // fetch reads the name from the entry.
  ClipboardFormat stream(0xC009, std::nullopt, 0, true, 5, 1);
  // Puts the file name in the entry first, as a fetch of the streamed format takes it from there.
  object_.SetData(stream, foundation::SharedTextEncoding::Encode("a.txt"));
  EXPECT_EQ(RunTask(object_.FetchDataAsync(stream)), 1);
  EXPECT_EQ(object_.refusedStreams, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(opened_, openedBefore);
}

}  // namespace
}  // namespace tarvex::messaging

namespace tarvex::messaging {
namespace {

// All rows are unnamed with distinct, valid ids, so each would be accepted on its own and only the
// bound can drop the last five.
TEST_F(ClipboardDataTransferTest, APeersFormatListIsTakenUpToItsBound) {
  std::vector<PropertyList> rows;
  for (int32_t i = 0; i < ClipboardDataObject::kMaxPeerFormats + 5; ++i) rows.push_back(FormatRow(1 + i, "", 1, -1));
  Serve(clipboard_names::kFormatProvider, rows);
  EXPECT_EQ(RunTask(object_.LoadFormatsAsync(pair_.a)), 0);
  EXPECT_EQ(object_.Formats().size(), static_cast<size_t>(ClipboardDataObject::kMaxPeerFormats));
}

}  // namespace
}  // namespace tarvex::messaging

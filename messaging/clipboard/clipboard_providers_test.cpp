/*
 * Checks the three clipboard row providers against a scripted data object and, for name lookup,
 * against a real device clipboard. Each test puts a data object into a fake session, opens a
 * provider on that session and steps it with MoveNext and GetRow, as a row request would. The
 * scripted object records what it was asked for, so a test can compare both the rows that came out
 * and the calls that went in. The cases cover chunk sizes, path parsing, missing data, failures,
 * closing and registration.
 */
#include "messaging/clipboard/clipboard_providers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/errors/result_code.h"
#include "messaging/clipboard/clipboard_data_holder.h"
#include "messaging/clipboard/clipboard_names.h"
#include "messaging/clipboard/device_clipboard_data_object.h"
#include "platform/clipboard/device_clipboard.h"

namespace tarvex::messaging {
namespace {

using foundation::PropertyList;
using foundation::ResultCode;

// A data object whose registered names map to fixed ids and whose stream is a counted byte run.
class ScriptedDataObject : public ClipboardDataObject {
 public:
  const foundation::LogSource& Log() const override { return log_; }
  std::unique_ptr<foundation::ByteStream> OpenWriteStream(const std::string&) override { return nullptr; }
  void EndObjects() override { ++objectsEnded; }
  int32_t BeginObjects() override {
    objectCursor = 0;
    return 0;
  }
  int32_t NextObject(std::vector<uint8_t>& row) override {
    // Answers 1 once the list is used up, the end mark the object provider passes on to its
    // caller.
    if (objectCursor >= objects.size()) return 1;
    row = objects[objectCursor++].Buffer();
    return 0;
  }
  int32_t RegisterFormatName(const std::string& name) override {
    registered.push_back(name);
    // The stream format gets 0xC00A (49162) and any other name 0xC100 (49408). Paths in these
    // tests that name Rich Text Format carry 49161, so a provider that trusted the path's id would
    // miss the data stored under 49408.
    return name == clipboard_names::kStreamFormat ? 0xC00A : 0xC100;
  }
  int32_t BeginStream(ClipboardFormat& format) override {
    // The index is recorded before the scripted failure, while the size is handed over only on
    // success.
    streamedIndex = format.Index;
    if (streamResult != 0) return streamResult;
    format.Size = streamSize;
    return 0;
  }
  std::vector<uint8_t> ReadStream(int32_t count) override {
    reads.push_back(count);
    // Every byte holds the number of the read that produced it: the first chunk is all 1, the
    // second all 2. A mixed-up or repeated chunk therefore shows in the data. With shortReads set,
    // one byte is missing from each chunk.
    return std::vector<uint8_t>(static_cast<size_t>(shortReads ? count - 1 : count), static_cast<uint8_t>(reads.size()));
  }
  void EndStream() override { ++streamsEnded; }

  std::vector<std::string> registered;
  std::vector<int32_t> reads;
  std::vector<PropertyList> objects;
  size_t objectCursor = 0;
  int32_t streamSize = 0;
  int32_t streamResult = 0;
  // A start value that differs from the provider's default index of -1, so an untouched field
  // cannot pass for a recorded one.
  int32_t streamedIndex = -100;
  int objectsEnded = 0;
  int streamsEnded = 0;
  bool shortReads = false;

 private:
  foundation::LogComponent component_{"ClipboardTest"};
  // Members are initialised in the order of their declaration, so component_ has to stay above
  // log_, which is built from it.
  foundation::LogSource log_{component_, "scripted"};
};

// The session a provider serves: it offers a data object, or none.
class FakeChannel : public IMessageSink, public ClipboardDataHolder {
 public:
  int32_t Send(const Message&) override { return 0; }
  asio::awaitable<int32_t> SendAsync(const Message&) override { co_return 0; }
  std::shared_ptr<ClipboardDataObject> OfferedDataObject() const override { return offered; }
  std::shared_ptr<ClipboardDataObject> offered;
};

class ClipboardProvidersTest : public testing::Test {
 protected:
  // googletest makes a new fixture for each test, so every test starts with its own empty object
  // already on offer.
  void SetUp() override { channel_.offered = object_; }

  void AddHeld(uint16_t id, size_t size) {
    // A format has to be both listed and given data before it can be read. Both calls use index
    // -1, the one a provider takes from a path without an index.
    object_->AddFormat(id, "", 1, 1, static_cast<int32_t>(size), -1, true);
    object_->SetData(ClipboardFormat(id, std::nullopt, -1, true, 5, 1), std::vector<uint8_t>(size, 0xAB));
  }

  // Steps the provider as the row service does; the data length of each row.
  static std::vector<size_t> Walk(IRowProvider& provider, int32_t& end) {
    std::vector<size_t> lengths;
    // The result that stops the loop is left in end, so the caller can tell a normal end (1) from
    // a failure. The provider is closed afterwards and has to be opened again before another walk.
    while ((end = provider.MoveNext()) == 0) {
      std::optional<PropertyList> row;
      EXPECT_EQ(provider.GetRow(row), 0);
      std::vector<uint8_t> data;
      EXPECT_TRUE(row && row->TryGetBytes(0, data));
      lengths.push_back(data.size());
    }
    provider.Close();
    return lengths;
  }

  std::shared_ptr<ScriptedDataObject> object_ = std::make_shared<ScriptedDataObject>();
  FakeChannel channel_;
};

TEST_F(ClipboardProvidersTest, HeldDataComesInChunksOfAtMost8192Bytes) {
  struct Case {
    size_t size;
    // 8192 must give one row with no empty row after it, and 8193 must put its last byte into a
    // row of its own.
    std::vector<size_t> rows;
  } cases[] = {{20000, {8192, 8192, 3616}}, {8192, {8192}}, {1, {1}}, {8193, {8192, 1}}};
  for (const auto& c : cases) {
    // A new object for each case keeps format 13 from being listed again with the data of an
    // earlier size.
    object_ = std::make_shared<ScriptedDataObject>();
    channel_.offered = object_;
    AddHeld(13, c.size);
    ClipboardDataProvider provider("13", channel_);
    ASSERT_EQ(provider.Open(nullptr), 0) << c.size;
    int32_t end = 0;
    EXPECT_EQ(Walk(provider, end), c.rows) << c.size;
    EXPECT_EQ(end, 1);
  }
}

TEST_F(ClipboardProvidersTest, HeldDataOpensWithOneForEmptyDataAndFailsForAMissingFormat) {
  // Format 13 exists but holds nothing, which answers 1. Format 1 below was never added and fails,
  // so the peer can tell the two apart.
  AddHeld(13, 0);
  EXPECT_EQ(ClipboardDataProvider("13", channel_).Open(nullptr), 1);
  EXPECT_EQ(ClipboardDataProvider("1", channel_).Open(nullptr), ResultCode::kFailure);
  object_->AddFormat(2, "", 1, 1, 5, -1, true);  // listed, but no data stored
  EXPECT_EQ(ClipboardDataProvider("2", channel_).Open(nullptr), ResultCode::kFailure);
}

TEST_F(ClipboardProvidersTest, StreamedDataIsReadOneChunkAtATime) {
  // 10000 bytes need two reads, 8192 and then 1808.
  object_->streamSize = 10000;
  // The last part is the index, which has to reach BeginStream as 1.
  const std::string path = "49162\\" + std::string(clipboard_names::kStreamFormat) + "\\1";
  ClipboardDataProvider provider(path, channel_);
  ASSERT_EQ(provider.Open(nullptr), 0);
  EXPECT_EQ(object_->streamedIndex, 1);
  std::vector<std::vector<uint8_t>> chunks;
  while (provider.MoveNext() == 0) {
    std::optional<PropertyList> row;
    ASSERT_EQ(provider.GetRow(row), 0);
    std::vector<uint8_t> data;
    ASSERT_TRUE(row->TryGetBytes(0, data));
    chunks.push_back(data);
  }
  provider.Close();
  EXPECT_EQ(object_->reads, (std::vector<int32_t>{8192, 1808}));
  ASSERT_EQ(chunks.size(), 2u);
  // Each row starts at the beginning of the chunk just read.
  EXPECT_EQ(chunks[0], std::vector<uint8_t>(8192, 1));
  // The second row has to hold the second read from its first byte on. An offset of 8192 carried
  // over from the first row would point beyond this 1808-byte chunk.
  EXPECT_EQ(chunks[1], std::vector<uint8_t>(1808, 2));
  EXPECT_EQ(object_->streamsEnded, 1);
}

TEST_F(ClipboardProvidersTest, AStreamFailureOrAShortReadFailsTheRequest) {
  const std::string path = "49162\\" + std::string(clipboard_names::kStreamFormat);
  object_->streamResult = -7;
  // The data object's own code comes through unchanged rather than being replaced by kFailure.
  EXPECT_EQ(ClipboardDataProvider(path, channel_).Open(nullptr), -7);

  object_->streamResult = 0;
  object_->streamSize = 100;
  object_->shortReads = true;
  ClipboardDataProvider provider(path, channel_);
  ASSERT_EQ(provider.Open(nullptr), 0);
  // The object gives 99 of the 100 bytes asked for. Open has already succeeded by then, so the
  // failure surfaces in MoveNext.
  EXPECT_THROW(provider.MoveNext(), std::invalid_argument);
}

TEST_F(ClipboardProvidersTest, PathsNameTheIdTheNameAndTheIndex) {
  struct Case {
    std::string path;
    int32_t id;
    std::optional<std::string> name;
    int32_t index;
  } cases[] = {
      {"49161\\Rich Text Format\\3", 49161, "Rich Text Format", 3},
      {"13", 13, std::nullopt, -1},
      {"13\\\\2", 13, std::nullopt, 2},
      {"13\\name\\x", 13, std::nullopt, 0},  // a standard format takes no name; a bad index reads 0
      {"0xC000\\name", 0, std::nullopt, -1},
      {"49152\\name", 49152, "name", -1},
      {"", 0, std::nullopt, -1},
      {"12abc", 0, std::nullopt, -1},
  };
  // The numeric parts must be whole decimal numbers: 0xC000 stops at the x and reads as 0, which
  // also loses its name because 0 is below the registered range. 49152 is the lowest id here that
  // keeps its name.
  for (const auto& c : cases) {
    ClipboardDataProvider provider(c.path, channel_);
    EXPECT_EQ(provider.FormatId(), c.id) << c.path;
    EXPECT_EQ(provider.Name(), c.name) << c.path;
    EXPECT_EQ(provider.Index(), c.index) << c.path;
  }
}

TEST_F(ClipboardProvidersTest, ANamedFormatIsFoundUnderTheLocalIdOfItsName) {
  // The data lies under the local id 0xC100, while the path below carries the peer's 49161. Only a
  // lookup by name leads from one to the other.
  object_->AddFormat(0xC100, "Rich Text Format", 1, 1, 3, 3, true);
  object_->SetData(ClipboardFormat(0xC100, std::nullopt, 3, true, 5, 1), {1, 2, 3});
  ClipboardDataProvider provider("49161\\Rich Text Format\\3", channel_);
  ASSERT_EQ(provider.Open(nullptr), 0);
  EXPECT_EQ(object_->registered, std::vector<std::string>{"Rich Text Format"});
  int32_t end = 0;
  EXPECT_EQ(Walk(provider, end), std::vector<size_t>{3});
}

TEST_F(ClipboardProvidersTest, ANameThePeerAsksForIsLookedUpAndNeverRegistered) {
  auto clipboard = std::make_shared<platform::DeviceClipboard>();
  const uint32_t html = clipboard->RegisterFormat("HTML Format");
  clipboard->SetItems({{html, {1, 2, 3}}});
  channel_.offered = DeviceClipboardDataObject::Capture(clipboard, std::nullopt);
  // Each round asks for a different name, so any registration would leave its own entry behind.
  for (int i = 0; i < 50; ++i) {
    ClipboardDataProvider provider("49152\\unknown " + std::to_string(i), channel_);
    EXPECT_EQ(provider.Open(nullptr), ResultCode::kFailure);
  }
  // The scan runs 60 ids from html on, more than the 50 names asked for, so names added one after
  // another behind html would be found.
  for (uint32_t id = platform::DeviceClipboard::kFirstRegisteredId; id < html + 60; ++id) {
    // rfind with position 0 matches only at the start of the string, so npos means the name does
    // not begin with unknown.
    EXPECT_EQ(clipboard->FormatName(id).value_or("").rfind("unknown", 0), std::string::npos)
        << "a peer's name reached the format table";
  }
  // The id 49999 plays no part in finding the format, and the name matches although its case
  // differs from the registered one.
  ClipboardDataProvider known("49999\\html format", channel_);
  ASSERT_EQ(known.Open(nullptr), 0);
  int32_t end = 0;
  EXPECT_EQ(Walk(known, end), std::vector<size_t>{3});
}

TEST_F(ClipboardProvidersTest, FormatRowsCarryTheSixColumnsUnderTheirIndexes) {
  object_->AddFormat(0xC100, "Rich Text Format", 1, 4, 77, 2, true);
  object_->AddFormat(13, std::nullopt, 1, 1, 6, -1, true);
  ClipboardFormatProvider provider("*", channel_);
  ASSERT_EQ(provider.Open(nullptr), 0);
  std::vector<PropertyList> rows;
  while (provider.MoveNext() == 0) {
    std::optional<PropertyList> row;
    ASSERT_EQ(provider.GetRow(row), 0);
    rows.push_back(*row);
  }
  provider.Close();
  ASSERT_EQ(rows.size(), 2u);
  PropertyList expected;
  expected.AddInt32(0, 0xC100);
  expected.AddString(1, "Rich Text Format");
  expected.AddInt32(2, 1);
  expected.AddInt32(3, 4);
  expected.AddInt32(4, 77);
  expected.AddInt32(5, 2);
  // Comparing the whole buffers covers the column numbers, the types and the order of the items as
  // well as their values.
  EXPECT_EQ(rows[0].Buffer(), expected.Buffer());
  // The start value shows that TryGetString really wrote the empty name, so the item is present in
  // the row and not left out.
  std::string name = "x";
  EXPECT_TRUE(rows[1].TryGetString(1, name));
  EXPECT_EQ(name, "");
}

TEST_F(ClipboardProvidersTest, WithoutADataObjectFormatsAreEmptyAndDataAndObjectsFail) {
  channel_.offered = nullptr;
  ClipboardFormatProvider formats("*", channel_);
  EXPECT_EQ(formats.Open(nullptr), 1);
  EXPECT_EQ(formats.MoveNext(), 1);
  // The row starts out filled, so the check below proves that GetRow clears it even when it has
  // nothing to give.
  std::optional<PropertyList> row = PropertyList();
  EXPECT_EQ(formats.GetRow(row), 1);
  EXPECT_FALSE(row.has_value());
  EXPECT_EQ(ClipboardDataProvider("13", channel_).Open(nullptr), ResultCode::kFailure);
  ClipboardObjectProvider objects("", channel_);
  EXPECT_EQ(objects.Open(nullptr), ResultCode::kFailure);
  EXPECT_EQ(objects.MoveNext(), ResultCode::kFailure);
  // Closing has to work after a failed Open too, when there is no data object on which to end the
  // objects.
  EXPECT_EQ(objects.Close(), 0);
}

TEST_F(ClipboardProvidersTest, ObjectRowsAreThePlatformsRowsAsTheyStand) {
  PropertyList first;
  first.AddString(0, "one");
  first.AddInt32(1, 1);
  // The second object is an empty list. It must still count as a row, so two steps succeed before
  // the third answers 1.
  object_->objects = {first, PropertyList()};
  ClipboardObjectProvider provider("", channel_);
  ASSERT_EQ(provider.Open(nullptr), 0);
  std::optional<PropertyList> row;
  EXPECT_EQ(provider.GetRow(row), ResultCode::kFailure);  // no MoveNext yet
  ASSERT_EQ(provider.MoveNext(), 0);
  ASSERT_EQ(provider.GetRow(row), 0);
  EXPECT_EQ(row->Buffer(), first.Buffer());
  ASSERT_EQ(provider.MoveNext(), 0);
  EXPECT_EQ(provider.MoveNext(), 1);
  provider.Close();
  EXPECT_EQ(object_->objectsEnded, 1);
}

TEST_F(ClipboardProvidersTest, UnsupportedMembersAnswerNotImplementedAndGiveNoRow) {
  ClipboardFormatProvider formats("*", channel_);
  ClipboardDataProvider data("13", channel_);
  ClipboardObjectProvider objects("", channel_);
  for (IRowProvider* provider : std::initializer_list<IRowProvider*>{&formats, &data, &objects}) {
    const PropertyList arguments;
    std::optional<PropertyList> row = PropertyList();
    EXPECT_EQ(provider->PutRow(0, arguments), ResultCode::kNotImplemented);
    EXPECT_EQ(provider->PutRowAndGet(0, arguments, row), ResultCode::kNotImplemented);
    EXPECT_FALSE(row.has_value());
    // The call above emptied the row, so it is filled again to make the next check meaningful.
    row = PropertyList();
    EXPECT_EQ(provider->GetRowByKey(arguments, row), ResultCode::kNotImplemented);
    EXPECT_FALSE(row.has_value());
    EXPECT_EQ(provider->Execute(0, arguments), ResultCode::kNotImplemented);
    EXPECT_EQ(provider->ExecuteWithValue(0, 0, arguments), ResultCode::kNotImplemented);
  }
}

TEST_F(ClipboardProvidersTest, RegistrationMakesEachProviderUnderItsNameWithItsSchema) {
  ProviderRegistry registry;
  ClipboardFormatProvider::Register(registry);
  ClipboardDataProvider::Register(registry);
  ClipboardObjectProvider::Register(registry);
  std::vector<PropertyDescriptor> schema;
  ASSERT_TRUE(registry.TryGetSchema(clipboard_names::kFormatProvider, schema));
  EXPECT_EQ(schema.size(), 6u);
  EXPECT_EQ(schema[0].Name, clipboard_names::kFormatProvider);
  ASSERT_TRUE(registry.TryGetSchema(clipboard_names::kDataProvider, schema));
  ASSERT_EQ(schema.size(), 1u);
  EXPECT_EQ(schema[0].Name, clipboard_names::kDataProvider);
  EXPECT_EQ(schema[0].TypeCode, u'p');
  const auto provider = registry.CreateProvider(std::string(clipboard_names::kDataProvider), "13", channel_);
  // The registry returns the base interface, so the cast is what shows that the data factory was
  // the one called.
  EXPECT_NE(dynamic_cast<ClipboardDataProvider*>(provider.get()), nullptr);
}

}  // namespace
}  // namespace tarvex::messaging

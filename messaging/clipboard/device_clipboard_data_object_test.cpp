/*
 * Exercises DeviceClipboardDataObject against a DeviceClipboard that the test itself fills. Three
 * tests set items, take a Capture and read it back through the format list, GetData, the stream
 * calls or the object rows; the last one builds the object directly and writes a file through it.
 * The fixture gives a test its own clipboard and its own temporary folder, so no state passes
 * between tests.
 */
#include "messaging/clipboard/device_clipboard_data_object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/common/property_list.h"
#include "foundation/errors/result_code.h"
#include "messaging/clipboard/clipboard_names.h"

namespace tarvex::messaging {
namespace {

namespace fs = std::filesystem;
using platform::DeviceClipboard;

// Builds a lookup key from a format id and an index, without a name. With the default index of -1,
// a query for the stream format reaches the item at index 0.
ClipboardFormat Query(uint16_t id, int32_t index = -1) { return ClipboardFormat(id, std::nullopt, index, true, 5, 1); }

class DeviceClipboardDataObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the string must be writable, and it holds the
    // real folder name only after the call.
    std::string pattern = (fs::temp_directory_path() / "tarvex-device-clipboard-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    data_ = pattern;
    html_ = clipboard_->RegisterFormat(clipboard_names::kHtmlFormat);
    stream_ = clipboard_->RegisterFormat(clipboard_names::kStreamFormat);
  }
  void TearDown() override { fs::remove_all(data_); }

  std::shared_ptr<DeviceClipboard> clipboard_ = std::make_shared<DeviceClipboard>();
  fs::path data_;
  uint32_t html_ = 0;
  uint32_t stream_ = 0;
};

TEST_F(DeviceClipboardDataObjectTest, CaptureHoldsTheItemsAsFormatsAndStreamsFileContentsByIndex) {
  // The first item is "hi" as UTF-16LE with its zero unit, 6 bytes. The 10000-byte item is larger
  // than one 8192-byte read, so it has to be read in two pieces.
  clipboard_->SetItems({{13, {'h', 0, 'i', 0, 0, 0}},
                        {html_, {'<', 'b', '>'}},
                        {stream_, std::vector<uint8_t>(10000, 7)},
                        {stream_, {1, 2, 3}}});
  const auto object = DeviceClipboardDataObject::Capture(clipboard_, data_);

  const auto formats = object->Formats();
  ASSERT_EQ(formats.size(), 4u);
  EXPECT_EQ(formats[0]->Id, 13);
  // The name is present but empty: an optional without a value would not compare equal to "".
  EXPECT_EQ(formats[0]->Name, "");
  EXPECT_EQ(formats[0]->Size, 6);
  EXPECT_EQ(*object->GetData(Query(13)), (std::vector<uint8_t>{'h', 0, 'i', 0, 0, 0}));
  EXPECT_EQ(formats[1]->Name, clipboard_names::kHtmlFormat);
  // Index counts among the stream items alone, so the third and fourth items get 0 and 1. Their
  // bytes are not held in Data and are reached through BeginStream.
  EXPECT_EQ(formats[2]->Index, 0);
  EXPECT_EQ(formats[3]->Index, 1);
  EXPECT_EQ(formats[2]->Data, nullptr);

  ClipboardFormat second = Query(static_cast<uint16_t>(stream_), 1);
  // BeginStream writes the item's real size into the query passed to it.
  ASSERT_EQ(object->BeginStream(second), 0);
  EXPECT_EQ(second.Size, 3);
  EXPECT_EQ(object->ReadStream(2), (std::vector<uint8_t>{1, 2}));
  // A read continues where the last one stopped and returns what is left when asked for more.
  EXPECT_EQ(object->ReadStream(8192), (std::vector<uint8_t>{3}));
  object->EndStream();

  ClipboardFormat first = Query(static_cast<uint16_t>(stream_), -1);
  ASSERT_EQ(object->BeginStream(first), 0);
  EXPECT_EQ(first.Size, 10000);
  EXPECT_EQ(object->ReadStream(8192).size(), 8192u);
  // 10000 - 8192 leaves 1808 bytes for the second read.
  EXPECT_EQ(object->ReadStream(8192).size(), 1808u);

  // Two stream items have the indices 0 and 1, so 2 is the first index past them.
  ClipboardFormat missing = Query(static_cast<uint16_t>(stream_), 2);
  EXPECT_EQ(object->BeginStream(missing), foundation::ResultCode::kFailure);
}

TEST_F(DeviceClipboardDataObjectTest, ACaptureIsASnapshotThatLaterChangesDoNotTouch) {
  clipboard_->SetItems({{1, {'a'}}});
  const auto object = DeviceClipboardDataObject::Capture(clipboard_, std::nullopt);
  clipboard_->SetItems({{1, {'b'}}});
  EXPECT_EQ(*object->GetData(Query(1)), std::vector<uint8_t>{'a'});
}

TEST_F(DeviceClipboardDataObjectTest, ObjectRowsListTheCapturedItems) {
  clipboard_->SetItems({{13, {1, 2}}, {html_, {}}});
  const auto object = DeviceClipboardDataObject::Capture(clipboard_, std::nullopt);
  ASSERT_EQ(object->BeginObjects(), 0);
  std::vector<uint8_t> row;
  std::vector<std::pair<std::string, int32_t>> seen;
  // A result other than 0 ends the rows. Properties 0, 1 and 2 of a row are the name, the id and
  // the size.
  while (object->NextObject(row) == 0) {
    const foundation::PropertyList list(row);
    std::string name;
    int32_t id = 0, size = 0;
    ASSERT_TRUE(list.TryGetString(0, name) && list.TryGetInt32(1, id) && list.TryGetInt32(2, size));
    seen.emplace_back(name, id);
  }
  object->EndObjects();
  // The HTML item holds no bytes and still gets its row.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int32_t>>{{"", 13}, {"HTML Format", static_cast<int32_t>(html_)}}));
}

TEST_F(DeviceClipboardDataObjectTest, StreamedFilesLandInsideTheTransferFolderUnderTheSizeLimit) {
  DeviceClipboardDataObject object(clipboard_, data_);
  object.SetSizeLimit(static_cast<uint16_t>(stream_), 4);
  // The name mixes both kinds of separator with parent steps; just its last part, x.txt, may
  // survive.
  auto stream = object.OpenWriteStream("..\\..\\..\\outside/../x.txt");
  ASSERT_NE(stream, nullptr);
  const uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e'};
  // Five bytes exceed the limit of 4. The refused write must leave nothing behind, because the
  // four bytes written next still fit and are the whole file.
  EXPECT_THROW(stream->WriteBytes(bytes), std::length_error);
  stream->WriteBytes(std::span(bytes, 4));
  dynamic_cast<ClipboardWriteStream&>(*stream).Finish(true);

  const auto folder = object.TransferFolderPath();
  ASSERT_TRUE(folder.has_value());
  // The transfer folder lies two levels below the data folder.
  EXPECT_EQ(folder->parent_path().parent_path(), data_);
  std::ifstream in(*folder / "x.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "abcd");

  DeviceClipboardDataObject nowhere(clipboard_, std::nullopt);
  EXPECT_EQ(nowhere.OpenWriteStream("x.txt"), nullptr);
}

}  // namespace
}  // namespace tarvex::messaging

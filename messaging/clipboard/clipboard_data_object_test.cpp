/*
 * Exercises the format list, HTML extraction, mask helpers and size limits through small
 * subclasses that stand in for a platform. Most tests add a format, store or look up data with a
 * key built by Query, and compare the result as decoded text. Each test builds its own object, so
 * no list, cursor or limit carries over from one to the next. Loading formats from a peer and
 * fetching their data are not exercised here.
 */
#include "messaging/clipboard/clipboard_data_object.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/logging/log_sink.h"
#include "messaging/clipboard/clipboard_names.h"

namespace tarvex::messaging {
namespace {

using foundation::SharedTextEncoding;

// Supplies only the members without a default; item ids come from the item itself.
class PlainDataObject : public ClipboardDataObject {
 public:
  // The reference stays valid as long as the object does, because log_ is a member.
  const foundation::LogSource& Log() const override { return log_; }
  std::unique_ptr<foundation::ByteStream> OpenWriteStream(const std::string&) override { return nullptr; }
  void EndObjects() override {}

 private:
  // Members are initialised in declaration order, so component_ has to stand before log_, which is
  // built from it.
  foundation::LogComponent component_{"ClipboardTest"};
  foundation::LogSource log_{component_, "test"};
};

class MappingDataObject : public PlainDataObject {
 public:
  // Replaces the throwing default, without which BuildFormatMask would fail on its first item.
  int32_t GetFormatId(const platform::DeviceClipboardItem& item) override {
    return static_cast<int32_t>(item.FormatId);
  }
};

// Builds a lookup key in which only the id and name vary. Left out, the name is absent rather than
// empty, and the tests rely on such a key still finding entries added with "" or with a real name.
ClipboardFormat Query(uint16_t id, std::optional<std::string> name = std::nullopt) {
  ClipboardFormat f(id, std::move(name), -1, true, 5, 1);
  return f;
}

std::vector<uint8_t> Bytes(std::string_view text) { return SharedTextEncoding::Encode(text); }

TEST(ClipboardDataObjectTest, NextYieldsNothingBeforeResetThenEachFormatOnceInInsertionOrder) {
  PlainDataObject object;
  object.AddFormat(13, "", 1, 1, 0, -1, true);
  object.AddFormat(1, "", 1, 1, 0, -1, true);
  std::shared_ptr<ClipboardFormat> format;
  // The cursor starts at -1, so the walk yields nothing although two formats are already present.
  EXPECT_FALSE(object.Next(format));
  EXPECT_EQ(format, nullptr);

  EXPECT_TRUE(object.Reset());
  std::vector<uint16_t> ids;
  while (object.Next(format)) ids.push_back(format->Id);
  // The order 13, 1 shows insertion order; sorting by id would give 1, 13.
  EXPECT_EQ(ids, (std::vector<uint16_t>{13, 1}));
  EXPECT_FALSE(object.Next(format));
}

TEST(ClipboardDataObjectTest, AddingAMatchingFormatKeepsOneEntryWithTheNewFieldsAndNoData) {
  PlainDataObject object;
  object.AddFormat(13, "", 1, 1, 10, -1, true);
  object.SetData(Query(13), Bytes("hello"));
  // Proves that data was there, so the null at the end can only come from the second AddFormat.
  ASSERT_NE(object.GetData(Query(13)), nullptr);

  object.AddFormat(13, "", 1, 4 | 1, 20, 0, false);
  ASSERT_EQ(object.Formats().size(), 1u);
  const auto entry = object.GetFormat(Query(13));
  EXPECT_EQ(entry->Size, 20);
  // 4 | 1 is 5: the new value replaces the old 1.
  EXPECT_EQ(entry->Tymed, 5);
  EXPECT_FALSE(entry->IsLocal);
  EXPECT_EQ(object.GetData(Query(13)), nullptr);
}

TEST(ClipboardDataObjectTest, DataForAFormatNotInTheListIsNotStored) {
  PlainDataObject object;
  // The result is 0 even though nothing is stored, so callers cannot detect a missing format from
  // it.
  EXPECT_EQ(object.SetData(Query(13), Bytes("x")), 0);
  EXPECT_EQ(object.GetData(Query(13)), nullptr);
  EXPECT_TRUE(object.Formats().empty());
}

std::string HtmlPayload(int startHtml, std::string_view body) {
  // With a two-digit offset the header is 13 + 14 + 20 = 47 bytes long, so 47 names the first byte
  // after it. The EndHTML value can stay zero because extraction does not read it.
  std::string header = "Version:0.9\r\nStartHTML:" + std::to_string(startHtml) + "\r\nEndHTML:0000000000\r\n";
  return header + std::string(body);
}

TEST(ClipboardDataObjectTest, HtmlDataIsStoredFromItsStartHtmlOffset) {
  std::string payload = HtmlPayload(97, "");
  // Pads the 47-byte header with spaces so that the markup begins exactly at character 97.
  payload.resize(97, ' ');
  payload += "<html><body>x</body></html>";
  struct Case {
    const char* what;
    std::string data;
    std::string stored;
  } cases[] = {
      {"header with StartHTML 97", payload, "<html><body>x</body></html>"},
      {"shorter than four bytes", "Ver", "Ver"},
      {"not opening with Version", "<html>StartHTML:2\r\n", "<html>StartHTML:2\r\n"},
      {"no StartHTML key", "Version:1.0\r\n<html>", "Version:1.0\r\n<html>"},
      {"no end of the value line", "Version:1.0\r\nStartHTML:5", "Version:1.0\r\nStartHTML:5"},
      {"offset at the end", HtmlPayload(47, ""), ""},
  };
  for (const auto& c : cases) {
    // A fresh object for each case keeps one case's stored bytes from satisfying the next.
    PlainDataObject object;
    object.AddFormat(0xC001, std::string(clipboard_names::kHtmlFormat), 1, 1, 0, -1, true);
    ASSERT_EQ(object.SetData(Query(0xC001, std::string(clipboard_names::kHtmlFormat)), Bytes(c.data)), 0);
    // Looks the entry up by id alone, although it was added and filled under its name.
    const auto stored = object.GetData(Query(0xC001));
    ASSERT_NE(stored, nullptr) << c.what;
    EXPECT_EQ(SharedTextEncoding::Decode(*stored), c.stored) << c.what;
  }
}

TEST(ClipboardDataObjectTest, OtherFormatsStoreAnHtmlLookingPayloadAsItStands) {
  PlainDataObject object;
  object.AddFormat(0xC002, "Rich Text Format", 1, 1, 0, -1, true);
  // Offset 40 falls inside the 47-byte header, so a mistaken extraction would visibly shorten the
  // stored text.
  const std::string payload = HtmlPayload(40, "<html>");
  object.SetData(Query(0xC002, "Rich Text Format"), Bytes(payload));
  EXPECT_EQ(SharedTextEncoding::Decode(*object.GetData(Query(0xC002))), payload);
}

TEST(ClipboardDataObjectTest, ABadStartHtmlValueFailsAndKeepsThePreviousData) {
  PlainDataObject object;
  const auto html = Query(0xC001, std::string(clipboard_names::kHtmlFormat));
  object.AddFormat(0xC001, std::string(clipboard_names::kHtmlFormat), 1, 1, 0, -1, true);
  // "kept" does not open with "Vers", so it is stored as it stands and serves as the earlier data.
  object.SetData(html, Bytes("kept"));
  // Parsing stops at the x, short of the value's end. The empty value on the next line fails as
  // well, with the same exception type.
  EXPECT_THROW(object.SetData(html, Bytes("Version:1\r\nStartHTML:12x\r\n")), std::invalid_argument);
  EXPECT_THROW(object.SetData(html, Bytes("Version:1\r\nStartHTML:\r\n")), std::invalid_argument);
  // 99999 and -1 are both well-formed numbers, so they pass the parse and fail the range checks
  // instead.
  EXPECT_THROW(object.SetData(html, Bytes("Version:1\r\nStartHTML:99999\r\n")), std::out_of_range);
  EXPECT_THROW(object.SetData(html, Bytes("Version:1\r\nStartHTML:-1\r\n")), std::out_of_range);
  EXPECT_EQ(SharedTextEncoding::Decode(*object.GetData(html)), "kept");
  // The lock was left on every error: another thread can take it.
  std::thread other([&] { object.AddFormat(1, "", 1, 1, 0, -1, true); });
  // A second thread is needed because the lock is reentrant: this thread could take it again even
  // if it were still held. A lock left behind would make the join hang.
  other.join();
  EXPECT_EQ(object.Formats().size(), 2u);
}

TEST(ClipboardDataObjectTest, TheStartHtmlOffsetCountsCharacters) {
  // "é" is one character in two bytes: character 23 is byte 24.
  const std::string payload = "Version:\xc3\xa9\nStartHTML:23\n<b>";
  // "Version:" is 8 characters, the accented letter and line feed make 10, and "StartHTML:23" with
  // its line feed makes 23. Counting bytes would start one too early, at the line feed.
  EXPECT_EQ(SharedTextEncoding::Decode(ClipboardDataObject::ExtractHtml(Bytes(payload))), "<b>");
}

TEST(ClipboardDataObjectTest, FormatMaskSetsStandardBitsAndCollectsNewRegisteredIds) {
  MappingDataObject object;
  std::map<int32_t, platform::DeviceClipboardItem> registered;
  const std::vector<platform::DeviceClipboardItem> items{{1, {}}, {13, {}}, {32, {}}, {0xC000, {'h'}}, {0xC000, {'x'}}};
  // Ids 1 and 13 give 0x2 | 0x2000. Id 32 is too large for a bit and too small to be registered,
  // so it leaves no trace.
  EXPECT_EQ(object.BuildFormatMask(items, &registered), 0x2002u);
  ASSERT_EQ(registered.size(), 1u);
  // Both items share id 0xC000, and the first one's data is what stays.
  EXPECT_EQ(registered.at(0xC000).Data, std::vector<uint8_t>{'h'});
  EXPECT_EQ(object.BuildFormatMask(items, nullptr), 0x2002u);
}

TEST(ClipboardDataObjectTest, FormatBitsAndImpliedFormats) {
  uint32_t mask = 0;
  ClipboardDataObject::SetFormatBit(mask, 8);
  ClipboardDataObject::SetFormatBit(mask, 32);
  EXPECT_EQ(mask, 0x100u);
  EXPECT_TRUE(ClipboardDataObject::IsFormatBitSet(8, mask));
  // Even a mask with every bit set answers false for bit 40, because the range test decides first.
  EXPECT_FALSE(ClipboardDataObject::IsFormatBitSet(40, 0xFFFFFFFFu));

  std::map<int32_t, platform::DeviceClipboardItem> withSource{{0xC004, {}}};
  EXPECT_FALSE(ClipboardDataObject::IsImpliedFormat(0xC004, mask, &withSource));
  EXPECT_TRUE(ClipboardDataObject::IsImpliedFormat(2, mask, nullptr));
  // Id 2 needs bit 8; a map holding 0xC004 does not make up for an empty mask.
  EXPECT_FALSE(ClipboardDataObject::IsImpliedFormat(2, 0, &withSource));
  EXPECT_TRUE(ClipboardDataObject::IsImpliedFormat(13, 0, &withSource));
  EXPECT_FALSE(ClipboardDataObject::IsImpliedFormat(13, 0, nullptr));

  EXPECT_TRUE(ClipboardDataObject::MatchesAnyMask(1u << 13));
  EXPECT_TRUE(ClipboardDataObject::MatchesAnyMask(1u << 15));
  // Bit 30 is in none of the four masks, while 13 is in the text mask and 15 in the file mask.
  EXPECT_FALSE(ClipboardDataObject::MatchesAnyMask(1u << 30));
}

TEST(ClipboardDataObjectTest, PlatformMembersWithoutOverrideFailAsNotImplemented) {
  PlainDataObject object;
  std::vector<uint8_t> row;
  ClipboardFormat format;
  EXPECT_THROW(object.NextObject(row), foundation::NotImplementedError);
  EXPECT_THROW(object.BeginObjects(), foundation::NotImplementedError);
  EXPECT_THROW(object.EndStream(), foundation::NotImplementedError);
  EXPECT_THROW(object.ReadStream(1), foundation::NotImplementedError);
  EXPECT_THROW(object.BeginStream(format), foundation::NotImplementedError);
  EXPECT_THROW(object.RegisterFormatName("x"), foundation::NotImplementedError);
  EXPECT_THROW(object.GetFormatId({}), foundation::NotImplementedError);
}

TEST(ClipboardDataObjectTest, SizeLimitsFallBackToTheDefault) {
  PlainDataObject object;
  EXPECT_EQ(object.SizeLimitFor(13), ClipboardDataObject::kDefaultSizeLimit);
  object.SetSizeLimit(13, 100);
  object.SetDefaultSizeLimit(50);
  // The later change of default leaves the format's own limit of 100 in force.
  EXPECT_EQ(object.SizeLimitFor(13), 100);
  EXPECT_EQ(object.SizeLimitFor(1), 50);
}

}  // namespace
}  // namespace tarvex::messaging

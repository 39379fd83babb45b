/*
 * Pins the wire bytes and the edge behaviour of PropertyList through its public interface.
 * Expected buffers are written out by hand, so a mistake shared by the writing and the reading
 * side still shows. Two tables drive parameterised suites: one row per kind of value written, and
 * one row per damaged buffer as a peer might send it. Walk reduces a list to tag, offset and
 * length triples, which tests compare with offsets worked out from the 4-byte headers. The tables
 * are namespace-scope objects built in order of definition, so each must stay below the constants
 * it uses and above the instantiation that reads it.
 */
#include "foundation/common/property_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvex::foundation {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Every item that MoveNext reports, checking on the way that each lies inside the buffer.
struct WalkedItem {
  int32_t tag;
  int32_t valueOffset;
  int32_t length;
  // Memberwise equality is what lets EXPECT_EQ on whole vectors and the gmock element matchers
  // compare walks.
  bool operator==(const WalkedItem&) const = default;
};

// Collects triples until MoveNext refuses, so a cut tail does not appear in the result. The cursor
// is only carried from call to call here; MoveNext itself moves it past each item.
std::vector<WalkedItem> Walk(const PropertyList& list) {
  std::vector<WalkedItem> items;
  int32_t cursor = 0;
  int32_t tag = 0, valueOffset = 0, length = 0;
  while (list.MoveNext(cursor, tag, valueOffset, length)) {
    // Both operands are widened before the addition, so the sum cannot overflow int32_t. EXPECT is
    // needed because gtest's ASSERT macros do not compile in a function that returns a value.
    EXPECT_LE(static_cast<size_t>(valueOffset) + static_cast<size_t>(length), list.Buffer().size());
    items.push_back({tag, valueOffset, length});
  }
  return items;
}

// ---- Byte layout of each kind of value ----

struct LayoutCase {
  const char* name;
  // The rows supply generic lambdas; this signature fixes their parameter to PropertyList&.
  std::function<void(PropertyList&)> add;
  Bytes expected;
};

// Gives the smallest useful list: 8 bytes, with one header at 0 and its value at 4.
PropertyList ListWithInt32(int32_t tag, int32_t value) {
  PropertyList list;
  list.AddInt32(tag, value);
  return list;
}

// Each row pairs one or more adds with the exact bytes they must leave. For example -2 is
// 0xFFFFFFFE, stored low byte first as FE FF FF FF after the header 07 00 04 00.
const LayoutCase kLayoutCases[] = {
    {"Int32One", [](auto& l) { l.AddInt32(7, 1); }, {0x07, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}},
    {"Int32Negative", [](auto& l) { l.AddInt32(7, -2); }, {0x07, 0x00, 0x04, 0x00, 0xFE, 0xFF, 0xFF, 0xFF}},
    {"UInt32HighestTag",
     [](auto& l) { l.AddUInt32(0xFFFF, 0x12345678u); },
     {0xFF, 0xFF, 0x04, 0x00, 0x78, 0x56, 0x34, 0x12}},
    {"BoolTrue", [](auto& l) { l.AddBool(2, true); }, {0x02, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"BoolFalse", [](auto& l) { l.AddBool(2, false); }, {0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"Int64",
     [](auto& l) { l.AddInt64(0x0109, 0x0102030405060708); },
     {0x09, 0x01, 0x08, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    {"EmptyText", [](auto& l) { l.AddString(3, ""); }, {0x03, 0x00, 0x00, 0x00}},
    {"AsciiText", [](auto& l) { l.AddString(3, "ab"); }, {0x03, 0x00, 0x02, 0x00, 'a', 'b'}},
    {"TextLengthInBytes", [](auto& l) { l.AddString(3, "\xC3\xA9"); }, {0x03, 0x00, 0x02, 0x00, 0xC3, 0xA9}},
    {"RawBytes",
     [](auto& l) {
       l.Append(0x1234, Bytes{1, 2, 3});
     },
     {0x34, 0x12, 0x03, 0x00, 1, 2, 3}},
    {"NestedList",
     [](auto& l) { l.AddList(4, ListWithInt32(7, 1)); },
     {0x04, 0x00, 0x08, 0x00, 0x07, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}},
    {"EmptyNestedList", [](auto& l) { l.AddList(4, PropertyList()); }, {0x04, 0x00, 0x00, 0x00}},
    {"ItemsInCallOrder",
     [](auto& l) {
       // The higher tag goes in first, so a list that sorted its items by tag would fail this row.
       l.AddInt32(9, 1);
       l.AddString(1, "x");
     },
     {0x09, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 'x'}},
};

class PropertyListLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(PropertyListLayoutTest, WritesTheWireLayout) {
  PropertyList list;
  GetParam().add(list);
  EXPECT_EQ(list.Buffer(), GetParam().expected);
}

// A list built from received bytes must walk exactly like the one built by adds, so both ways of
// filling a list have to agree on where the whole items end.
TEST_P(PropertyListLayoutTest, ReadsBackWhatItWrote) {
  PropertyList written;
  GetParam().add(written);
  const PropertyList read(written.Buffer());
  EXPECT_EQ(read.Buffer(), GetParam().expected);
  EXPECT_EQ(Walk(read), Walk(written));
}

// The row name becomes the test's suffix; gtest needs it unique within the suite and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, PropertyListLayoutTest, testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Typed reads ----

TEST(PropertyListTest, TypedValuesRoundTripAtTheirLimits) {
  PropertyList nested;
  nested.AddString(1, "inner");
  PropertyList list;
  list.AddInt32(1, std::numeric_limits<int32_t>::min());
  list.AddUInt32(2, std::numeric_limits<uint32_t>::max());
  list.AddInt64(3, std::numeric_limits<int64_t>::min());
  list.AddBool(4, true);
  // Mixes one-, two- and four-byte UTF-8 sequences, 10 bytes in all, so a length counted in
  // characters would not survive the round trip.
  list.AddString(5, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // Zero bytes at both ends show that raw values are not cut at a terminator.
  list.Append(6, Bytes{0, 0xFF, 0});
  list.AddList(7, nested);

  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  bool flag = false;
  std::string text;
  Bytes bytes;
  PropertyList inner;
  ASSERT_TRUE(list.TryGetInt32(1, i32));
  EXPECT_EQ(i32, std::numeric_limits<int32_t>::min());
  ASSERT_TRUE(list.TryGetUInt32(2, u32));
  EXPECT_EQ(u32, std::numeric_limits<uint32_t>::max());
  ASSERT_TRUE(list.TryGetInt64(3, i64));
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(list.TryGetBool(4, flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(list.TryGetString(5, text));
  EXPECT_EQ(text, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  ASSERT_TRUE(list.TryGetBytes(6, bytes));
  EXPECT_THAT(bytes, ElementsAre(0, 0xFF, 0));
  ASSERT_TRUE(list.TryGetList(7, inner));
  EXPECT_EQ(inner.Buffer(), nested.Buffer());
  // The nested list's own item is not counted; only the seven top-level items are.
  EXPECT_EQ(list.Count(), 7);
}

// Typed reads check the value length, not what wrote it.
TEST(PropertyListTest, TypedReadsAcceptOnlyTheirLength) {
  PropertyList list;
  list.AddBool(2, true);                          // 4 bytes FF FF FF FF
  list.AddInt32(3, 5);                            // 4 bytes
  list.AddInt64(4, 5);                            // 8 bytes
  list.Append(5, Bytes{});                        // 0 bytes
  list.Append(6, Bytes{0, 0, 0, 1});              // 4 bytes, non-zero only in the last
  list.Append(7, Bytes{0xC3, 0xA9, 0xFF, 0x41});  // text with one bad byte

  int32_t i32 = 0;
  int64_t i64 = 0;
  bool flag = false;
  std::string text = "stale";
  Bytes bytes{9};
  PropertyList nested(Bytes{1, 0, 0, 0});

  // Bool true is stored as FF FF FF FF, which reads as -1 in two's complement.
  EXPECT_TRUE(list.TryGetInt32(2, i32));
  EXPECT_EQ(i32, -1);
  EXPECT_FALSE(list.TryGetInt64(3, i64));
  EXPECT_EQ(i64, 0);
  // i32 still holds -1 from the read above, so the zero checked next proves that a length mismatch
  // clears the out-value too, not just an absent tag.
  EXPECT_FALSE(list.TryGetInt32(4, i32));
  EXPECT_EQ(i32, 0);
  EXPECT_FALSE(list.TryGetBool(4, flag));
  EXPECT_FALSE(list.TryGetInt32(5, i32));
  EXPECT_TRUE(list.TryGetString(5, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(list.TryGetBytes(5, bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(list.TryGetList(5, nested));
  EXPECT_TRUE(nested.Buffer().empty());
  // The set bit is in the last byte, so a reader that looked only at the first byte would answer
  // false.
  EXPECT_TRUE(list.TryGetBool(6, flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(list.TryGetString(7, text));
  // The lone FF becomes EF BF BD while its valid neighbours stay. The literal is split because a
  // hex escape takes every hex digit that follows, and the A would otherwise be read as part of
  // \xBD.
  EXPECT_EQ(text,
            "\xC3\xA9\xEF\xBF\xBD"
            "A");
}

TEST(PropertyListTest, EveryReadOfAnAbsentTagClearsItsOutValue) {
  // Runs once with nothing to search and once with an item that does not match. The out-values are
  // reset to stale contents on each pass, so a read that leaves one untouched fails.
  for (const PropertyList& list : {PropertyList(), ListWithInt32(1, 1)}) {
    int32_t i32 = 7;
    uint32_t u32 = 7;
    int64_t i64 = 7;
    bool flag = true;
    std::string text = "stale";
    Bytes bytes{1};
    PropertyList nested(Bytes{1, 0, 0, 0});
    int32_t length = 7;
    EXPECT_FALSE(list.TryGetInt32(9, i32));
    EXPECT_FALSE(list.TryGetUInt32(9, u32));
    EXPECT_FALSE(list.TryGetInt64(9, i64));
    EXPECT_FALSE(list.TryGetBool(9, flag));
    EXPECT_FALSE(list.TryGetString(9, text));
    EXPECT_FALSE(list.TryGetBytes(9, bytes));
    EXPECT_FALSE(list.TryGetList(9, nested));
    EXPECT_EQ(list.TryGetValueRange(9, length), -1);
    EXPECT_EQ(i32, 0);
    EXPECT_EQ(u32, 0u);
    EXPECT_EQ(i64, 0);
    EXPECT_FALSE(flag);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(nested.Buffer().empty());
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(list.Contains(9));
    EXPECT_FALSE(list.Find(9).has_value());
  }
  EXPECT_EQ(PropertyList().Count(), 0);
}

TEST(PropertyListTest, FindAndValueRangeReportOffsetsIntoTheBuffer) {
  PropertyList list;
  list.AddString(1, "abc");
  list.AddInt32(2, 0x11223344);
  const auto item = list.Find(2);
  ASSERT_TRUE(item.has_value());
  // The first item takes 4 + 3 = 7 bytes, so the second starts at 7 and its value at 7 + 4 = 11,
  // where the low byte 0x44 comes first.
  EXPECT_EQ(item->Offset, 7);
  EXPECT_EQ(item->Tag, 2);
  EXPECT_EQ(item->Length, 4);
  int32_t length = 0;
  EXPECT_EQ(list.TryGetValueRange(2, length), 11);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(list.Buffer()[11], 0x44);
}

// ---- Duplicate tags, remove and set ----

TEST(PropertyListTest, SetMovesTheItemToTheEndAndLookupsTakeTheFirst) {
  PropertyList list;
  list.AddInt32(5, 1);
  list.AddInt32(6, 60);
  list.AddInt32(5, 2);
  // Only the first item with tag 5 goes. The other two slide down 8 bytes to 0 and 8, and the new
  // one lands at 16, which puts the values at 4, 12 and 20.
  list.SetInt32(5, 3);
  EXPECT_THAT(Walk(list), ElementsAre(WalkedItem{6, 4, 4}, WalkedItem{5, 12, 4}, WalkedItem{5, 20, 4}));
  int32_t value = 0;
  ASSERT_TRUE(list.TryGetInt32(5, value));
  // With duplicates, a set does not make the new value the visible one: the older duplicate, 2, is
  // now first and hides the 3.
  EXPECT_EQ(value, 2);
}

TEST(PropertyListTest, RemoveTakesOutTheFirstItemOnly) {
  PropertyList list;
  list.AddString(1, "a");
  list.AddString(2, "bb");
  list.AddString(1, "c");
  list.Remove(1);
  EXPECT_EQ(list.Buffer(), (Bytes{0x02, 0x00, 0x02, 0x00, 'b', 'b', 0x01, 0x00, 0x01, 0x00, 'c'}));
  const Bytes before = list.Buffer();
  list.Remove(9);
  EXPECT_EQ(list.Buffer(), before);
}

TEST(PropertyListTest, EverySetReplacesItsTag) {
  PropertyList nested = ListWithInt32(1, 1);
  PropertyList list;
  // The setters run in turn on one list, so each must replace an item of the kind and length the
  // previous one left. The last is SetList, which is why the nested list is read back at the end.
  const std::vector<std::function<void(PropertyList&)>> setters = {
      [](auto& l) { l.SetBytes(1, Bytes{1, 2}); }, [](auto& l) { l.SetString(1, "x"); },
      [](auto& l) { l.SetInt32(1, 3); },           [](auto& l) { l.SetUInt32(1, 4u); },
      [](auto& l) { l.SetBool(1, true); },         [](auto& l) { l.SetInt64(1, 6); },
      [&](auto& l) { l.SetList(1, nested); },
  };
  list.AddInt32(1, 0);
  for (const auto& set : setters) {
    set(list);
    EXPECT_EQ(list.Count(), 1);
  }
  PropertyList read;
  ASSERT_TRUE(list.TryGetList(1, read));
  EXPECT_EQ(read.Buffer(), nested.Buffer());
}

// The argument's bytes live in the very buffer being changed, so the stored value must match the
// bytes as they were before the call.
TEST(PropertyListTest, AListCanBeAddedAndSetIntoItself) {
  PropertyList list = ListWithInt32(1, 1);
  const Bytes original = list.Buffer();
  list.AddList(2, list);
  PropertyList read;
  ASSERT_TRUE(list.TryGetList(2, read));
  EXPECT_EQ(read.Buffer(), original);

  const Bytes twoItems = list.Buffer();
  // The list is 8 + 12 = 20 bytes here. The set also removes tag 1, yet the stored value must be
  // all 20 bytes, including the removed item.
  list.SetList(1, list);
  ASSERT_TRUE(list.TryGetList(1, read));
  EXPECT_EQ(read.Buffer(), twoItems);

  // The out-list may be the list itself.
  ASSERT_TRUE(list.TryGetList(1, list));
  EXPECT_EQ(list.Buffer(), twoItems);
}

TEST(PropertyListTest, ClearEmptiesTheBuffer) {
  PropertyList list = ListWithInt32(1, 1);
  list.Clear();
  EXPECT_TRUE(list.Buffer().empty());
  EXPECT_EQ(list.Count(), 0);
  list.AddInt32(2, 2);
  EXPECT_EQ(list.Count(), 1);
}

// ---- Construction ----

TEST(PropertyListTest, ConstructionCopiesTheGivenRange) {
  // A 5-byte item sits between two EE bytes, so a range that is off by one picks up a marker.
  Bytes source = {0xEE, 0x07, 0x00, 0x01, 0x00, 0x41, 0xEE};
  const PropertyList whole(source);
  const PropertyList middle(source, 1, 5);
  // Changing the source afterwards shows that the list holds a copy: its value must still be 0x41.
  source[5] = 0x42;
  // Read from offset 0 the length field is 0x0100, or 256, which runs past the end; the buffer
  // still keeps all 7 bytes.
  EXPECT_EQ(whole.Buffer().size(), 7u);
  EXPECT_EQ(middle.Buffer(), (Bytes{0x07, 0x00, 0x01, 0x00, 0x41}));
  EXPECT_EQ(PropertyList(source, 7, 0).Count(), 0);

  // An empty range at the end, offset 7, is allowed, but offset 8 is not even with count 0. The
  // last row would overflow int32_t if offset and count were simply added.
  const struct {
    int32_t offset;
    int32_t count;
  } badRanges[] = {{-1, 1}, {0, -1}, {0, 8}, {8, 0}, {4, 4}, {std::numeric_limits<int32_t>::max(), 1}};
  for (const auto& r : badRanges) {
    EXPECT_THROW(PropertyList(source, r.offset, r.count), std::out_of_range) << r.offset << "," << r.count;
  }
}

// ---- Limits ----

TEST(PropertyListTest, AValueOfMoreThan65535BytesIsRefusedAndChangesNothing) {
  PropertyList list;
  list.Append(1, Bytes(65535, 0xAB));
  EXPECT_EQ(list.Buffer().size(), 65539u);
  int32_t length = 0;
  EXPECT_EQ(list.TryGetValueRange(1, length), 4);
  EXPECT_EQ(length, 65535);

  const Bytes before = list.Buffer();
  // 65536 is the first length that does not fit; cut to 16 bits it would become 0.
  const Bytes tooLong(65536, 0xCD);
  const std::string tooLongText(65536, 'x');
  EXPECT_THROW(list.Append(2, tooLong), std::length_error);
  EXPECT_THROW(list.AddString(2, tooLongText), std::length_error);
  EXPECT_THROW(list.AddList(2, PropertyList(tooLong)), std::length_error);
  // A refused set must not lose the item it would have replaced.
  EXPECT_THROW(list.SetBytes(1, tooLong), std::length_error);
  EXPECT_THROW(list.SetString(1, tooLongText), std::length_error);
  EXPECT_EQ(list.Buffer(), before);
}

TEST(PropertyListTest, ATagOutside16BitsIsACallerError) {
  // Tag 0 is present on purpose: 0x10000 cut to 16 bits is 0, so a list that truncated tags would
  // find, replace or remove this item instead of throwing.
  PropertyList list = ListWithInt32(0, 1);
  int32_t value = 0;
  for (const int32_t tag : {-1, 0x10000, std::numeric_limits<int32_t>::max()}) {
    EXPECT_THROW(list.AddInt32(tag, 1), std::out_of_range);
    EXPECT_THROW(list.SetInt32(tag, 1), std::out_of_range);
    EXPECT_THROW(list.Find(tag), std::out_of_range);
    EXPECT_THROW(list.TryGetInt32(tag, value), std::out_of_range);
    EXPECT_THROW(list.Remove(tag), std::out_of_range);
  }
  EXPECT_EQ(list.Count(), 1);
}

// ---- Malformed lists from a peer ----

struct Lookup {
  int32_t tag;
  int32_t valueOffset;  // -1: absent
};

struct MalformedCase {
  const char* name;
  Bytes bytes;
  std::vector<WalkedItem> items;
  std::vector<Lookup> lookups;
};

// Used while kMalformedCases is being initialised, so it has to be defined before it.
const Bytes kInt32Item = {0x07, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00};

// Takes the first buffer by value, so the shared constant is copied and never altered.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Damage starts at a known place in most rows: in LengthPastTheEnd the second header claims 16
// bytes and 2 remain, so only tag 7 is reported. ZeroLengthItems needs the walk to advance 4 bytes
// past an empty value, and LengthExactlyToTheEnd marks the boundary that must still be accepted.
const MalformedCase kMalformedCases[] = {
    {"OneByte", {0x07}, {}, {{7, -1}}},
    {"ThreeTrailingHeaderBytes",
     Concat(kInt32Item, {0x05, 0x00, 0x04}),
     {{7, 4, 4}},
     {{7, 4}, {5, -1}, {9, -1}}},
    {"HeaderWithoutValue", Concat(kInt32Item, {0x05, 0x00, 0x04, 0x00}), {{7, 4, 4}}, {{5, -1}}},
    {"LengthPastTheEnd", Concat(kInt32Item, {0x05, 0x00, 0x10, 0x00, 0xAA, 0xBB}), {{7, 4, 4}}, {{5, -1}}},
    {"FirstLengthPastTheEnd", {0x05, 0x00, 0xFF, 0xFF, 0x01, 0x02}, {}, {{5, -1}}},
    {"ZeroLengthItems",
     {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00, 0x2A, 0x00, 0x00, 0x00},
     {{1, 4, 0}, {2, 8, 0}, {3, 12, 4}},
     {{1, 4}, {2, 8}, {3, 12}}},
    {"ZeroLengthItemThenCutHeader", {0x01, 0x00, 0x00, 0x00, 0x02, 0x00}, {{1, 4, 0}}, {{1, 4}, {2, -1}}},
    {"LengthExactlyToTheEnd", {0x05, 0x00, 0x02, 0x00, 0xAA, 0xBB}, {{5, 4, 2}}, {{5, 4}}},
};

class PropertyListMalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(PropertyListMalformedTest, ReadsOnlyTheWholeItems) {
  const auto& c = GetParam();
  const PropertyList list(c.bytes);
  EXPECT_THAT(Walk(list), ElementsAreArray(c.items));
  EXPECT_EQ(list.Count(), static_cast<int32_t>(c.items.size()));
  for (const auto& lookup : c.lookups) {
    // Starts at an impossible value, so the size comparison below also proves that an absent tag
    // sets the length to 0.
    int32_t length = -5;
    EXPECT_EQ(list.TryGetValueRange(lookup.tag, length), lookup.valueOffset) << "tag " << lookup.tag;
    EXPECT_EQ(list.Contains(lookup.tag), lookup.valueOffset >= 0);
    Bytes value;
    std::string text;
    EXPECT_EQ(list.TryGetBytes(lookup.tag, value), lookup.valueOffset >= 0);
    EXPECT_EQ(list.TryGetString(lookup.tag, text), lookup.valueOffset >= 0);
    EXPECT_EQ(value.size(), static_cast<size_t>(length));
  }
}

TEST_P(PropertyListMalformedTest, MoveNextStopsWithoutMovingTheCursor) {
  const PropertyList list(GetParam().bytes);
  int32_t cursor = 0;
  int32_t tag = 0, valueOffset = 0, length = 0;
  while (list.MoveNext(cursor, tag, valueOffset, length)) {
  }
  const int32_t stoppedAt = cursor;
  // Stale values show that the failing step resets its outputs even though it leaves the cursor
  // where it was.
  tag = valueOffset = length = 9;
  EXPECT_FALSE(list.MoveNext(cursor, tag, valueOffset, length));
  EXPECT_EQ(cursor, stoppedAt);
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(valueOffset, -1);
  EXPECT_EQ(length, 0);
}

// If the cut tail stayed, its header would swallow the new item: in LengthPastTheEnd it claims 16
// bytes, and 2 old plus 8 new ones still fall short, so nothing after tag 7 would be seen.
TEST_P(PropertyListMalformedTest, AnAppendAfterACutTailIsReachable) {
  PropertyList list(GetParam().bytes);
  list.AddInt32(0x4242, 77);
  int32_t value = 0;
  ASSERT_TRUE(list.TryGetInt32(0x4242, value));
  EXPECT_EQ(value, 77);
  EXPECT_EQ(list.Count(), static_cast<int32_t>(GetParam().items.size()) + 1);
  int32_t cursor = 0;
  int32_t tag = 0, valueOffset = 0, length = 0;
  while (list.MoveNext(cursor, tag, valueOffset, length)) {
  }
  // A cursor that ends at the buffer size means no unread bytes are left behind or between items.
  EXPECT_EQ(static_cast<size_t>(cursor), list.Buffer().size());
}

INSTANTIATE_TEST_SUITE_P(FromPeer, PropertyListMalformedTest, testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike Append, Remove keeps the tail. It slides to offset 0 and must stay unreadable there, as
// it claims 16 bytes and has 1.
TEST(PropertyListTest, RemoveBeforeACutTailKeepsTheTailUnread) {
  PropertyList list(Concat(kInt32Item, {0x05, 0x00, 0x10, 0x00, 0xAA}));
  list.Remove(7);
  EXPECT_EQ(list.Buffer(), (Bytes{0x05, 0x00, 0x10, 0x00, 0xAA}));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.Contains(5));
}

TEST(PropertyListTest, MoveNextRefusesCursorsOutsideTheBuffer) {
  const PropertyList list(kInt32Item);
  int32_t tag = 0, valueOffset = 0, length = 0;
  // From 5 only three bytes remain, less than a header; 8 is the end itself. The largest value
  // would overflow if the header size were added to it in int32_t. Offset 4 is left out because
  // the bytes there, 01 00 00 00, form a well-formed empty item.
  for (int32_t start : {-1, -4, 5, 8, 9, std::numeric_limits<int32_t>::max()}) {
    int32_t cursor = start;
    EXPECT_FALSE(list.MoveNext(cursor, tag, valueOffset, length)) << start;
    EXPECT_EQ(cursor, start);
  }
}

}  // namespace
}  // namespace tarvex::foundation

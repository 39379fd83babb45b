/*
 * Checks the conversions and the comparison on one sample: a full round trip, a list with missing
 * and unreadable items, and pairs that differ in chosen fields. The tags appear as plain numbers,
 * so a tag changed in the converter fails here instead of cancelling out between writing and
 * reading.
 */
#include "messaging/server/info_record_converter.h"

#include <gtest/gtest.h>

namespace tarvex::messaging {
namespace {

using foundation::PropertyList;
using foundation::TimeValue;

// The values strain the encoding: a negative number, a name outside ASCII, and a first value above
// the signed 32-bit range. Each call makes its own record.
InfoRecordEntry Sample() {
  auto record = std::make_shared<InfoRecord>();
  record->Number = -4;
  record->Name = "Büro";
  record->FirstData = {1, 2};
  record->SecondData = {3, 4, 5};
  record->FirstTime = TimeValue::FromDate(2026, 12, 17);
  // 1234567 ticks fill all seven decimals of the text form, so a shortened fraction would fail the
  // round trip.
  record->SecondTime = TimeValue(TimeValue::FromDate(1901, 1, 1).Ticks() + 1234567);
  return InfoRecordEntry{record, 0xFFFFFFF0u, 7};
}

TEST(InfoRecordConverterTest, EntryRoundTripsInTagOrder) {
  const auto entry = Sample();
  const auto list = InfoRecordConverter::ToList(&entry);
  ASSERT_TRUE(list);
  std::vector<int32_t> tags;
  int32_t cursor = 0, tag = 0, offset = 0, length = 0;
  while (list->MoveNext(cursor, tag, offset, length)) tags.push_back(tag);
  EXPECT_EQ(tags, (std::vector<int32_t>{18, 21, 24, 25, 19, 20, 22, 23}));

  // FromList fills a record but does not create one, so the target brings an empty one.
  InfoRecordEntry back{std::make_shared<InfoRecord>()};
  InfoRecordConverter::FromList(&back, *list);
  EXPECT_EQ(back.Record->Number, -4);
  EXPECT_EQ(back.Record->Name, "Büro");
  EXPECT_EQ(back.Record->FirstData, entry.Record->FirstData);
  EXPECT_EQ(back.Record->SecondData, entry.Record->SecondData);
  EXPECT_EQ(back.Record->FirstTime, entry.Record->FirstTime);
  EXPECT_EQ(back.Record->SecondTime, entry.Record->SecondTime);
  EXPECT_EQ(back.FirstValue, 0xFFFFFFF0u);
  EXPECT_EQ(back.SecondValue, 7u);
  // The cast picks the overload; a bare nullptr would fit both.
  EXPECT_FALSE(InfoRecordConverter::ToList(static_cast<const InfoRecord*>(nullptr)));
}

TEST(InfoRecordConverterTest, AbsentOrUnreadableItemsLeaveFields) {
  auto entry = Sample();
  PropertyList list;
  list.AddString(21, "neu");
  list.AddString(24, "17.12.2026");  // not the one text form
  InfoRecordConverter::FromList(&entry, list);
  EXPECT_EQ(entry.Record->Name, "neu");
  EXPECT_EQ(entry.Record->FirstTime, TimeValue::FromDate(2026, 12, 17));
  EXPECT_EQ(entry.Record->Number, -4);
  EXPECT_EQ(entry.SecondValue, 7u);
}

TEST(InfoRecordConverterTest, EqualityLooksAtValuesAndSecondDataOnly) {
  const auto a = Sample();
  auto b = Sample();
  b.Record = std::make_shared<InfoRecord>(*a.Record);
  b.Record->Name = "other";
  b.Record->FirstData = {9};
  EXPECT_TRUE(InfoRecordConverter::AreEqual(&a, &b));
  b.Record->SecondData = {9};
  EXPECT_FALSE(InfoRecordConverter::AreEqual(&a, &b));
  // The second data still matches that of a, so 8 against 7 alone decides.
  auto c = Sample();
  c.SecondValue = 8;
  EXPECT_FALSE(InfoRecordConverter::AreEqual(&a, &c));
  // The values equal those of a, so the comparison gets past them to the missing record.
  InfoRecordEntry noRecord{nullptr, a.FirstValue, a.SecondValue};
  InfoRecordEntry noRecordToo{nullptr, a.FirstValue, a.SecondValue};
  EXPECT_FALSE(InfoRecordConverter::AreEqual(&a, &noRecord));
  EXPECT_TRUE(InfoRecordConverter::AreEqual(&noRecord, &noRecordToo));
  EXPECT_TRUE(InfoRecordConverter::AreEqual(nullptr, nullptr));
  EXPECT_FALSE(InfoRecordConverter::AreEqual(&a, nullptr));
}

}  // namespace
}  // namespace tarvex::messaging

/*
 * Checks the list form of a ValueRecord in both directions: records survive a round trip, alone
 * and nested in another list, and damaged lists still give a record with defaults in the affected
 * members.
 */
#include "foundation/errors/value_record_list.h"

#include <gtest/gtest.h>

namespace tarvex::foundation {
namespace {

TEST(ValueRecordListTest, RoundTripsWithAndWithoutDetail) {
  ValueRecord bare;
  bare.First = -7;
  bare.Second = 0x7FFFFFFF;

  ValueRecord full = bare;
  // The values cover a negative code, an empty byte array beside a filled one, a negative time and
  // the largest int64.
  full.Item = ExtendedValueRecord{static_cast<int32_t>(0xC004C02E), {1, 2, 3}, {}, "name mismatch",
                                  -5, INT64_MAX};
  for (const ValueRecord& record : {ValueRecord{}, bare, full}) {
    const PropertyList list = ValueRecordToList(record);
    EXPECT_EQ(ValueRecordFromList(list), record);
    // Travels nested inside another list as a row column does.
    PropertyList row;
    row.AddList(17, list);
    PropertyList back;
    ASSERT_TRUE(row.TryGetList(17, back));
    EXPECT_EQ(ValueRecordFromList(back), record);
  }
  // Without a detail, tag 3 is left out, not written as an empty list.
  EXPECT_FALSE(ValueRecordToList(bare).Contains(3));
}

TEST(ValueRecordListTest, PeerListsWithMissingOrMisSizedItemsReadAsZero) {
  PropertyList list;
  list.AddInt64(1, 5);           // wrong size for the first number
  list.AddInt32(2, 9);
  list.Append(3, std::vector<uint8_t>{0xFF, 0xFF});  // a cut nested list
  const ValueRecord record = ValueRecordFromList(list);
  EXPECT_EQ(record.First, 0);
  EXPECT_EQ(record.Second, 9);
  // Tag 3 is present, so a detail exists although its two bytes yield no member.
  ASSERT_TRUE(record.Item.has_value());
  EXPECT_EQ(*record.Item, ExtendedValueRecord{});
  EXPECT_EQ(ValueRecordFromList(PropertyList{}), ValueRecord{});
}

}  // namespace
}  // namespace tarvex::foundation

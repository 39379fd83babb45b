/*
 * Converts a ValueRecord to and from a tagged property list. The optional detail becomes a nested
 * list under its own tag, and both directions use the same tag constants, so a member added to one
 * must be added to the other.
 */
#include "foundation/errors/value_record_list.h"

namespace tarvex::foundation {
namespace {

// Peers read these numbers, so existing ones must keep their meaning. The two enums may overlap
// because item tags live inside the nested list.
enum RecordTag : int32_t { kFirst = 1, kSecond = 2, kItem = 3 };
enum ItemTag : int32_t { kNumber = 1, kFirstData = 2, kSecondData = 3, kText = 4, kFirstTime = 5, kSecondTime = 6 };

}  // namespace

PropertyList ValueRecordToList(const ValueRecord& record) {
  PropertyList list;
  list.AddInt32(kFirst, record.First);
  list.AddInt32(kSecond, record.Second);
  if (record.Item) {
    const ExtendedValueRecord& item = *record.Item;
    PropertyList nested;
    nested.AddInt32(kNumber, item.Number);
    nested.Append(kFirstData, item.FirstData);
    nested.Append(kSecondData, item.SecondData);
    nested.AddString(kText, item.Text);
    nested.AddInt64(kFirstTime, item.FirstTime);
    nested.AddInt64(kSecondTime, item.SecondTime);
    list.AddList(kItem, nested);
  }
  return list;
}

ValueRecord ValueRecordFromList(const PropertyList& list) {
  ValueRecord record;
  list.TryGetInt32(kFirst, record.First);
  list.TryGetInt32(kSecond, record.Second);
  PropertyList nested;
  // The presence of the tag alone creates the detail, even if nothing inside can be read; this
  // keeps an empty detail distinct from none.
  if (list.TryGetList(kItem, nested)) {
    ExtendedValueRecord item;
    nested.TryGetInt32(kNumber, item.Number);
    nested.TryGetBytes(kFirstData, item.FirstData);
    nested.TryGetBytes(kSecondData, item.SecondData);
    nested.TryGetString(kText, item.Text);
    nested.TryGetInt64(kFirstTime, item.FirstTime);
    nested.TryGetInt64(kSecondTime, item.SecondTime);
    record.Item = std::move(item);
  }
  return record;
}

}  // namespace tarvex::foundation

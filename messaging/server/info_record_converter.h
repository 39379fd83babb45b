#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/common/property_list.h"
#include "foundation/common/time_value.h"

namespace tarvex::messaging {

// A small record that travels as a property list: tags 18 number, 19 first data, 20 second data, 21 name,
// 24 and 25 the two times (as TimeValue's one text form, "yyyy-MM-ddTHH:mm:ss.fffffffZ", which depends on no
// locale).
struct InfoRecord {
  int32_t Number = 0;
  std::vector<uint8_t> FirstData;
  std::vector<uint8_t> SecondData;
  std::string Name;
  foundation::TimeValue FirstTime;
  foundation::TimeValue SecondTime;
};

// An InfoRecord with two 32-bit values: tags 22 and 23.
struct InfoRecordEntry {
  std::shared_ptr<InfoRecord> Record;
  uint32_t FirstValue = 0;
  uint32_t SecondValue = 0;
};

// Turns the two records into property lists and back. A missing record gives no list and takes nothing.
class InfoRecordConverter {
 public:
  // Items in the order 18, 21, 24, 25, 19, 20.
  static std::optional<foundation::PropertyList> ToList(const InfoRecord* record);
  // The record's items (none when it has no record), then 22 and 23.
  static std::optional<foundation::PropertyList> ToList(const InfoRecordEntry* entry);
  // Replaces each field whose tag is present; absent tags, and a time text that does not parse, leave the
  // field as it was.
  static void FromList(InfoRecord* record, const foundation::PropertyList& list);
  // FromList on the entry's record (when it has one), then 22 and 23 when present.
  static void FromList(InfoRecordEntry* entry, const foundation::PropertyList& list);
  // Both none: true; one none: false; otherwise the two values must match, and then the records: both none
  // true, one none false, else whether the second data bytes are the same. No other field takes part.
  static bool AreEqual(const InfoRecordEntry* a, const InfoRecordEntry* b);
};

}  // namespace tarvex::messaging

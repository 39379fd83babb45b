#pragma once

#include "foundation/common/property_list.h"
#include "foundation/errors/value_record.h"

namespace tarvex::foundation {

// The property-list form of a ValueRecord, shared with the peer:
//
//   record := 1: first number (int32) | 2: second number (int32) | 3: detail (nested list, only with a detail)
//   detail := 1: number (int32) | 2: first data (bytes) | 3: second data (bytes) | 4: text
//             | 5: first time (int64) | 6: second time (int64)
//
// Reading takes each member from its tag and leaves a missing or mis-sized one at zero or empty, so any
// list from a peer gives a record and never throws. Writing throws std::length_error for a data array or
// text of more than 65535 bytes.
PropertyList ValueRecordToList(const ValueRecord& record);
ValueRecord ValueRecordFromList(const PropertyList& list);

}  // namespace tarvex::foundation

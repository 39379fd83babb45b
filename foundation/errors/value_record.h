#pragma once

#include <cstdint>
#include <optional>

#include "foundation/errors/extended_value_record.h"

namespace tarvex::foundation {

// A plain record: an optional detail record and two numbers, all empty or zero when built. A certificate
// decision travels in it (detail, cause code, second number). Equality compares the detail by value.
struct ValueRecord {
  std::optional<ExtendedValueRecord> Item;
  int32_t First = 0;
  int32_t Second = 0;

  bool operator==(const ValueRecord&) const = default;
};

}  // namespace tarvex::foundation

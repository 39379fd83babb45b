#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::foundation {

// A plain record: a number, two byte arrays, a text and two 64-bit date-and-time values, all zero or empty
// when built.
struct ExtendedValueRecord {
  int32_t Number = 0;
  std::vector<uint8_t> FirstData;
  std::vector<uint8_t> SecondData;
  std::string Text;
  int64_t FirstTime = 0;
  int64_t SecondTime = 0;

  bool operator==(const ExtendedValueRecord&) const = default;
};

}  // namespace tarvex::foundation

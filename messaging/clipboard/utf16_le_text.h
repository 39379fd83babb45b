#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::messaging {

// UTF-16LE, the text form of the desktop clipboard layouts, to and from the UTF-8 texts held in memory.
// Neither direction fails: ill-formed UTF-8 and unpaired surrogates become U+FFFD.
class Utf16LeText {
 public:
  // The UTF-16LE bytes of the text, without terminator.
  static std::vector<uint8_t> Encode(std::string_view utf8);
  // The number of UTF-16 code units the text needs.
  static size_t UnitCount(std::string_view utf8);
  // The text of whole code units; an odd last byte is ignored.
  static std::string Decode(std::span<const uint8_t> bytes);
};

}  // namespace tarvex::messaging

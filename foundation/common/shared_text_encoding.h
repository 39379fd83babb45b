#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::foundation {

// The one text encoding that this system and its peers use for every text that crosses the wire as bytes:
// property-list text items, record-protocol text fields, remote-call texts and row-service paths.
// Both ends must agree, so it is chosen here once and nowhere else.
//
// The choice is UTF-8: it carries every character, lengths are counted in bytes, and a zero byte never
// occurs inside a character, so zero-terminated fields stay unambiguous.
//
// Texts in memory are std::string holding UTF-8. Neither direction ever fails: an ill-formed sequence
// (bad lead byte, overlong form, surrogate, value above U+10FFFF, or a sequence cut short) becomes one
// U+FFFD per maximal ill-formed subpart, as the Unicode standard recommends, so bytes from a peer can never
// make a caller throw and every decoded text is well-formed. All members are stateless and thread-safe.
class SharedTextEncoding {
 public:
  static constexpr std::string_view kName = "UTF-8";

  // The bytes of the whole text, without terminator or byte-order mark.
  static std::vector<uint8_t> Encode(std::string_view text);

  // The text of the whole byte range; an empty range gives the empty text.
  static std::string Decode(std::span<const uint8_t> bytes);

  // The text of the bytes before the first zero byte, or of all bytes when there is none.
  static std::string DecodeUntilZero(std::span<const uint8_t> bytes);
};

}  // namespace tarvex::foundation

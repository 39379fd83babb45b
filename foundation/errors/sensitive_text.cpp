#include "foundation/errors/sensitive_text.h"

#include <cstdint>
#include <vector>

namespace tarvex::foundation {
namespace {

// One character of the input: its bytes and its width in UTF-16 code units.
struct Character {
  size_t offset;
  size_t length;
  size_t units;
};

// Length of the well-formed UTF-8 sequence at the start of the text, or 0 when there is none.
size_t SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string SensitiveText::Mask(std::string_view text) {
  std::vector<Character> characters;
  size_t totalUnits = 0;
  for (size_t offset = 0; offset < text.size();) {
    size_t length = SequenceLength(text.substr(offset));
    const size_t units = length == 4 ? 2 : 1;
    if (length == 0) length = 1;
    characters.push_back(Character{offset, length, units});
    totalUnits += units;
    offset += length;
  }

  const size_t maskUnits = totalUnits / 2;
  std::string result;
  result.reserve(text.size());
  size_t masked = 0;
  for (const Character& character : characters) {
    if (masked < maskUnits) {
      result.append(character.units, '*');
      masked += character.units;
    } else {
      result.append(text.substr(character.offset, character.length));
    }
  }
  return result;
}

}  // namespace tarvex::foundation

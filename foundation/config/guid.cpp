/*
 * Creates, reads and writes GUIDs around one rule: bytes[] follows the order of the text, so
 * parsing and printing walk the bytes from front to back. Only the two memory layout conversions
 * reorder bytes, and both use the same swap because it is its own inverse.
 */
#include "foundation/config/guid.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace tarvex::foundation {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Guid Guid::NewRandom() {
  Guid guid;
  if (RAND_bytes(guid.bytes.data(), static_cast<int>(guid.bytes.size())) != 1) {
    throw std::runtime_error("the random generator failed");
  }
  // Keeps the low four bits and sets the version to 4: 0xB7 becomes 0x47.
  guid.bytes[6] = static_cast<uint8_t>((guid.bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits below the variant bits, binary 10: 0xFF becomes 0xBF.
  guid.bytes[8] = static_cast<uint8_t>((guid.bytes[8] & 0x3F) | 0x80);
  return guid;
}

Guid Guid::Parse(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const size_t first = text.find_first_not_of(kSpace);
  // Text with nothing but white space is handled apart, since npos as a start would make substr
  // throw std::out_of_range.
  text = first == std::string_view::npos ? std::string_view()
                                         : text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  // 38 is the 36 characters plus both braces. With a single brace the length is 37, which the next
  // check refuses.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) throw std::invalid_argument("not a GUID text");
  Guid guid;
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') throw std::invalid_argument("not a GUID text");
      ++i;
      continue;
    }
    const int high = HexValue(text[i]);
    // Reading i + 1 stays in range: every digit group has an even length, so a pair never crosses
    // a hyphen position and the last one starts at 34.
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) throw std::invalid_argument("not a GUID text");
    guid.bytes[byte++] = static_cast<uint8_t>(high << 4 | low);
    i += 2;
  }
  return guid;
}

std::string Guid::ToString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes land at text positions 8, 13, 18 and 23, the ones Parse requires.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0xF]);
  }
  return text;
}

namespace {

// Reverses each of the first three fields; applying it twice gives the input back.
std::array<uint8_t, 16> SwapFieldOrder(const std::array<uint8_t, 16>& in) {
  return {in[3], in[2], in[1], in[0], in[5], in[4], in[7], in[6],
          in[8], in[9], in[10], in[11], in[12], in[13], in[14], in[15]};
}

}  // namespace

Guid::MemoryLayout Guid::ToMemoryLayout() const {
  return SwapFieldOrder(bytes);
}

Guid Guid::FromMemoryLayout(const MemoryLayout& layout) {
  return Guid{SwapFieldOrder(layout)};
}

}  // namespace tarvex::foundation

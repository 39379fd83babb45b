#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarvex::foundation {

// The bytes as upper-case hexadecimal digits, two a byte, nothing between them. Header-only so that the
// platform layers can use it without linking the foundation.
inline std::string HexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

}  // namespace tarvex::foundation

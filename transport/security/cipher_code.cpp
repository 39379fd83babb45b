/*
 * Converts 16-bit cipher codes between three forms: the number, a two-character name and a
 * two-byte encoding. Names put the high byte first and the encoding puts the low byte first, so
 * 0x4142 pairs with the text "AB" but with the bytes 42 41.
 */
#include "transport/security/cipher_code.h"

namespace tarvex::transport {

// Length in bytes; 0 means the code has no case here, so check for it before sizing a key.
int32_t CipherCode::KeyLength(uint16_t code) {
  switch (code) {
    case kTripleDes:
      return 24;
    case kAes128:
      return 16;
    case kAes192:
      return 24;
    case kAes256:
      return 32;
    case kRc4:
      return 16;
    default:
      return 0;
  }
}

std::string CipherCode::Name(uint16_t code) {
  if (!IsKnown(code)) return {};
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Names follow each other without separators, and an odd last character is dropped. Unknown codes
// are kept; ParseNames filters them out, preserving order and duplicates.
std::vector<uint16_t> CipherCode::CodesOfNames(std::string_view names) {
  std::vector<uint16_t> codes;
  for (std::size_t i = 0; i + 1 < names.size(); i += 2) {
    codes.push_back(
        static_cast<uint16_t>((static_cast<uint8_t>(names[i]) << 8) | static_cast<uint8_t>(names[i + 1])));
  }
  return codes;
}

std::vector<uint16_t> CipherCode::ParseNames(std::string_view names) {
  std::vector<uint16_t> codes;
  for (uint16_t code : CodesOfNames(names)) {
    if (IsKnown(code)) codes.push_back(code);
  }
  return codes;
}

std::string CipherCode::NamesOf(std::span<const uint16_t> codes) {
  std::string names;
  for (uint16_t code : codes) names += Name(code);
  return names;
}

std::vector<uint16_t> CipherCode::FromBytes(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> codes;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    codes.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return codes;
}

std::vector<uint8_t> CipherCode::ToBytes(std::span<const uint16_t> codes) {
  std::vector<uint8_t> bytes;
  for (uint16_t code : codes) {
    bytes.push_back(static_cast<uint8_t>(code & 0xFF));
    bytes.push_back(static_cast<uint8_t>(code >> 8));
  }
  return bytes;
}

}  // namespace tarvex::transport

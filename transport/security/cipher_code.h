// The session ciphers by their 16-bit codes: two ASCII letters, the first in the high byte.
//
//   code    name  cipher      key length
//   0x3333  33    Triple DES  24 bytes
//   0x4132  A2    AES-128     16 bytes
//   0x4133  A3    AES-192     24 bytes
//   0x4134  A4    AES-256     32 bytes
//   0x5232  R2    RC4-128     16 bytes
//
// A cipher list travels as codes, as bytes (each code low byte first) or as a text of names back to back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::transport {

class CipherCode {
 public:
  static constexpr uint16_t kTripleDes = 0x3333;
  static constexpr uint16_t kAes128 = 0x4132;
  static constexpr uint16_t kAes192 = 0x4133;
  static constexpr uint16_t kAes256 = 0x4134;
  static constexpr uint16_t kRc4 = 0x5232;

  static bool IsKnown(uint16_t code) { return KeyLength(code) != 0; }
  // 0 for a code outside the table.
  static int32_t KeyLength(uint16_t code);
  // The two letters; empty for a code outside the table.
  static std::string Name(uint16_t code);

  // Names at positions 0, 2, 4, ...; a trailing single character is ignored and unknown names skipped.
  static std::vector<uint16_t> ParseNames(std::string_view names);
  // Each pair of letters read as one big-endian code, without checking it against the table.
  static std::vector<uint16_t> CodesOfNames(std::string_view names);
  // The names of the known codes, back to back.
  static std::string NamesOf(std::span<const uint16_t> codes);
  // Consecutive codes, low byte first; an odd last byte is ignored.
  static std::vector<uint16_t> FromBytes(std::span<const uint8_t> bytes);
  static std::vector<uint8_t> ToBytes(std::span<const uint16_t> codes);
};

}  // namespace tarvex::transport

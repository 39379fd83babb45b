#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/testing/hex_bytes.h"
#include "netclient/wire/wire_record.h"

// Byte helpers shared by the record protocol's tests.
namespace tarvex::netclient::test {

// "00 05 0A" -> {0x00, 0x05, 0x0A}; spaces are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) { return foundation::FromHex(text); }

// The spaced upper-case form the golden tables are written in.
inline std::string ToHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text.push_back(' ');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline std::vector<uint8_t> Zeros(size_t count) {
  return std::vector<uint8_t>(count, 0);
}

// A GUID whose bytes are first, first + 1, ... first + 15.
inline Guid MakeGuid(uint8_t first) {
  Guid guid;
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = static_cast<uint8_t>(first + i);
  return guid;
}

inline std::vector<uint8_t> Bytes(const Guid& guid) {
  return {guid.begin(), guid.end()};
}

}  // namespace tarvex::netclient::test

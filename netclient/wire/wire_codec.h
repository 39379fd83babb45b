#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

// Conversions between wire records and bytes, and the fixed-capacity text fields of the record protocol.
// Every text goes through foundation::SharedTextEncoding (UTF-8), the one encoding both ends share: U+0000 is
// the only character that produces a zero byte, so a field's text ends at its first zero byte.
// Argument errors are std::invalid_argument. All members are stateless and thread-safe.
class WireCodec {
 public:
  // The first `length` bytes of the record's layout (its wire image when length is [1] + 2).
  static std::vector<uint8_t> ToBytes(int32_t length, const WireRecord& record);

  // The record of type T read from received bytes (see WireRecord for short and long records).
  template <class T>
  static T FromBytes(std::span<const uint8_t> bytes) {
    return T::FromBytes(bytes);
  }

  // A zero-filled field of `capacity` bytes holding the encoded text and one zero byte; used = their count.
  static std::vector<uint8_t> EncodeText(int32_t capacity, std::string_view text, int32_t& used);
  // A field of `capacity` bytes with the bytes copied to its start.
  static std::vector<uint8_t> CopyBytes(int32_t capacity, std::span<const uint8_t> bytes);
  // The text of the bytes before the first zero byte (all bytes when there is none).
  static std::string DecodeText(std::span<const uint8_t> field);
  // Writes the encoded text and one zero byte at the offset; returns their count, or 0 (nothing written) when
  // they do not fit before the end of the target.
  static int32_t WriteTextAt(std::span<uint8_t> target, int32_t offset, std::string_view text);
};

}  // namespace tarvex::netclient

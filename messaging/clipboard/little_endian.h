/*
 * Moves 32-bit and 64-bit integers between byte spans and host values by shifting single bytes, so
 * the result does not depend on the host's byte order. The signed and 64-bit forms are built on
 * ReadU32 and WriteU32.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvex::messaging::little_endian {

// Fixed-offset reads and writes of the clipboard layouts. Callers check the range first: these do not.
inline uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset) {
  return bytes[offset] | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}
inline int32_t ReadI32(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<int32_t>(ReadU32(bytes, offset));
}
inline int64_t ReadI64(std::span<const uint8_t> bytes, size_t offset) {
  // The high half is widened first, since shifting a 32-bit value by 32 is undefined. The low half
  // stays unsigned, so its top bit cannot spread into the high half.
  return static_cast<int64_t>(ReadU32(bytes, offset) | (static_cast<uint64_t>(ReadU32(bytes, offset + 4)) << 32));
}
inline void WriteU32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void WriteI32(std::span<uint8_t> bytes, size_t offset, int32_t value) {
  WriteU32(bytes, offset, static_cast<uint32_t>(value));
}
inline void WriteI64(std::span<uint8_t> bytes, size_t offset, int64_t value) {
  WriteU32(bytes, offset, static_cast<uint32_t>(static_cast<uint64_t>(value)));
  WriteU32(bytes, offset + 4, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
}

}  // namespace tarvex::messaging::little_endian

#pragma once

#include <cstdint>
#include <span>

namespace tarvex::transport {

// Network byte order (most significant byte first). Every read and write is bounds-checked and throws
// std::out_of_range when it would pass the end of the array.
class BigEndian {
 public:
  static uint16_t Swap16(uint16_t value);
  static uint32_t Swap32(uint32_t value);
  static uint64_t Swap64(uint64_t value);

  static uint16_t ReadUInt16(std::span<const uint8_t> bytes, std::size_t position);
  static uint32_t ReadUInt32(std::span<const uint8_t> bytes, std::size_t position);
  static uint64_t ReadUInt64(std::span<const uint8_t> bytes, std::size_t position);
  static int16_t ReadInt16(std::span<const uint8_t> bytes, std::size_t position);
  static int32_t ReadInt32(std::span<const uint8_t> bytes, std::size_t position);
  // The high 32-bit half shifted left by 32, or-ed with the unsigned low half.
  static int64_t ReadInt64(std::span<const uint8_t> bytes, std::size_t position);

  static void WriteUInt16(std::span<uint8_t> bytes, std::size_t position, uint16_t value);
  static void WriteUInt32(std::span<uint8_t> bytes, std::size_t position, uint32_t value);
  static void WriteUInt64(std::span<uint8_t> bytes, std::size_t position, uint64_t value);
  static void WriteInt16(std::span<uint8_t> bytes, std::size_t position, int16_t value);
  static void WriteInt32(std::span<uint8_t> bytes, std::size_t position, int32_t value);
  static void WriteInt64(std::span<uint8_t> bytes, std::size_t position, int64_t value);
};

}  // namespace tarvex::transport

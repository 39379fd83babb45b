/*
 * Reads and writes integers most significant byte first at a given position in a span. The public
 * methods mostly pass their width to ReadN or WriteN, which check the bounds before touching a
 * byte; signed forms reuse the unsigned bit pattern.
 */
#include "transport/websocket/big_endian.h"

#include <stdexcept>

namespace tarvex::transport {

namespace {

// The position is compared first so that the subtraction cannot wrap, and position + width is
// never formed because it could overflow. With size 7, position 6 and width 2, one byte is left
// and the call throws.
void Check(std::size_t size, std::size_t position, std::size_t width) {
  if (position > size || size - position < width) throw std::out_of_range("big-endian access past the end");
}

uint64_t ReadN(std::span<const uint8_t> bytes, std::size_t position, std::size_t width) {
  Check(bytes.size(), position, width);
  uint64_t value = 0;
  // Each step moves the earlier bytes up by eight bits: 01 02 gives 0x01, then 0x0102.
  for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes[position + i];
  return value;
}

void WriteN(std::span<uint8_t> bytes, std::size_t position, std::size_t width, uint64_t value) {
  Check(bytes.size(), position, width);
  // Fills from the last byte back, taking the low byte each time: 0x0102 stores 02, then 01 before
  // it. The check comes first, so a refused write leaves the span unchanged.
  for (std::size_t i = width; i-- > 0;) {
    bytes[position + i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace

uint16_t BigEndian::Swap16(uint16_t value) {
  // The shift is done in int and keeps bits above the sixteenth, which the cast drops: 0x0102
  // gives 0x010201, then 0x0201.
  return static_cast<uint16_t>((value >> 8) | (value << 8));
}
uint32_t BigEndian::Swap32(uint32_t value) {
  return __builtin_bswap32(value);
}
uint64_t BigEndian::Swap64(uint64_t value) {
  return __builtin_bswap64(value);
}

uint16_t BigEndian::ReadUInt16(std::span<const uint8_t> bytes, std::size_t position) {
  return static_cast<uint16_t>(ReadN(bytes, position, 2));
}
uint32_t BigEndian::ReadUInt32(std::span<const uint8_t> bytes, std::size_t position) {
  return static_cast<uint32_t>(ReadN(bytes, position, 4));
}
uint64_t BigEndian::ReadUInt64(std::span<const uint8_t> bytes, std::size_t position) {
  return ReadN(bytes, position, 8);
}
int16_t BigEndian::ReadInt16(std::span<const uint8_t> bytes, std::size_t position) {
  return static_cast<int16_t>(ReadUInt16(bytes, position));
}
int32_t BigEndian::ReadInt32(std::span<const uint8_t> bytes, std::size_t position) {
  return static_cast<int32_t>(ReadUInt32(bytes, position));
}
int64_t BigEndian::ReadInt64(std::span<const uint8_t> bytes, std::size_t position) {
  // Checks all eight bytes up front, so the two half reads below are both in range.
  Check(bytes.size(), position, 8);
  // The low half must stay unsigned: for -2 it is 0xFFFFFFFE, and a sign-extended low half would
  // overwrite the high half with ones whenever its top bit is set.
  return static_cast<int64_t>((static_cast<uint64_t>(ReadUInt32(bytes, position)) << 32) |
                              ReadUInt32(bytes, position + 4));
}

void BigEndian::WriteUInt16(std::span<uint8_t> bytes, std::size_t position, uint16_t value) {
  WriteN(bytes, position, 2, value);
}
void BigEndian::WriteUInt32(std::span<uint8_t> bytes, std::size_t position, uint32_t value) {
  WriteN(bytes, position, 4, value);
}
void BigEndian::WriteUInt64(std::span<uint8_t> bytes, std::size_t position, uint64_t value) {
  WriteN(bytes, position, 8, value);
}
void BigEndian::WriteInt16(std::span<uint8_t> bytes, std::size_t position, int16_t value) {
  WriteN(bytes, position, 2, static_cast<uint16_t>(value));
}
void BigEndian::WriteInt32(std::span<uint8_t> bytes, std::size_t position, int32_t value) {
  WriteN(bytes, position, 4, static_cast<uint32_t>(value));
}
void BigEndian::WriteInt64(std::span<uint8_t> bytes, std::size_t position, int64_t value) {
  WriteN(bytes, position, 8, static_cast<uint64_t>(value));
}

}  // namespace tarvex::transport

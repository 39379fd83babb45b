/*
 * Walks a shared byte buffer from front to back and turns it into integers, byte copies and texts.
 * The reads of a known size go through Take, which checks the bound and moves position_. The
 * zero-terminated read looks ahead for its end first and then takes what it found.
 */
#include "netclient/wire/little_endian_reader.h"

#include <algorithm>

#include "foundation/common/shared_text_encoding.h"
#include "netclient/errors/message_format_exception.h"

namespace tarvex::netclient {

// A null pointer becomes an empty buffer, so Remaining() and Take can dereference bytes_ without a
// check.
LittleEndianReader::LittleEndianReader(std::shared_ptr<const std::vector<uint8_t>> bytes)
    : bytes_(bytes ? std::move(bytes) : std::make_shared<const std::vector<uint8_t>>()) {}

std::span<const uint8_t> LittleEndianReader::Take(size_t count) {
  // position_ never passes the buffer's size, so this comparison cannot wrap, as position_ + count
  // could for a huge count.
  if (count > Remaining()) throw MessageFormatException("a value runs past the end of the received bytes");
  const auto taken = std::span<const uint8_t>(*bytes_).subspan(position_, count);
  position_ += count;
  return taken;
}

uint8_t LittleEndianReader::ReadByte() {
  return Take(1)[0];
}

uint16_t LittleEndianReader::ReadUInt16() {
  const auto b = Take(2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t LittleEndianReader::ReadUInt32() {
  const auto b = Take(4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

int32_t LittleEndianReader::ReadInt32() {
  return static_cast<int32_t>(ReadUInt32());
}

int64_t LittleEndianReader::ReadInt64() {
  const auto b = Take(8);
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value |= uint64_t{b[i]} << (8 * i);
  return static_cast<int64_t>(value);
}

std::vector<uint8_t> LittleEndianReader::ReadBytes(size_t count) {
  const auto b = Take(count);
  return {b.begin(), b.end()};
}

std::string LittleEndianReader::ReadText(size_t byteCount) {
  return foundation::SharedTextEncoding::Decode(Take(byteCount));
}

std::string LittleEndianReader::ReadZeroTerminatedText() {
  const auto rest = std::span<const uint8_t>(*bytes_).subspan(position_);
  const auto zero = std::find(rest.begin(), rest.end(), uint8_t{0});
  if (zero == rest.end()) throw MessageFormatException("a text without its terminator");
  // The + 1 consumes the terminator too: for 'a', 'b', 0 this takes 3 bytes and decodes the first
  // 2.
  const auto text = Take(static_cast<size_t>(zero - rest.begin()) + 1);
  return foundation::SharedTextEncoding::Decode(text.first(text.size() - 1));
}

}  // namespace tarvex::netclient

/*
 * Turns payload bytes into integers, byte vectors and text. Each read goes through Take, which
 * checks the count, advances the position and returns a view that the readers assemble or copy
 * from.
 */
#include "messaging/server/payload_reader.h"

#include "foundation/common/shared_text_encoding.h"
#include "messaging/server/message_format_error.h"

namespace tarvex::messaging {

std::span<const uint8_t> PayloadReader::Take(size_t count) {
  // position_ never passes the size, so the subtraction cannot wrap, whereas position_ + count
  // could for a huge count.
  if (poisoned_ || count > bytes_.size() - position_) {
    poisoned_ = true;
    throw MessageFormatError("read past the end of the payload");
  }
  auto taken = bytes_.subspan(position_, count);
  position_ += count;
  return taken;
}

uint16_t PayloadReader::ReadUInt16() {
  auto b = Take(2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t PayloadReader::ReadUInt32() {
  auto b = Take(4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

int32_t PayloadReader::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

int64_t PayloadReader::ReadInt64() {
  // Separate statements fix the order, low half first; operands of one expression could be
  // evaluated either way round.
  const uint64_t low = ReadUInt32();
  const uint64_t high = ReadUInt32();
  return static_cast<int64_t>(low | (high << 32));
}

std::vector<uint8_t> PayloadReader::ReadBytes(size_t count) {
  auto b = Take(count);
  return {b.begin(), b.end()};
}

std::string PayloadReader::ReadText(size_t byteCount) {
  return foundation::SharedTextEncoding::Decode(Take(byteCount));
}

}  // namespace tarvex::messaging

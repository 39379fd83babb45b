/*
 * Packs and unpacks little-endian fields at byte offsets in a record's fixed array. For a built
 * record, a header setter first writes the length byte for the full layout, and SetTextField or
 * CutLength then lowers it to the part in use, so that order matters. ToBytes reads the length
 * byte back through WireSize to decide how many bytes to copy out. Received bytes enter through
 * Load, and the getters read the same array.
 */
#include "netclient/wire/wire_record.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/config/guid.h"
#include "netclient/wire/wire_codec.h"

namespace tarvex::netclient {

std::string FormatGuid(const Guid& g) {
  return foundation::Guid::FromMemoryLayout(g).ToString();
}

WireRecord::WireRecord(size_t fullSize, size_t fixedWireSize)
    : fullSize_(static_cast<uint16_t>(fullSize)),
      receivedSize_(static_cast<uint16_t>(fullSize)),
      fixedWireSize_(static_cast<uint8_t>(fixedWireSize)) {}

std::vector<uint8_t> WireRecord::ToBytes() const {
  return WireCodec::ToBytes(static_cast<int32_t>(WireSize()), *this);
}

void WireRecord::SetControlHeader(uint8_t code) {
  bytes_[0] = 0x00;
  // For the largest layout, 258 bytes, this is 256 and wraps to 0, so such a record needs a later
  // CutLength to carry a true length.
  bytes_[1] = static_cast<uint8_t>(fullSize_ - 2);
  bytes_[2] = code;
}

void WireRecord::SetTypedHeader(uint8_t type, uint8_t subtype) {
  bytes_[0] = 0xF9;
  bytes_[1] = static_cast<uint8_t>(fullSize_ - 2);
  bytes_[2] = type;
  bytes_[3] = subtype;
}

void WireRecord::Load(std::span<const uint8_t> received) {
  const size_t count = std::min(received.size(), size_t{fullSize_});
  std::copy_n(received.begin(), count, bytes_.begin());
  // Keeps the peer's count even when it exceeds the layout, so a reader can tell missing bytes
  // from real zeros; the cap stops a huge count from wrapping to a small one.
  receivedSize_ = static_cast<uint16_t>(std::min(received.size(), size_t{0xFFFF}));
}

uint16_t WireRecord::U16(size_t offset) const {
  return static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
}

uint32_t WireRecord::U32(size_t offset) const {
  // Widening before the shift keeps a top byte of 0x80 or more out of the sign bit of int.
  return uint32_t{bytes_[offset]} | uint32_t{bytes_[offset + 1]} << 8 | uint32_t{bytes_[offset + 2]} << 16 |
         uint32_t{bytes_[offset + 3]} << 24;
}

uint64_t WireRecord::U64(size_t offset) const {
  return uint64_t{U32(offset)} | uint64_t{U32(offset + 4)} << 32;
}

Guid WireRecord::GuidAt(size_t offset) const {
  Guid guid;
  std::copy_n(bytes_.begin() + offset, guid.size(), guid.begin());
  return guid;
}

std::string WireRecord::TextField(size_t offset, size_t capacity) const {
  return WireCodec::DecodeText(Field(offset, capacity));
}

void WireRecord::SetU16(size_t offset, uint16_t value) {
  bytes_[offset] = static_cast<uint8_t>(value);
  bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void WireRecord::SetU32(size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void WireRecord::SetU64(size_t offset, uint64_t value) {
  for (size_t i = 0; i < 8; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void WireRecord::SetGuid(size_t offset, const Guid& guid) {
  std::copy(guid.begin(), guid.end(), bytes_.begin() + offset);
}

void WireRecord::SetTextField(size_t offset, size_t capacity, std::string_view text) {
  int32_t used = 0;
  const auto field = WireCodec::EncodeText(static_cast<int32_t>(capacity), text, used);
  // The length byte counts the bytes after it; past 255 it would wrap and frame the record wrongly.
  if (fullSize_ - 2 - capacity + static_cast<size_t>(used) > 255) {
    throw std::invalid_argument("text too long for its record: the length byte would pass 255");
  }
  // Copied only after both checks, so a refused text leaves the record unchanged; the zero-filled
  // field also wipes the tail of a longer earlier text.
  std::copy(field.begin(), field.end(), bytes_.begin() + offset);
  CutLength(capacity, static_cast<size_t>(used));
}

void WireRecord::CutLength(size_t capacity, size_t used) {
  bytes_[1] = static_cast<uint8_t>(fullSize_ - 2 - capacity + used);
}

}  // namespace tarvex::netclient

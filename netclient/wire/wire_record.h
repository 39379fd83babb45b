#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::netclient {

// A 16-byte identifier in the GUID memory layout: u32, u16, u16 little-endian, then 8 bytes as they are. The
// record protocol copies it verbatim in both directions. foundation::Guid::FromMemoryLayout and ToMemoryLayout
// convert between it and the text-order form.
using Guid = std::array<uint8_t, 16>;

// The standard text form of a GUID (lower case, 8-4-4-4-12), reading the first three fields little-endian.
std::string FormatGuid(const Guid& guid);

// One record of the record protocol in its full fixed layout. Byte 0 is the lead byte; control and typed
// records carry a length byte at 1 that counts the bytes after it, so [1] + 2 bytes go on the wire and the
// unused rest of a text field never does. Lead-value records have a fixed wire size instead.
//
// Built records start from an all-zero layout. A received record is copied into the layout up to its received
// length; bytes past that length are never read from the peer's buffer and read as zero, and bytes past the
// layout are ignored. Whether a received record is long enough for its fixed fields is checked by the reader
// (FixedSize of each record type), so the getters below never fail.
class WireRecord {
 public:
  static constexpr size_t kMaxFullSize = 258;

  size_t FullSize() const { return fullSize_; }
  // How many bytes the record had when it was received; the full size for a built record.
  size_t ReceivedSize() const { return receivedSize_; }
  uint8_t Lead() const { return bytes_[0]; }
  uint8_t LengthByte() const { return bytes_[1]; }
  // The code of a control record, the type of a typed record.
  uint8_t Code() const { return bytes_[2]; }
  uint8_t Subtype() const { return bytes_[3]; }
  // The number of bytes that go on the wire.
  size_t WireSize() const { return fixedWireSize_ != 0 ? fixedWireSize_ : size_t{LengthByte()} + 2; }
  std::span<const uint8_t> Layout() const { return {bytes_.data(), fullSize_}; }
  // The wire image: the first WireSize() bytes of the layout.
  std::vector<uint8_t> ToBytes() const;

  uint8_t U8(size_t offset) const { return bytes_[offset]; }
  uint16_t U16(size_t offset) const;
  uint32_t U32(size_t offset) const;
  uint64_t U64(size_t offset) const;
  Guid GuidAt(size_t offset) const;
  std::span<const uint8_t> Field(size_t offset, size_t size) const { return {bytes_.data() + offset, size}; }
  // The field's text: the bytes before its first zero byte, or the whole field when it has none.
  std::string TextField(size_t offset, size_t capacity) const;

 protected:
  // A zero layout of the given size; fixedWireSize 0 means "[1] + 2".
  explicit WireRecord(size_t fullSize, size_t fixedWireSize = 0);
  // Control header [0x00, full size - 2, code]; typed header [0xF9, full size - 2, type, subtype].
  void SetControlHeader(uint8_t code);
  void SetTypedHeader(uint8_t type, uint8_t subtype);

  // Copies a received record into the layout (see the class comment).
  void Load(std::span<const uint8_t> received);
  // The empty record given, loaded from received bytes: the body of every layout's FromBytes.
  template <class R>
  static R LoadInto(R record, std::span<const uint8_t> received) {
    record.Load(received);
    return record;
  }

  void SetU8(size_t offset, uint8_t value) { bytes_[offset] = value; }
  void SetU16(size_t offset, uint16_t value);
  void SetU32(size_t offset, uint32_t value);
  void SetU64(size_t offset, uint64_t value);
  void SetGuid(size_t offset, const Guid& guid);
  std::span<uint8_t> MutableField(size_t offset, size_t size) { return {bytes_.data() + offset, size}; }
  // Encodes the text and its zero byte into the field and cuts the length byte to the used size. Refuses
  // (std::invalid_argument) a text that does not fit, and one that would make the length byte pass 255.
  void SetTextField(size_t offset, size_t capacity, std::string_view text);
  // Cuts the length byte to end `used` bytes into a variable area of the given capacity at the layout's end.
  void CutLength(size_t capacity, size_t used);

 private:
  std::array<uint8_t, kMaxFullSize> bytes_{};
  uint16_t fullSize_;
  uint16_t receivedSize_;
  uint8_t fixedWireSize_;
};

}  // namespace tarvex::netclient

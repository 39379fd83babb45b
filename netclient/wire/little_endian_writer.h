#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tarvex::netclient {

// Appends little-endian values and raw bytes to a growing buffer: the writing side of LittleEndianReader,
// for the payloads the stream channel sends.
class LittleEndianWriter {
 public:
  void WriteUInt16(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
  }
  void WriteInt32(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(v >> shift));
  }
  void WriteBytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tarvex::netclient

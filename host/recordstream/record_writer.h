/*
 * Serialises record fields into a byte vector that the caller owns. Writes go to the end, so the
 * difference between two Size calls measures a record, and Truncate with the earlier size takes it
 * back.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::host {

// Appends little-endian values to a byte vector.
class RecordWriter {
 public:
  explicit RecordWriter(std::vector<uint8_t>& out) : out_(out) {}

  void WriteU8(uint8_t value) { out_.push_back(value); }
  void WriteU16(uint16_t value) { WriteLittleEndian(value, 2); }
  void WriteU32(uint32_t value) { WriteLittleEndian(value, 4); }
  void WriteU64(uint64_t value) { WriteLittleEndian(value, 8); }
  void WriteBytes(std::span<const uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  size_t Size() const { return out_.size(); }
  // Drops what was written after `size`.
  void Truncate(size_t size) { out_.resize(size); }

 private:
  void WriteLittleEndian(uint64_t value, int size) {
    // Taking the lowest byte first fixes the order whatever the machine's own: 0x0102 with size 2
    // appends 02, then 01.
    for (int i = 0; i < size; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  std::vector<uint8_t>& out_;
};

}  // namespace tarvex::host

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvex::host {

// Reads little-endian values from a window of bytes. Every read is checked against the window: a read past its
// end throws InvalidRecordData and consumes nothing.
class RecordReader {
 public:
  explicit RecordReader(std::span<const uint8_t> window) : window_(window) {}

  uint16_t ReadU16() { return static_cast<uint16_t>(ReadLittleEndian(2)); }
  uint32_t ReadU32() { return static_cast<uint32_t>(ReadLittleEndian(4)); }
  uint64_t ReadU64() { return ReadLittleEndian(8); }
  // The next `count` bytes, a view into the window.
  std::span<const uint8_t> ReadBytes(uint64_t count);
  // A reader over the next `count` bytes, which this reader skips.
  RecordReader Window(uint64_t count) { return RecordReader(ReadBytes(count)); }

  size_t Remaining() const { return window_.size() - position_; }

 private:
  uint64_t ReadLittleEndian(int size);
  void Require(uint64_t count) const;

  std::span<const uint8_t> window_;
  size_t position_ = 0;
};

}  // namespace tarvex::host

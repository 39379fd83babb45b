#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvex::messaging {

// Reads little-endian values from a message payload, front to back. Every read is bounds-checked: a read past
// the end throws MessageFormatError and poisons the reader, so every later read fails too and nothing is ever
// read from the wrong place. Texts are decoded with the shared text encoding. The bytes must outlive the
// reader; not thread-safe.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t Position() const { return position_; }
  size_t Remaining() const { return poisoned_ ? 0 : bytes_.size() - position_; }
  bool IsPoisoned() const { return poisoned_; }

  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  int64_t ReadInt64();
  std::vector<uint8_t> ReadBytes(size_t count);
  std::string ReadText(size_t byteCount);

 private:
  std::span<const uint8_t> Take(size_t count);

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool poisoned_ = false;
};

}  // namespace tarvex::messaging

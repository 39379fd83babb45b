#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarvex::netclient {

// Reads little-endian values and texts from received bytes, front to back. Every read is bounds-checked: a
// read past the end throws MessageFormatException and moves nothing, since the bytes come from a peer. Texts
// are decoded with the one shared text encoding (UTF-8). Keeps the bytes alive itself; not thread-safe.
class LittleEndianReader {
 public:
  explicit LittleEndianReader(std::shared_ptr<const std::vector<uint8_t>> bytes);

  size_t Position() const { return position_; }
  size_t Remaining() const { return bytes_->size() - position_; }

  uint8_t ReadByte();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  int64_t ReadInt64();
  std::vector<uint8_t> ReadBytes(size_t count);
  // The text of the next byteCount bytes.
  std::string ReadText(size_t byteCount);
  // The text up to the next zero byte, which is consumed too; refused when no zero byte follows.
  std::string ReadZeroTerminatedText();

 private:
  std::span<const uint8_t> Take(size_t count);

  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  size_t position_ = 0;
};

}  // namespace tarvex::netclient

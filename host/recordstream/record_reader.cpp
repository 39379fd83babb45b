/*
 * Hands out bytes from a fixed window, moving position_ forward; the integer reads and Window all
 * pass through ReadBytes and its bounds check.
 */
#include "host/recordstream/record_reader.h"

#include <string>

#include "host/recordstream/invalid_record_data.h"

namespace tarvex::host {

void RecordReader::Require(uint64_t count) const {
  // Compares with what is left instead of adding to position_, so a huge count cannot wrap around
  // and pass.
  if (count > Remaining()) {
    throw InvalidRecordData("record field of " + std::to_string(count) + " bytes runs past the record (" +
                            std::to_string(Remaining()) + " bytes left)");
  }
}

std::span<const uint8_t> RecordReader::ReadBytes(uint64_t count) {
  Require(count);
  const auto bytes = window_.subspan(position_, static_cast<size_t>(count));
  position_ += static_cast<size_t>(count);
  return bytes;
}

uint64_t RecordReader::ReadLittleEndian(int size) {
  const auto bytes = ReadBytes(static_cast<uint64_t>(size));
  uint64_t value = 0;
  // Runs from the last byte to the first, so the last ends up highest: 40 9C 00 00 becomes 0x9C40,
  // or 40000.
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[static_cast<size_t>(i)];
  return value;
}

}  // namespace tarvex::host

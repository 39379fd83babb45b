/*
 * Builds a record over a shared buffer and writes it as 24 fixed bytes followed by the chosen
 * slice. Both constructors set the range through SetData, whose check lets Bytes slice the buffer
 * without testing again.
 */
#include "host/recordstream/payload_record.h"

#include <stdexcept>

namespace tarvex::host {

PayloadRecord::PayloadRecord(uint16_t channel, uint16_t flags, uint64_t timestamp, uint64_t auxiliary,
                             Buffer data)
    : StreamRecord(StreamRecordType::kPayloadRecord),
      channel_(channel), flags_(flags), timestamp_(timestamp), auxiliary_(auxiliary) {
  const auto size = data ? data->size() : 0;
  // Tested before the cast below, because a larger size would not survive the narrowing to
  // int32_t.
  if (size > static_cast<size_t>(INT32_MAX)) throw std::invalid_argument("payload data over 2 GiB");
  SetData(std::move(data), 0, static_cast<int32_t>(size));
}

PayloadRecord::PayloadRecord(uint16_t channel, uint16_t flags, uint64_t timestamp, uint64_t auxiliary,
                             Buffer data, int32_t offset, int32_t count)
    : StreamRecord(StreamRecordType::kPayloadRecord),
      channel_(channel), flags_(flags), timestamp_(timestamp), auxiliary_(auxiliary) {
  SetData(std::move(data), offset, count);
}

void PayloadRecord::SetData(Buffer data, int32_t offset, int32_t count) {
  const uint64_t size = data ? data->size() : 0;
  // The signs are tested first, since a negative value would turn into a huge unsigned one. The
  // sum is taken in 64 bits and cannot overflow: 2+2 in a 3-byte buffer gives 4 > 3 and throws,
  // while 3+0 passes as an empty range at the end.
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > size) {
    throw std::invalid_argument("payload range " + std::to_string(offset) + "+" + std::to_string(count) +
                                " lies outside its " + std::to_string(size) + "-byte buffer");
  }
  data_ = std::move(data);
  offset_ = offset;
  count_ = count;
}

std::span<const uint8_t> PayloadRecord::Bytes() const {
  // SetData accepts a null buffer only with count 0, so this return keeps the null pointer from
  // being dereferenced.
  if (count_ == 0) return {};
  return std::span<const uint8_t>(*data_).subspan(static_cast<size_t>(offset_), static_cast<size_t>(count_));
}

void PayloadRecord::WritePayload(RecordWriter& writer) const {
  writer.WriteU16(channel_);
  writer.WriteU16(flags_);
  writer.WriteU64(timestamp_);
  writer.WriteU64(auxiliary_);
  writer.WriteU32(static_cast<uint32_t>(count_));
  writer.WriteBytes(Bytes());
}

}  // namespace tarvex::host

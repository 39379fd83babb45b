#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/recordstream/stream_record.h"

namespace tarvex::host {

// Type 3: one block of media data with its time. The record shares ownership of the buffer that holds the
// data, so a queued record stays valid while its producer goes on with a buffer of its own.
class PayloadRecord final : public StreamRecord {
 public:
  using Buffer = std::shared_ptr<const std::vector<uint8_t>>;

  static constexpr int64_t kFixedLength = 24;

  PayloadRecord() : StreamRecord(StreamRecordType::kPayloadRecord) {}
  // The whole buffer (none: no data).
  PayloadRecord(uint16_t channel, uint16_t flags, uint64_t timestamp, uint64_t auxiliary, Buffer data);
  // `count` bytes of the buffer from `offset`. Throws std::invalid_argument when they do not lie inside it
  // (also for no buffer and a count other than 0).
  PayloadRecord(uint16_t channel, uint16_t flags, uint64_t timestamp, uint64_t auxiliary, Buffer data,
                int32_t offset, int32_t count);

  uint16_t Channel() const { return channel_; }
  void SetChannel(uint16_t channel) { channel_ = channel; }
  uint16_t Flags() const { return flags_; }
  void SetFlags(uint16_t flags) { flags_ = flags; }
  uint64_t Timestamp() const { return timestamp_; }
  void SetTimestamp(uint64_t timestamp) { timestamp_ = timestamp; }
  uint64_t Auxiliary() const { return auxiliary_; }
  void SetAuxiliary(uint64_t auxiliary) { auxiliary_ = auxiliary; }
  const Buffer& Data() const { return data_; }
  int32_t Offset() const { return offset_; }
  int32_t Count() const { return count_; }
  // Replaces buffer, offset and count together, with the constructor's check.
  void SetData(Buffer data, int32_t offset, int32_t count);
  // The bytes that the record carries.
  std::span<const uint8_t> Bytes() const;

  int64_t PayloadLength() const override { return kFixedLength + count_; }
  void WritePayload(RecordWriter& writer) const override;

 private:
  uint16_t channel_ = 0;
  uint16_t flags_ = 0;
  uint64_t timestamp_ = 0;
  uint64_t auxiliary_ = 0;
  Buffer data_;
  int32_t offset_ = 0;
  int32_t count_ = 0;
};

}  // namespace tarvex::host

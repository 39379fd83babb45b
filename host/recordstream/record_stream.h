#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/common/byte_stream.h"
#include "foundation/common/cancellation_token.h"
#include "host/recordstream/record_reader.h"
#include "host/recordstream/record_writer.h"
#include "host/recordstream/stream_record.h"

namespace tarvex::host {

// Reads and writes typed records. A received record is parsed inside a window of exactly the length its header
// announces: a field, count or nested record that runs past it is InvalidRecordData, and nothing is
// allocated from a peer's count before the bytes are there. Composites nest at most kMaxNesting deep.
class RecordStream {
 public:
  static constexpr int kMaxNesting = 8;

  // Throws InvalidRecordData, writing nothing, for a payload length that does not fit in 24 bits.
  static void WriteHeader(const StreamRecord& record, RecordWriter& writer);
  // The payload length in the header at `offset`; 0 when fewer than 4 bytes are there.
  static int32_t PeekLength(std::span<const uint8_t> bytes);

  // Reads the record at the start of `bytes`, which must hold it whole (else InvalidRecordData). The reader
  // moves on by 4 + the header's length, which `consumed` receives.
  static std::shared_ptr<StreamRecord> ReadRecord(std::span<const uint8_t> bytes, int32_t context,
                                                  size_t* consumed = nullptr);
  // Reads the header and the record from `reader`, taking exactly the header's length for the payload.
  static std::shared_ptr<StreamRecord> ReadRecord(RecordReader& reader, int32_t context);
  // Parses a payload of `type` that fills `payload` exactly as the header announced it.
  static std::shared_ptr<StreamRecord> CreateRecord(RecordReader& payload, uint8_t type, int32_t context);

  // Reads exactly `count` bytes; RecordStreamEnded when the stream ends first. Memory grows with the bytes
  // that arrive, never ahead of them by more than one read.
  static asio::awaitable<std::vector<uint8_t>> ReadExactlyAsync(foundation::ByteStream& stream, size_t count,
                                                                foundation::CancellationToken token = {});
  static asio::awaitable<std::shared_ptr<StreamRecord>> ReadRecordAsync(
      foundation::ByteStream& stream, int32_t context, foundation::CancellationToken token = {});
  // Writes the record, header and payload, in one write.
  static asio::awaitable<void> WriteRecordAsync(foundation::ByteStream& stream, const StreamRecord& record);

  // The record's wire form.
  static std::vector<uint8_t> Serialize(const StreamRecord& record);

 private:
  static std::shared_ptr<StreamRecord> ReadNested(RecordReader& reader, int32_t context, int depth);
  static std::shared_ptr<StreamRecord> CreateNested(RecordReader& payload, uint8_t type, int32_t context,
                                                    int depth);
};

}  // namespace tarvex::host

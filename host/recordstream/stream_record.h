#pragma once

#include <cstdint>

#include "host/recordstream/record_writer.h"

namespace tarvex::host {

enum class StreamRecordType : uint8_t {
  kTextRecord = 1,
  kDescriptorRecord = 2,
  kPayloadRecord = 3,
  kCompositeRecord = 4,
};

// One typed record of the media data stream: a 4-byte header (24-bit payload length, 8-bit type) and the
// payload of its type.
class StreamRecord {
 public:
  // The viewer-session protocol version that this framing belongs to.
  static constexpr int32_t Version = 3;
  static constexpr int32_t HeaderLength = 4;
  // The largest payload that the header's 24-bit length can announce.
  static constexpr int64_t kMaxPayloadLength = 0xFFFFFF;

  virtual ~StreamRecord() = default;

  StreamRecordType Type() const { return type_; }
  // The payload size in bytes. 64 bits wide so that an oversized record is caught when written, not wrapped.
  virtual int64_t PayloadLength() const = 0;
  int64_t TotalLength() const { return PayloadLength() + HeaderLength; }
  // The least payload a received record of the type must hold; 0 for an unknown type.
  static int64_t MinimumPayloadLength(StreamRecordType type);

  virtual void WritePayload(RecordWriter& writer) const = 0;
  // Header, then payload: exactly TotalLength bytes. Throws InvalidRecordData, writing nothing, when the
  // payload does not fit the header.
  void WriteTo(RecordWriter& writer) const;

 protected:
  explicit StreamRecord(StreamRecordType type) : type_(type) {}
  StreamRecord(const StreamRecord&) = default;
  StreamRecord& operator=(const StreamRecord&) = default;

 private:
  StreamRecordType type_;
};

}  // namespace tarvex::host

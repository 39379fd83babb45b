#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/recordstream/stream_record.h"

namespace tarvex::host {

// Type 4: a counted list of nested records, each complete with its header. ContentLength is kept by the
// constructors and Add; SetRecords leaves it as it is.
class CompositeRecord final : public StreamRecord {
 public:
  using Records = std::vector<std::shared_ptr<const StreamRecord>>;

  CompositeRecord() : StreamRecord(StreamRecordType::kCompositeRecord) {}
  // Throws std::invalid_argument for an empty list or a null entry.
  explicit CompositeRecord(Records records);
  explicit CompositeRecord(std::shared_ptr<const StreamRecord> record);

  void Add(std::shared_ptr<const StreamRecord> record);
  const Records& GetRecords() const { return records_; }
  void SetRecords(Records records) { records_ = std::move(records); }
  int64_t ContentLength() const { return contentLength_; }
  void SetContentLength(int64_t length) { contentLength_ = length; }

  int64_t PayloadLength() const override { return 4 + contentLength_; }
  void WritePayload(RecordWriter& writer) const override;

 private:
  Records records_;
  int64_t contentLength_ = 0;
};

}  // namespace tarvex::host

/*
 * Collects shared records and sums their full lengths as they are added, so the payload's size is
 * known before it is written.
 */
#include "host/recordstream/composite_record.h"

#include <stdexcept>

namespace tarvex::host {

CompositeRecord::CompositeRecord(Records records) : StreamRecord(StreamRecordType::kCompositeRecord) {
  if (records.empty()) throw std::invalid_argument("a composite record needs at least one record");
  for (auto& record : records) Add(std::move(record));
}

CompositeRecord::CompositeRecord(std::shared_ptr<const StreamRecord> record)
    : StreamRecord(StreamRecordType::kCompositeRecord) {
  Add(std::move(record));
}

void CompositeRecord::Add(std::shared_ptr<const StreamRecord> record) {
  if (!record) throw std::invalid_argument("a composite record cannot hold a null record");
  // Measured once, here: a record that changes size afterwards would leave the sum stale.
  contentLength_ += record->TotalLength();
  records_.push_back(std::move(record));
}

void CompositeRecord::WritePayload(RecordWriter& writer) const {
  // The count fills the 4 bytes PayloadLength adds: records of 20 and 30 bytes give 54.
  writer.WriteU32(static_cast<uint32_t>(records_.size()));
  for (const auto& record : records_) record->WriteTo(writer);
}

}  // namespace tarvex::host

/*
 * Puts a record's header and payload into a writer and checks the bytes written against the length
 * the record announces.
 */
#include "host/recordstream/stream_record.h"

#include <string>

#include "host/recordstream/invalid_record_data.h"
#include "host/recordstream/record_stream.h"

namespace tarvex::host {

int64_t StreamRecord::MinimumPayloadLength(StreamRecordType type) {
  switch (type) {
    // The smallest text payload is an empty text: a 4-byte code and a 4-byte length.
    case StreamRecordType::kTextRecord: return 8;
    case StreamRecordType::kDescriptorRecord: return 36;
    case StreamRecordType::kPayloadRecord: return 24;
    case StreamRecordType::kCompositeRecord: return 4;
  }
  return 0;
}

void StreamRecord::WriteTo(RecordWriter& writer) const {
  // The writer may already hold earlier records, so this record is measured from here, not from
  // zero.
  const size_t start = writer.Size();
  RecordStream::WriteHeader(*this, writer);
  WritePayload(writer);
  // A composite whose records were replaced without its length would put a lying header on the wire.
  const auto written = static_cast<int64_t>(writer.Size() - start);
  if (written != TotalLength()) {
    // The rollback comes before the throw, so a caller that catches it finds the writer as it was
    // and can go on.
    writer.Truncate(start);
    throw InvalidRecordData("record of type " + std::to_string(static_cast<int>(Type())) + " wrote " +
                            std::to_string(written) + " bytes, its header announces " +
                            std::to_string(TotalLength()));
  }
}

}  // namespace tarvex::host

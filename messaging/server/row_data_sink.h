#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/common/byte_stream.h"
#include "foundation/common/event.h"
#include "foundation/common/property_list.h"
#include "foundation/logging/log_source.h"

namespace tarvex::messaging {

// Progress of a sink: the data length of the row just taken and the sink's total after it.
struct RowDataProgress {
  int32_t ChunkLength = 0;
  int32_t TotalBytes = 0;

  RowDataProgress(int32_t chunkLength, int32_t totalBytes) : ChunkLength(chunkLength), TotalBytes(totalBytes) {}
};

// Receives the rows of an enumeration one by one. The data of a row is its first item with tag 0; items with
// other tags are ignored.
//
// OnRow runs on the message server's receive loop; it must not block. The counters are not locked: other
// threads read them only for display, or after the request has ended.
class RowDataSink {
 public:
  // The smallest clock difference between two progress reports, in 100-ns ticks (500 ticks = 0.05 ms).
  static constexpr int64_t ReportInterval = 500;
  // The clock in 100-ns ticks; the steady clock unless a test gives its own.
  using Clock = std::function<int64_t()>;

  explicit RowDataSink(Clock clock = {});
  virtual ~RowDataSink() = default;
  RowDataSink(const RowDataSink&) = delete;
  RowDataSink& operator=(const RowDataSink&) = delete;

  virtual void OnRow(const foundation::PropertyList& row) = 0;

  int32_t RowCount() const { return rowCount_; }
  int32_t TotalBytes() const { return totalBytes_; }
  // True when the sink could not take all the data it was given (a full buffer, a refused write): what it
  // holds is then not the whole transfer.
  bool Failed() const { return failed_; }

  foundation::Event<RowDataSink*, RowDataProgress> ProgressChanged;

  // Raises ProgressChanged with (chunk length, TotalBytes) when it has subscribers.
  void ReportProgress(int32_t chunkLength);

 protected:
  // The first item with tag 0, as its value offset and length in the row's buffer; false when there is none.
  static bool FindData(const foundation::PropertyList& row, int32_t& offset, int32_t& length);
  // Counts the row and reports progress when the interval has passed since the last report.
  void FinishRow(int32_t chunkLength);
  const foundation::LogSource& Log() const;

  int32_t rowCount_ = 0;
  int32_t totalBytes_ = 0;
  bool failed_ = false;

 private:
  Clock clock_;
  int64_t lastReport_ = 0;
  mutable std::optional<foundation::LogSource> log_;
};

// Copies the data into a byte array of fixed capacity (its length when the sink is made). Data beyond the
// capacity is dropped and marks the sink Failed.
class BufferRowDataSink : public RowDataSink {
 public:
  explicit BufferRowDataSink(std::vector<uint8_t>& destination, Clock clock = {});
  void OnRow(const foundation::PropertyList& row) override;
  int32_t WritePosition() const { return writePosition_; }

 private:
  std::vector<uint8_t>& destination_;
  int32_t writePosition_ = 0;
  int32_t capacity_;
};

// Writes the data to a stream, one write per row (the blocking form: the streams it serves are local files).
// A write that fails marks the sink Failed, and it writes nothing further.
class StreamRowDataSink : public RowDataSink {
 public:
  explicit StreamRowDataSink(foundation::ByteStream& stream, Clock clock = {});
  void OnRow(const foundation::PropertyList& row) override;
  int64_t BytesWritten() const { return bytesWritten_; }

 private:
  foundation::ByteStream& stream_;
  int64_t bytesWritten_ = 0;
};

}  // namespace tarvex::messaging

/*
 * Takes the data bytes out of incoming rows and puts them into a memory buffer or a byte stream,
 * keeping count of rows and bytes. Both sinks follow the same path: FindData locates the bytes,
 * OnRow stores them and adds to the totals, and FinishRow counts the row and reports progress at
 * most once per interval. The totals must be updated before FinishRow, because the report reads
 * them.
 */
#include "messaging/server/row_data_sink.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "foundation/logging/log_level.h"
#include "messaging/server/messaging_log.h"

namespace tarvex::messaging {

namespace log_category = foundation::log_category;

namespace {
// Counts in units of 100 ns, so one second is 10,000,000. The steady clock keeps intervals right
// when the system time is changed.
int64_t SteadyTicks() {
  return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// A clock passed in replaces the steady one; it must count in the same unit as ReportInterval.
RowDataSink::RowDataSink(Clock clock) : clock_(clock ? std::move(clock) : Clock(SteadyTicks)) {}

void RowDataSink::ReportProgress(int32_t chunkLength) {
  if (ProgressChanged.HasSubscribers()) ProgressChanged.Raise(this, RowDataProgress(chunkLength, totalBytes_));
}

// Finds the first item with tag 0; its offset counts from the start of the row's buffer.
bool RowDataSink::FindData(const foundation::PropertyList& row, int32_t& offset, int32_t& length) {
  int32_t cursor = 0;
  int32_t tag = 0;
  while (row.MoveNext(cursor, tag, offset, length)) {
    if (tag == 0) return true;
  }
  // The loop may have left the values of another item here, and callers pass the length on even
  // when nothing was found.
  offset = -1;
  length = 0;
  return false;
}

// A row inside the interval is counted but not reported; its bytes show up in the total of the
// next report.
void RowDataSink::FinishRow(int32_t chunkLength) {
  ++rowCount_;
  const int64_t now = clock_();
  // The first row always reports: the last report time starts at 0.
  if (now - lastReport_ < ReportInterval && lastReport_ != 0) return;
  lastReport_ = now;
  ReportProgress(chunkLength);
}

const foundation::LogSource& RowDataSink::Log() const {
  if (!log_) log_.emplace(foundation::LogSource::For(MessagingLog::Component(), this));
  return *log_;
}

// The capacity is fixed here, so the destination must not shrink while the sink is in use.
BufferRowDataSink::BufferRowDataSink(std::vector<uint8_t>& destination, Clock clock)
    : RowDataSink(std::move(clock)),
      destination_(destination),
      capacity_(static_cast<int32_t>(std::min<size_t>(destination.size(), INT32_MAX))) {}

void BufferRowDataSink::OnRow(const foundation::PropertyList& row) {
  int32_t offset = 0;
  int32_t length = 0;
  if (FindData(row, offset, length)) {
    // Copies what still fits: with a capacity of 10 and 8 bytes used, a row of 5 gives 2 bytes and
    // marks the sink as failed.
    const int32_t count = std::min(length, capacity_ - totalBytes_);
    if (count < length) failed_ = true;
    if (count > 0) {
      std::memcpy(destination_.data() + writePosition_, row.Buffer().data() + offset, static_cast<size_t>(count));
      writePosition_ += count;
      totalBytes_ += count;
    }
  }
  FinishRow(length);
}

StreamRowDataSink::StreamRowDataSink(foundation::ByteStream& stream, Clock clock)
    : RowDataSink(std::move(clock)), stream_(stream) {}

void StreamRowDataSink::OnRow(const foundation::PropertyList& row) {
  int32_t offset = 0;
  int32_t length = 0;
  if (FindData(row, offset, length) && !failed_) {
    try {
      stream_.WriteBytes(std::span(row.Buffer().data() + offset, static_cast<size_t>(length)));
      // Counted after the write has returned, so a write that throws adds nothing.
      bytesWritten_ += length;
      totalBytes_ += length;
    } catch (const std::exception& error) {
      // The reply handler must not throw into the receive loop: the request's owner sees Failed.
      failed_ = true;
      Log().Exception(log_category::kRowService, error);
    }
  }
  // Logged before FinishRow counts the row, so the first row appears as 0.
  Log().Trace(log_category::kRowService, "stream sink row {0}: {1} bytes", rowCount_, length);
  FinishRow(length);
}

}  // namespace tarvex::messaging

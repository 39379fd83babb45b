/*
 * Feeds hand-built rows to the buffer and stream sinks and checks the kept bytes, the counters,
 * the failure mark and the progress reports. The tests call OnRow directly, with no server or
 * receive loop. Time comes from an injected clock where it matters, and a refused write from a
 * switch on an in-memory stream.
 */
#include "messaging/server/row_data_sink.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/testing/memory_byte_stream.h"

namespace tarvex::messaging {
namespace {

using foundation::PropertyList;

PropertyList DataRow(std::vector<uint8_t> data) {
  PropertyList row;
  row.Append(0, data);
  return row;
}

TEST(RowDataSinkTest, ABufferSinkKeepsWhatFitsAndReportsThatItCouldNotTakeTheRest) {
  std::vector<uint8_t> destination(10);
  BufferRowDataSink sink(destination);
  sink.OnRow(DataRow({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(sink.Failed());
  // Only two more bytes fit: 8 of the 10 are taken, so 9 and 10 are stored and six bytes are
  // dropped. TotalBytes counts what was kept, 8 + 2 = 10, not the 16 offered.
  sink.OnRow(DataRow({9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(destination, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(sink.TotalBytes(), 10);
  EXPECT_EQ(sink.RowCount(), 2);
  EXPECT_TRUE(sink.Failed());
}

TEST(RowDataSinkTest, OnlyTheFirstTagZeroItemIsData) {
  std::vector<uint8_t> destination(4);
  BufferRowDataSink sink(destination);
  PropertyList noData;
  noData.AddInt32(1, 7);
  // A row without a tag 0 item still counts as a row; it adds no bytes and is no failure.
  sink.OnRow(noData);
  EXPECT_EQ(sink.RowCount(), 1);
  EXPECT_EQ(sink.TotalBytes(), 0);

  PropertyList later;
  later.AddInt32(3, 9);
  later.Append(0, std::vector<uint8_t>{1, 2});
  later.Append(0, std::vector<uint8_t>{3, 4});
  sink.OnRow(later);
  EXPECT_EQ(sink.TotalBytes(), 2);
  EXPECT_EQ(destination, (std::vector<uint8_t>{1, 2, 0, 0}));
  EXPECT_FALSE(sink.Failed());
}

TEST(RowDataSinkTest, ProgressIsReportedForTheFirstRowAndThenOncePerInterval) {
  // The sink's last report time begins at 0, so a start far above ReportInterval makes the first
  // row due for a report.
  int64_t now = 1'000'000;
  std::vector<uint8_t> destination(100);
  BufferRowDataSink sink(destination, [&] { return now; });
  std::vector<std::pair<int32_t, int32_t>> reports;
  sink.ProgressChanged.Subscribe(
      [&](RowDataSink* from, RowDataProgress progress) {
        EXPECT_EQ(from, &sink);
        reports.emplace_back(progress.ChunkLength, progress.TotalBytes);
      });
  sink.OnRow(DataRow({1, 2, 3}));
  // At 499 ticks after the first report, row {4} is counted but not reported. One tick more makes
  // exactly 500, which is enough; that report gives the last row's length, 2, and the full total,
  // 3 + 1 + 2 = 6.
  now += RowDataSink::ReportInterval - 1;
  sink.OnRow(DataRow({4}));
  now += 1;
  sink.OnRow(DataRow({5, 6}));
  EXPECT_EQ(reports, (std::vector<std::pair<int32_t, int32_t>>{{3, 3}, {2, 6}}));
}

TEST(RowDataSinkTest, AStreamSinkWritesEachRowOnceAndStopsAtTheFirstRefusedWrite) {
  foundation::MemoryByteStream stream;
  StreamRowDataSink sink(stream);
  sink.OnRow(DataRow({1, 2}));
  sink.OnRow(DataRow({3}));
  EXPECT_EQ(stream.Writes().size(), 2u);
  EXPECT_EQ(stream.Written(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(sink.BytesWritten(), 3);

  stream.FailWrites(true);
  EXPECT_NO_THROW(sink.OnRow(DataRow({4})));
  // The stream accepts writes again, so the missing 5 shows that the sink itself has stopped. Rows
  // after the failure still raise RowCount to 4, while TotalBytes stays at 3.
  stream.FailWrites(false);
  sink.OnRow(DataRow({5}));
  EXPECT_TRUE(sink.Failed());
  EXPECT_EQ(stream.Written(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(sink.TotalBytes(), 3);
  EXPECT_EQ(sink.RowCount(), 4);
}

}  // namespace
}  // namespace tarvex::messaging

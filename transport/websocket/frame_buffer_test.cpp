/*
 * Pins the position arithmetic of FrameBuffer: counts after commits, a header written flush
 * against the payload, compaction and the refusal of bad counts. Each test builds its own small
 * buffer, so no state passes between them.
 */
#include "transport/websocket/frame_buffer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvex::transport {
namespace {

TEST(FrameBufferTest, NewBufferStartsAtHeadroomAndCountsFreeRoom) {
  FrameBuffer buffer(16384, 14);
  EXPECT_EQ(buffer.Count(), 0);
  EXPECT_EQ(buffer.FreeAtEnd(), 16370);
  EXPECT_EQ(buffer.FreeTotal(), 16370);
  buffer.CommitWrite(100);
  buffer.CommitRead(40);
  // Read is now 54 and write 114, which gives 60 unsent bytes. The 40 read bytes count as free in
  // FreeTotal only (16370 - 60 = 16310).
  EXPECT_EQ(buffer.Count(), 60);
  EXPECT_EQ(buffer.FreeAtEnd(), 16270);
  EXPECT_EQ(buffer.FreeTotal(), 16310);
  buffer.Reset();
  EXPECT_EQ(buffer.ReadPosition(), 14);
  EXPECT_EQ(buffer.WritePosition(), 14);
}

TEST(FrameBufferTest, HeaderSitsDirectlyBeforeThePayload) {
  FrameBuffer buffer(64, 14);
  auto writable = buffer.Writable();
  writable[0] = 0xAA;
  buffer.CommitWrite(3);
  auto header = buffer.HeaderSegment(6);
  header[5] = 0x55;
  auto frame = buffer.WithHeader(6);
  ASSERT_EQ(frame.size(), 9u);
  EXPECT_EQ(frame[5], 0x55);
  EXPECT_EQ(frame[6], 0xAA);
  EXPECT_EQ(buffer.Unsent().data(), frame.data() + 6);
}

TEST(FrameBufferTest, CompactMovesUnsentBytesToTheHeadroom) {
  FrameBuffer buffer(32, 4);
  buffer.Writable()[10] = 7;
  buffer.CommitWrite(12);
  buffer.CommitRead(10);
  // 12 - 10 = 2 unsent bytes move from position 14 to 4.
  EXPECT_EQ(buffer.Compact(), 32 - 4 - 2);
  EXPECT_EQ(buffer.ReadPosition(), 4);
  EXPECT_EQ(buffer.Unsent()[0], 7);
}

TEST(FrameBufferTest, OutOfRangeCountsThrow) {
  FrameBuffer buffer(32, 14);
  EXPECT_THROW(buffer.HeaderSegment(15), std::out_of_range);
  EXPECT_THROW(buffer.WithHeader(15), std::out_of_range);
  // 32 - 14 leaves 18 free bytes, so 19 is the first count too large.
  EXPECT_THROW(buffer.CommitWrite(19), std::out_of_range);
  EXPECT_THROW(buffer.CommitRead(1), std::out_of_range);
  EXPECT_THROW(buffer.CommitWrite(-1), std::out_of_range);
  EXPECT_THROW(FrameBuffer(10, 11), std::out_of_range);
}

}  // namespace
}  // namespace tarvex::transport

/*
 * Checks the byte order through single bytes and round trips, and the bounds check at and beyond
 * the end of a span.
 */
#include "transport/websocket/big_endian.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tarvex::transport {
namespace {

TEST(BigEndianTest, WritesMostSignificantByteFirstAndReadsItBack) {
  std::vector<uint8_t> bytes(10);
  BigEndian::WriteUInt16(bytes, 0, 0x0102);
  // Fills bytes 2 to 9 with seven FF and a final FE, so the last four bytes alone also read as -2.
  BigEndian::WriteInt64(bytes, 2, -2);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[9], 0xFE);
  EXPECT_EQ(BigEndian::ReadUInt16(bytes, 0), 0x0102);
  EXPECT_EQ(BigEndian::ReadInt64(bytes, 2), -2);
  EXPECT_EQ(BigEndian::ReadInt32(bytes, 6), -2);
  EXPECT_EQ(BigEndian::ReadUInt32(bytes, 6), 0xFFFFFFFEu);
  EXPECT_EQ(BigEndian::Swap32(0x01020304u), 0x04030201u);
}

TEST(BigEndianTest, AccessPastTheEndThrows) {
  // Seven bytes is one short of a 64-bit value, and position 5 is the last that fits a 16-bit one.
  std::vector<uint8_t> bytes(7);
  EXPECT_THROW(BigEndian::ReadUInt64(bytes, 0), std::out_of_range);
  EXPECT_THROW(BigEndian::ReadInt32(bytes, 4), std::out_of_range);
  EXPECT_THROW(BigEndian::WriteUInt16(bytes, 6, 1), std::out_of_range);
  EXPECT_THROW(BigEndian::ReadUInt16(bytes, 100), std::out_of_range);
  EXPECT_NO_THROW(BigEndian::ReadUInt16(bytes, 5));
}

}  // namespace
}  // namespace tarvex::transport

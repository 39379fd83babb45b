/*
 * Checks that a payload's reader consumes its bytes in order, keeps its place when the data is
 * replaced, and refuses reads that run past the end without moving.
 */
#include "netclient/wire/incoming_payload.h"

#include <gtest/gtest.h>

#include "netclient/errors/message_format_exception.h"

namespace tarvex::netclient {
namespace {

TEST(IncomingPayloadTest, ReaderWalksTheDataLittleEndian) {
  // The reads below use up all 12 bytes: 2 for the u16, 4 for the i32, 1 for the byte, 3 for "hi"
  // with its zero, 2 for "xy".
  IncomingPayload payload(20, 409, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 'h', 'i', 0, 'x', 'y'},
                          std::string("signature"));
  EXPECT_EQ(payload.First(), 20);
  EXPECT_EQ(payload.Second(), 409);
  EXPECT_EQ(std::any_cast<std::string>(payload.Context()), "signature");
  auto& reader = payload.Reader();
  EXPECT_EQ(reader.ReadUInt16(), 0x0201);
  EXPECT_EQ(reader.ReadInt32(), 0x06050403);
  EXPECT_EQ(reader.ReadByte(), 0x07);
  EXPECT_EQ(reader.ReadZeroTerminatedText(), "hi");
  EXPECT_EQ(reader.ReadText(2), "xy");
  EXPECT_EQ(reader.Remaining(), 0u);
  // Replacing the data leaves the reader over the bytes it was made for.
  payload.SetData({1, 2, 3});
  EXPECT_EQ(payload.Reader().Position(), 12u);
}

TEST(IncomingPayloadTest, ReadsPastTheEndAreRefusedWithoutMoving) {
  IncomingPayload empty(0, 0, {}, {});
  EXPECT_EQ(empty.Reader().Remaining(), 0u);
  EXPECT_THROW(empty.Reader().ReadByte(), MessageFormatException);

  IncomingPayload three(0, 0, {1, 2, 3}, {});
  // Four bytes are asked of three; the position must stay 0 so that the last read can still return
  // all three.
  EXPECT_THROW(three.Reader().ReadInt32(), MessageFormatException);
  EXPECT_EQ(three.Reader().Position(), 0u);
  // None of the bytes 1, 2, 3 is zero, so the text has no terminator to stop at.
  EXPECT_THROW(three.Reader().ReadZeroTerminatedText(), MessageFormatException);
  EXPECT_THROW(three.Reader().ReadBytes(4), MessageFormatException);
  EXPECT_EQ(three.Reader().ReadBytes(3).size(), 3u);
}

}  // namespace
}  // namespace tarvex::netclient

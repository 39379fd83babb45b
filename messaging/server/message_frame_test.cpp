/*
 * Checks the frame bytes of both header forms, the incremental reader that takes them apart, the
 * fields of a message and the read of one message from a stream. One table of golden frames serves
 * both directions: encoding must give exactly its bytes, and the same messages must come back
 * equal however their stream is cut. The other tests go to the limits: totals below the header or
 * above the cap, the largest short payload, and streams that end inside a frame.
 */
#include "messaging/server/message_frame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "foundation/common/task_pool.h"
#include "foundation/testing/hex_bytes.h"
#include "foundation/testing/memory_byte_stream.h"
#include "foundation/testing/run_blocking.h"
#include "messaging/server/message_format_error.h"

namespace tarvex::messaging {
namespace {

using foundation::FromHex;

// One message and its exact bytes. The spaces in the frame hex set the header fields apart.
struct GoldenFrame {
  const char* name;
  bool extended;
  int32_t sequence;
  uint32_t id;
  const char* payloadHex;
  const char* frameHex;
};

// Sequences keep their low 16 bits only; a bare header is 8 or 16 bytes.
const GoldenFrame kGolden[] = {
    {"short empty", false, 0x12345, 0x8001, "", "0800 4523 01800000"},
    {"short payload", false, 31, 0x20000, "aabbcc", "0b00 1f00 00000200 aabbcc"},
    {"extended empty", true, 0x12345, 0x18000, "", "0200 0000 10000000 4523 0000 00800100"},
    {"extended payload", true, 7, 0x8000, "01020304", "0200 0000 14000000 0700 0000 00800000 01020304"},
};

// Sequence 0x12345 keeps 0x2345 and goes out as 45 23. With three payload bytes the short total is
// 8 + 3 = 11, written 0b 00.
TEST(MessageFrameTest, EncodesGoldenFramesInBothForms) {
  for (const auto& c : kGolden) {
    SCOPED_TRACE(c.name);
    Message m(c.sequence, c.id, FromHex(c.payloadHex));
    EXPECT_EQ(m.ToBytes(c.extended), FromHex(c.frameHex));
  }
}

// The same frames arrive split at many places; each must come out whole and in order.
TEST(MessageFrameTest, ReaderTakesFramesAcrossAnySplit) {
  // Each list is a cycle of append sizes, repeated until the stream is used up. Size 1 cuts every
  // header inside its fields, size 0 checks that an empty append does no harm, and 1000 exceeds
  // the whole stream, so all frames arrive at once.
  const std::vector<std::vector<size_t>> splits{{1}, {1, 2, 3, 1}, {50, 50, 5}, {4, 0, 50, 0}, {1000}};
  for (bool extended : {false, true}) {
    std::vector<uint8_t> stream;
    std::vector<Message> sent;
    for (const auto& c : kGolden) {
      // The wire carries only 16 bits of the sequence, so the expected message is built from the
      // masked value.
      Message m(c.sequence & 0xFFFF, c.id, FromHex(c.payloadHex));
      MessageFrame::Encode(m, extended, stream);
      sent.push_back(m);
    }
    for (const auto& sizes : splits) {
      SCOPED_TRACE(testing::Message() << "extended " << extended << " first size " << sizes[0]);
      MessageFrameReader reader(extended, MessageFrame::kDefaultMaxFrameLength);
      std::vector<Message> got;
      size_t at = 0;
      size_t step = 0;
      while (at < stream.size()) {
        const size_t n = std::min(sizes[step++ % sizes.size()], stream.size() - at);
        reader.Append(std::span<const uint8_t>(stream).subspan(at, n));
        at += n;
        // One append can complete several frames or none, so the reader is drained after each.
        Message m;
        while (reader.Next(m) == MessageFrameReader::Result::kMessage) got.push_back(m);
      }
      EXPECT_EQ(got, sent);
      EXPECT_EQ(reader.Buffered(), 0u);
    }
  }
}

// Marker 9 and ffff in both zero fields are accepted. The total of 0x10 = 16 is a bare header.
TEST(MessageFrameTest, ExtendedMarkerIsKeptNotChecked) {
  MessageFrameReader reader(true, MessageFrame::kDefaultMaxFrameLength);
  reader.Append(FromHex("0900 ffff 10000000 0100 ffff 00800000"));
  Message m;
  ASSERT_EQ(reader.Next(m), MessageFrameReader::Result::kMessage);
  EXPECT_EQ(m.Marker(), 9);
  EXPECT_TRUE(m.Extended());
  EXPECT_EQ(m.Sequence(), 1);
  EXPECT_EQ(m.Id(), 0x8000u);
}

// A total below the header or above the cap is refused as soon as its field is in, before the payload
// arrives, and the reader stays poisoned.
TEST(MessageFrameTest, ReaderRefusesLyingTotals) {
  struct Case {
    const char* name;
    bool extended;
    size_t cap;
    const char* bytes;
  };
  // The short cases give just the 2 bytes of the total and the extended ones stop after byte 8, so
  // a reader that waited for a whole header would answer kNeedMore. 01040000 is 1025 against a cap
  // of 1024, and 6500 is 101 against 100.
  const Case cases[] = {
      {"short total 7", false, 1 << 20, "0700"},
      {"short total 0", false, 1 << 20, "0000"},
      {"extended total 15", true, 1 << 20, "0200 0000 0f000000"},
      {"extended total 4 GiB", true, 1 << 20, "0200 0000 ffffffff"},
      {"extended above cap", true, 1024, "0200 0000 01040000"},
      {"short above cap", false, 100, "6500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageFrameReader reader(c.extended, c.cap);
    reader.Append(FromHex(c.bytes));
    Message m;
    EXPECT_EQ(reader.Next(m), MessageFrameReader::Result::kMalformed);
    // In the short form this is a complete valid frame, yet a poisoned reader must not give it.
    reader.Append(FromHex("0800 0100 00800000"));
    EXPECT_EQ(reader.Next(m), MessageFrameReader::Result::kMalformed);
  }
}

TEST(MessageFrameTest, ShortFormCarriesAtMost65527Bytes) {
  // 65527 + 8 = 65535, the largest total a u16 can hold.
  Message largest(1, 0x20000, std::vector<uint8_t>(MessageFrame::kShortMaxPayload, 0x5A));
  const auto bytes = largest.ToBytes(false);
  ASSERT_EQ(bytes.size(), 65535u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  MessageFrameReader reader(false, MessageFrame::kDefaultMaxFrameLength);
  reader.Append(bytes);
  Message back;
  ASSERT_EQ(reader.Next(back), MessageFrameReader::Result::kMessage);
  EXPECT_EQ(back.Payload(), largest.Payload());

  // One byte more would need a total of 65536. The extended form has 32 bits for it and takes the
  // same payload.
  Message tooLong(1, 0x20000, std::vector<uint8_t>(MessageFrame::kShortMaxPayload + 1, 0));
  EXPECT_THROW(tooLong.ToBytes(false), std::length_error);
  EXPECT_EQ(tooLong.ToBytes(true).size(), MessageFrame::kShortMaxPayload + 1 + 16);
  EXPECT_EQ(MessageFrame::MaxPayload(false, MessageFrame::kDefaultMaxFrameLength), 65527u);
  EXPECT_EQ(MessageFrame::MaxPayload(true, 1024), 1008u);
}

// MakeId cuts both parts to 16 bits, so 0x10002 and 0x10001 become group 2 and code 1.
TEST(MessageTest, IdsAndContent) {
  EXPECT_EQ(Message::MakeId(1, 0x8000), 0x18000u);
  EXPECT_EQ(Message::MakeId(0x10002, 0x10001), 0x20001u);
  Message m(5, 0x10003, std::vector<uint8_t>{});
  EXPECT_EQ(m.Group(), 1);
  EXPECT_EQ(m.Code(), 3);
  EXPECT_FALSE(m.IsReply());
  m.SetGroup(2);
  m.SetCode(0x8000);
  EXPECT_EQ(m.Id(), 0x28000u);
  EXPECT_TRUE(m.IsReply());
  EXPECT_EQ(m.PayloadLength(), 0);
  EXPECT_FALSE(m.ReadFirstInt32().has_value());
  m.SetContent(0x8000, FromHex("fbffffff"));
  EXPECT_EQ(m.ReadFirstInt32(), -5);
}

TEST(MessageTest, ReadAsyncGivesNoneWhenTheStreamEndsInsideAFrame) {
  auto executor = foundation::TaskPool::Executor();
  const auto frame = FromHex("0b00 1f00 00000200 aabbcc");
  // The frame has 11 bytes: the cuts fall before it, inside the header, right after the header and
  // inside the payload.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{8}, size_t{10}}) {
    SCOPED_TRACE(cut);
    foundation::MemoryByteStream stream(std::span<const uint8_t>(frame).first(cut), 1);
    auto got = foundation::RunBlocking(executor, Message::ReadAsync(stream, false, 1 << 20));
    EXPECT_FALSE(got.has_value());
  }
  foundation::MemoryByteStream whole(frame, 2);
  auto got = foundation::RunBlocking(executor, Message::ReadAsync(whole, false, 1 << 20));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Payload(), FromHex("aabbcc"));
  EXPECT_EQ(got->Sequence(), 31);

  // The total 0x7fffffff is above the cap of 1 MiB. This must throw, not count as an ended stream,
  // although only 12 of the 16 header bytes are there.
  foundation::MemoryByteStream lying(FromHex("0200 0000 ffffff7f 0100 0000"));
  EXPECT_THROW(foundation::RunBlocking(executor, Message::ReadAsync(lying, true, 1 << 20)), MessageFormatError);
}

}  // namespace
}  // namespace tarvex::messaging

/*
 * Pins the byte layout of calls and replies. The golden cases compare ToBytes with exact hex, the
 * round trips pass those bytes through a Message into the matching reader, and the refusal cases
 * feed malformed payloads or signatures that must end in MessageFormatError. A change to the
 * layout therefore has to change the golden hex too, since a round trip alone would still pass if
 * both sides changed together.
 */
#include "messaging/server/call_arguments.h"

#include <gtest/gtest.h>

#include "foundation/testing/hex_bytes.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/message_format_error.h"

namespace tarvex::messaging {
namespace {

using foundation::FromHex;

TEST(CallArgumentsTest, EncodesGoldenCalls) {
  CallArguments none(7);
  // With no parameters the signature is just its final 0, so the end is 0x11, one past the 16-byte
  // header.
  EXPECT_EQ(none.ToBytes(), FromHex("01000100 07000000 10000000 11000000 00"));

  CallArguments withOutput(3);
  withOutput.AddInt32(5);
  // The output adds 0x41 to the signature but no value, so only the four bytes of the 5 follow.
  withOutput.AddCode(call_type_code::kOutInt32);
  EXPECT_EQ(withOutput.ToBytes(), FromHex("01000100 03000000 10000000 13000000 014100 05000000"));

  CallArguments text(1);
  text.AddString("abc");
  text.AddString("é");  // two bytes in the shared encoding: the count says 2
  EXPECT_EQ(text.ToBytes(), FromHex("01000100 01000000 10000000 13000000 020200 03000000 616263 02000000 c3a9"));

  CallArguments empty(1);
  empty.AddBuffer(foundation::BinaryBlob());
  EXPECT_EQ(empty.ToBytes(), FromHex("01000100 01000000 10000000 12000000 8300 0300 0e000000 00000000 ffffffff"));
}

TEST(CallArgumentsTest, ReaderGivesBackEveryType) {
  CallArguments call(9);
  call.AddInt32(-2);
  call.AddString("");
  // An output between two texts shows that slots follow signature positions, not the number of
  // values read.
  call.AddCode(call_type_code::kOutText);
  call.AddString("grüße ✓");
  call.AddInt64(-1234567890123LL);
  // 70000 is more than 16 bits can hold, so a length cut to 16 bits would fail here.
  const std::vector<uint8_t> big(70000, 0xA5);
  call.AddBuffer(foundation::BinaryBlob(big));
  call.AddBuffer(foundation::BinaryBlob());
  Message message(3, 0x20000, call.ToBytes());
  CallMessageReader read(message);
  EXPECT_EQ(read.Method(), 9u);
  ASSERT_EQ(read.Values().size(), 7u);
  EXPECT_EQ(std::get<int32_t>(read.Values()[0]), -2);
  EXPECT_EQ(std::get<std::string>(read.Values()[1]), "");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read.Values()[2]));
  EXPECT_EQ(std::get<std::string>(read.Values()[3]), "grüße ✓");
  EXPECT_EQ(std::get<int64_t>(read.Values()[4]), -1234567890123LL);
  EXPECT_EQ(std::get<std::vector<uint8_t>>(read.Values()[5]), big);
  EXPECT_TRUE(std::get<std::vector<uint8_t>>(read.Values()[6]).empty());
}

// Lengths and codes from a peer are checked before anything is read or allocated.
TEST(CallArgumentsTest, ReaderRefusesHostileCalls) {
  // Lengths are little-endian: ffffff7f is 0x7fffffff, far more than the bytes present. In the
  // range cases, 0 to 255 asks for 256 bytes where one is left, and 5 to 0 gives a count of -4.
  const struct {
    const char* name;
    const char* payload;
  } cases[] = {
      {"header cut", "01000100 07000000 1000"},
      {"signature end before start", "01000100 07000000 10000000 0f000000 00"},
      {"signature end far past the payload", "01000100 07000000 10000000 ffffff7f 00"},
      {"bare 3 in a call", "01000100 07000000 10000000 12000000 0300"},
      {"unknown code", "01000100 07000000 10000000 12000000 1000"},
      {"Int32 cut", "01000100 07000000 10000000 12000000 0100 0500"},
      {"text count past the end", "01000100 07000000 10000000 12000000 0200 ffffff7f 6162"},
      {"buffer range past the end", "01000100 07000000 10000000 12000000 8300 0300 0e000000 00000000 ff000000 01"},
      {"buffer range negative", "01000100 07000000 10000000 12000000 8300 0300 0e000000 05000000 00000000"},
      {"no final 0", "01000100 07000000 10000000 11000000 01 05000000"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as all rows share one expectation.
    SCOPED_TRACE(c.name);
    Message message(1, 0x20000, FromHex(c.payload));
    EXPECT_THROW(CallMessageReader{message}, MessageFormatError);
  }
}

TEST(CallResultReaderTest, ReadsOutputsInSignatureOrder) {
  CallResultReader reply(0);
  reply.AddInt32(42);
  reply.AddString("ok ✓");
  // A value above 32 bits shows that the high half survives; its low half is 0.
  reply.AddInt64(1LL << 40);
  Message message(1, 0, reply.ToBytes());
  // The reply holds no type codes, so the reader needs the call's signature. The leading 0x01 is
  // an input and takes no bytes from the reply.
  const std::vector<uint8_t> signature{0x01, 0x41, 0x42, 0x44, 0x00};
  CallResultReader read(message, signature);
  // Five slots, not four: unlike the values of a call, the outputs include a slot for the final 0.
  ASSERT_EQ(read.Outputs().size(), 5u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read.Outputs()[0]));
  EXPECT_EQ(std::get<int32_t>(read.Outputs()[1]), 42);
  EXPECT_EQ(std::get<std::string>(read.Outputs()[2]), "ok ✓");
  EXPECT_EQ(std::get<int64_t>(read.Outputs()[3]), 1LL << 40);

  EXPECT_EQ(CallResultReader(-5).ToBytes(), FromHex("fbffffff 08000000"));
  const std::vector<uint8_t> bareThree{0x03, 0x00};
  EXPECT_THROW(CallResultReader(message, bareThree), MessageFormatError);
  // Seven Int32 outputs need 28 bytes of values, more than the Int32, the short text and the Int64
  // in this message supply, so a read runs out partway.
  const std::vector<uint8_t> tooMany{0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x00};
  EXPECT_THROW(CallResultReader(message, tooMany), MessageFormatError);
}

}  // namespace
}  // namespace tarvex::messaging

/*
 * Holds the channel payloads to exact bytes. One table writes a payload, compares it with fixed
 * hex, then reads that hex and writes it again, so reader and writer are both checked against the
 * same text. A second table feeds in malformed bytes and expects a ResultCodeException with a
 * given code. The last test looks at the values after a read, where a rule pads, drops or skips
 * something. Hex text reaches the readers through Hex and ReaderOf.
 */
#include "netclient/wire/channel_payloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "netclient/errors/result_code_exception.h"
#include "netclient/testing/wire_test_bytes.h"
#include "netclient/wire/channel_texts.h"

namespace tarvex::netclient {
namespace {

using test::Hex;
using test::ToHex;

constexpr int32_t kMalformed = static_cast<int32_t>(0xC004C01A);
constexpr int32_t kVersionRefused = static_cast<int32_t>(0xC004C002);

// Copies the bytes into a vector under shared ownership, so a caller may pass a temporary such as
// the result of EncodePayload.
LittleEndianReader ReaderOf(const std::vector<uint8_t>& bytes) {
  return LittleEndianReader(std::make_shared<const std::vector<uint8_t>>(bytes));
}

// Each payload's golden bytes, written by its Write and read back by its Read into the same bytes.
struct Golden {
  const char* name;
  std::function<std::vector<uint8_t>()> write;
  // Returns bytes rather than the value read, which lets payloads of different types share one
  // table.
  std::function<std::vector<uint8_t>(LittleEndianReader&)> readAndWrite;
  const char* hex;
};

// T needs a static Read and the Write that EncodePayload calls. ChannelBlock is read through
// ReadFrom, so its two cases spell out their own functions.
template <class T>
std::function<std::vector<uint8_t>(LittleEndianReader&)> RoundTrip() {
  return [](LittleEndianReader& reader) {
    auto value = T::Read(reader);
    // A Read that stopped early could still write back the right bytes, so the reader must also
    // have nothing left.
    EXPECT_EQ(reader.Remaining(), 0u);
    return EncodePayload(value);
  };
}

ByteBlock2 Two(std::vector<uint8_t> a, std::vector<uint8_t> b) {
  ByteBlock2 block;
  block.Items = {std::move(a), std::move(b)};
  return block;
}

TEST(ChannelPayloadsTest, EachPayloadWritesItsGoldenBytesAndReadsThemBack) {
  // In the 601 case the UTF-8 bytes C3 A9 become the single ISO-8859-1 byte E9, so the text length
  // is 3: 68, E9 and the terminator.
  const Golden cases[] = {
      {"block with a two-character text (length 23)",
       [] {
         LittleEndianWriter w;
         // Length 23 (0x17) is 2 for the marker, 2 for the length, 16 for four i32 and 3 for the
         // text with its terminator. The 0x8000 and the last 0 are not passed here; the
         // constructor supplies them.
         ChannelBlock(7, "ab", 9).Write(w);
         return w.Take();
       },
       [](LittleEndianReader& r) {
         LittleEndianWriter w;
         ChannelBlock::ReadFrom(r).Write(w);
         return w.Take();
       },
       "01F1 1700 07000000 09000000 00800000 00000000 616200"},
      {"block with an empty text (length 21)",
       [] {
         LittleEndianWriter w;
         // An empty text keeps its terminator, so the length is 20 + 1 = 21, the smallest
         // accepted; the refusal table tries 20.
         ChannelBlock(1, "", 2).Write(w);
         return w.Take();
       },
       [](LittleEndianReader& r) {
         LittleEndianWriter w;
         ChannelBlock::ReadFrom(r).Write(w);
         return w.Take();
       },
       "01F1 1500 01000000 02000000 00800000 00000000 00"},
      {"101 login start",
       [] {
         ChannelMsg101 m;
         m.P1 = 1024;
         m.P2 = 2048;
         m.P3 = 1024;
         // Id stays at kLoginId, 535351 = 0x00082B37, hence 37 2B 08 00. The block length is 20 +
         // 4 + 1 = 25 (0x19).
         m.Name = "NTLM";
         m.Token = {0xAA, 0xBB};
         return EncodePayload(m);
       },
       RoundTrip<ChannelMsg101>(),
       "00040000 00080000 00040000 19000000 02000000"
       " 01F1 1900 372B0800 00000000 00800000 00000000 4E544C4D00 AABB"},
      {"201 greeting with an empty block list",
       [] { return EncodePayload(ChannelMsg201{11, 3, {}}); }, RoundTrip<ChannelMsg201>(),
       "0B000000 03000000 00000000 01F2 0000"},
      {"601 greeting with its ISO-8859-1 text",
       [] { return EncodePayload(ChannelMsg601{10, 4, "h\xC3\xA9", {ChannelBlock(1, "", 2)}}); },
       RoundTrip<ChannelMsg601>(),
       "0A000000 04000000 03000000 00000000 68E900 01F2 0100"
       " 01F1 1500 01000000 02000000 00800000 00000000 00"},
      {"701 greeting with name and detail",
       [] {
         // The name has to carry the handler marker, or the read would leave Detail empty and the
         // second write would lack tag 2. The list takes 4 + 16 bytes for the name and 4 + 1 for
         // the detail, 25 (0x19) in all.
         ChannelMsg701 m{11, 3, "s[login:handler]", std::string("d"), {}};
         return EncodePayload(m);
       },
       RoundTrip<ChannelMsg701>(),
       "0B000000 03000000 19000000 0100 1000 735B6C6F67696E3A68616E646C65725D 0200 0100 64"},
      {"202 and 102 bytes", [] { return EncodePayload(ChannelBytes{{1, 2, 3}}); }, RoundTrip<ChannelBytes>(),
       "03000000 010203"},
      {"208 code", [] { return EncodePayload(ChannelCode{-2}); }, RoundTrip<ChannelCode>(), "FEFFFFFF"},
      {"720 version step", [] { return EncodePayload(ChannelMsg720{}); }, RoundTrip<ChannelMsg720>(),
       "0B000000 0B000000 00000000"},
      {"409 offer",
       [] {
         ChannelMsg409 m;
         m.Keys.Items = {std::vector<uint8_t>{0x01}, {0x05}, {0x0A, 0x0B}, {}};
         // Four characters are 8 bytes of UTF-16LE. The read returns 8 characters, the last four
         // zeros, and the bytes still match because Write leaves the padding out.
         m.Text = u"A4R2";
         m.A = 3;
         m.B = 3;
         m.Flags = 1;
         return EncodePayload(m);
       },
       RoundTrip<ChannelMsg409>(),
       "03000000 03000000 14000000 08000000 01000000"
       " 01000000 01000000 02000000 00000000 01 05 0A0B 4100340052003200"},
      {"306 reply",
       [] {
         ChannelMsg306 m;
         // The length of a ByteBlock2 includes its two i32 lengths: 8 + 1 + 2 = 11 (0x0B) here, 8
         // + 0 + 1 = 9 for Second.
         m.First = Two({0x11}, {0x22, 0x33});
         m.Second = Two({}, {0x44});
         m.Value = 0x4134;
         return EncodePayload(m);
       },
       RoundTrip<ChannelMsg306>(),
       "0B000000 09000000 00000000 3441 01000000 02000000 11 2233 00000000 01000000 44"},
      {"303 confirmation",
       [] {
         ChannelMsg303 m;
         m.Keys = Two({0x01}, {});
         m.Value = 0x5232;
         return EncodePayload(m);
       },
       RoundTrip<ChannelMsg303>(), "09000000 00000000 3252 01000000 00000000 01"},
      {"403 proof",
       [] {
         ChannelMsg403 m;
         m.First = {0x0F};
         m.Keys.Items = {std::vector<uint8_t>{1}, {}, {}, {2}};
         // The length of Third stands in front of First, while its bytes come last, after the
         // keys. Payload and Signature stay empty, as the layout has no place for them.
         m.Third = {0xEE, 0xFF};
         return EncodePayload(m);
       },
       RoundTrip<ChannelMsg403>(),
       "01000000 00000000 02000000 0F 01000000 00000000 00000000 01000000 01 02 EEFF"},
      {"702 alternative login",
       [] { return EncodePayload(ChannelMsg702{"pw", "os", "me"}); }, RoundTrip<ChannelMsg702>(),
       "12000000 0300 0200 7077 0400 0200 6F73 0C00 0200 6D65"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = Hex(c.hex);
    const auto written = c.write();
    EXPECT_EQ(ToHex(written), ToHex(expected));
    // Reads the golden bytes, not the ones just written, so a mistake shared by Write and Read
    // does not cancel out.
    auto reader = ReaderOf(expected);
    EXPECT_EQ(ToHex(c.readAndWrite(reader)), ToHex(expected));
  }
}

TEST(ChannelPayloadsTest, HostileLengthsCountsAndMarkersAreRefusedWithTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(LittleEndianReader&)> read;
    const char* hex;
    int32_t code;
  };
  const auto block = [](LittleEndianReader& r) { ChannelBlock::ReadFrom(r); };
  // Several inputs are consistent apart from the named defect, so nothing else can cause the
  // refusal. The unterminated block announces 0x16 = 22 bytes and has 20 + 2; the odd 409 text has
  // its 3 bytes present; the 409 keys length that disagrees is 17 where four empty arrays make 16.
  const Case cases[] = {
      {"block marker", block, "02F1 1500 01000000 02000000 00800000 00000000 00", kMalformed},
      {"block length below 21", block, "01F1 1400 01000000 02000000 00800000 00000000 00", kMalformed},
      {"block length past the data", block, "01F1 FFFF 01000000 02000000 00800000 00000000 00", kMalformed},
      {"block text without terminator", block, "01F1 1600 01000000 02000000 00800000 00000000 6162",
       kMalformed},
      {"block cut inside its header", block, "01F1 1500 0100", kMalformed},
      {"block list marker", [](LittleEndianReader& r) { BlockList::Read(r); }, "01F1 0000", kMalformed},
      {"block list count beyond the payload", [](LittleEndianReader& r) { BlockList::Read(r); },
       "01F2 FFFF 01F1 1500 01000000 02000000 00800000 00000000 00", kMalformed},
      {"201 version A 12", [](LittleEndianReader& r) { ChannelMsg201::Read(r); },
       "0C000000 03000000 00000000 01F2 0000", kVersionRefused},
      {"201 version B 2", [](LittleEndianReader& r) { ChannelMsg201::Read(r); },
       "0B000000 02000000 00000000 01F2 0000", kVersionRefused},
      {"201 negative A counts as huge", [](LittleEndianReader& r) { ChannelMsg201::Read(r); },
       "FFFFFFFF 03000000 00000000 01F2 0000", kVersionRefused},
      {"202 negative length", [](LittleEndianReader& r) { ChannelBytes::Read(r); }, "FFFFFFFF", kMalformed},
      {"202 length past the data", [](LittleEndianReader& r) { ChannelBytes::Read(r); }, "00000001 00",
       kMalformed},
      {"601 text length 0", [](LittleEndianReader& r) { ChannelMsg601::Read(r); },
       "0B000000 03000000 00000000 00000000 01F2 0000", kMalformed},
      {"701 without its name", [](LittleEndianReader& r) { ChannelMsg701::Read(r); },
       "0B000000 03000000 05000000 0200 0100 64", kMalformed},
      {"701 handler marker without detail", [](LittleEndianReader& r) { ChannelMsg701::Read(r); },
       "0B000000 03000000 14000000 0100 1000 735B6C6F67696E3A68616E646C65725D", kMalformed},
      {"409 odd text count", [](LittleEndianReader& r) { ChannelMsg409::Read(r); },
       "03000000 03000000 10000000 03000000 00000000 00000000 00000000 00000000 00000000 414243", kMalformed},
      {"409 keys length that disagrees", [](LittleEndianReader& r) { ChannelMsg409::Read(r); },
       "03000000 03000000 11000000 00000000 00000000 00000000 00000000 00000000 00000000", kMalformed},
      {"409 key length huge", [](LittleEndianReader& r) { ChannelMsg409::Read(r); },
       "03000000 03000000 10000000 00000000 00000000 FFFFFF7F 00000000 00000000 00000000", kMalformed},
      {"306 first length that disagrees", [](LittleEndianReader& r) { ChannelMsg306::Read(r); },
       "0C000000 08000000 00000000 3441 00000000 00000000 00000000 00000000", kMalformed},
      {"403 negative third length", [](LittleEndianReader& r) { ChannelMsg403::Read(r); },
       "00000000 00000000 FFFFFFFF 00000000 00000000 00000000 00000000", kMalformed},
      {"101 block length that disagrees", [](LittleEndianReader& r) { ChannelMsg101::Read(r); },
       "00040000 00080000 00040000 16000000 00000000 01F1 1500 01000000 02000000 00800000 00000000 00",
       kMalformed},
      {"a value cut short", [](LittleEndianReader& r) { ChannelValue::Read(r); }, "0102", kMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = ReaderOf(Hex(c.hex));
    try {
      c.read(reader);
      // Reached when the read returns without throwing. The failure is non-fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ResultCodeException& e) {
      EXPECT_EQ(e.Code(), c.code);
    }
  }
}

TEST(ChannelPayloadsTest, ReadsKeepThePartsRulesForPaddingMarkersAndEmptyParts) {
  // A 3-character text reads back as 6 characters: the text and three zeros.
  ChannelMsg409 offer;
  offer.Text = u"abc";
  auto reader = ReaderOf(EncodePayload(offer));
  const auto read = ChannelMsg409::Read(reader);
  // The explicit length 6 is needed because construction from the literal alone stops at the first
  // zero character.
  EXPECT_EQ(read.Text, std::u16string(u"abc\0\0\0", 6));
  EXPECT_EQ(read.TextWithoutPadding(), u"abc");
  // 601 with n = 1 is the empty text.
  auto empty601 = ReaderOf(Hex("0B000000 03000000 01000000 00000000 00 01F2 0000"));
  // The one byte is the terminator; the refusal table covers n = 0, which has no room for it.
  EXPECT_EQ(ChannelMsg601::Read(empty601).Text, "");
  // 701 with neither marker: no detail, no properties, even when the tags are there.
  ChannelMsg701 plain{11, 3, "plain", std::string("x"), {{"Platform", "iOS"}}};
  auto plainReader = ReaderOf(EncodePayload(plain));
  const auto plainRead = ChannelMsg701::Read(plainReader);
  EXPECT_FALSE(plainRead.Detail.has_value());
  EXPECT_TRUE(plainRead.Properties.empty());
  // With the alternative marker the named properties come back by name; absent tags are skipped.
  ChannelMsg701 alternative{11, 3, std::string("s") + std::string(ChannelTexts::kAlternativeLoginMarker),
                            std::nullopt, {{"Platform", "iOS"}, {"TimeZone", "UTC"}}};
  auto alternativeReader = ReaderOf(EncodePayload(alternative));
  // Platform and TimeZone have tags 5 and 11, so both ends of the tag range are covered while the
  // five tags between are absent.
  EXPECT_EQ(ChannelMsg701::Read(alternativeReader).Properties, alternative.Properties);
  // 403 with an empty first part reads no bytes for it.
  auto proofReader = ReaderOf(Hex("00000000 00000000 00000000 00000000 00000000 00000000 00000000"));
  // The input is exactly seven i32, three lengths or unused values and four key lengths, so taking
  // even one byte for First would leave the key lengths short.
  EXPECT_TRUE(ChannelMsg403::Read(proofReader).First.empty());
}

}  // namespace
}  // namespace tarvex::netclient

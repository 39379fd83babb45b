/*
 * Pins the byte format of control, typed and lead-value records by comparing built records with
 * literal bytes, then checks the reading side. LayoutCases supplies the builders and expected
 * images for the first test; the later ones cover refused content, block lists cut to size, texts
 * that end with the record, and the conversions of text, time and GUIDs. Several tests feed
 * ToBytes of a built record into FromBytes so that both directions must agree, while hand-written
 * hex stands for records that arrive short or cut off.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "netclient/testing/wire_test_bytes.h"
#include "netclient/wire/control_records.h"
#include "netclient/wire/lead_records.h"
#include "netclient/wire/typed_records.h"
#include "netclient/wire/wire_codec.h"

namespace tarvex::netclient {
namespace {

using test::Bytes;
using test::Cat;
using test::Hex;
using test::MakeGuid;
using test::ToHex;
using test::Zeros;

// One row of the golden table. The record is built through a function, so construction happens
// inside the test loop, where the case name is already on the trace.
struct LayoutCase {
  const char* name;
  std::function<std::vector<uint8_t>()> build;
  std::vector<uint8_t> expected;
};

// Namespace-scope constants can be used in the captureless lambdas below; the local vectors there
// have to be captured.
const Guid kG1 = MakeGuid(0x10);
const Guid kG2 = MakeGuid(0x30);

std::vector<LayoutCase> LayoutCases() {
  // Consecutive values make a swapped or shifted element visible in the expected bytes.
  const std::array<uint32_t, 6> six{1, 2, 3, 4, 5, 6};
  // Captured by value below, because the builders run after this function has returned and its
  // locals are gone.
  const std::vector<uint16_t> ab{0x41, 0x42};
  const std::vector<uint16_t> five{3, 4, 5, 6, 7};
  const std::vector<TaggedBlock> oneBlock{{0x0102, {0xAA, 0xBB}}};
  // The second byte of control (00) and typed (F9) images counts what follows it. In "ctl02 empty
  // text" 0x12 is 18: the code, 16 id bytes and one zero byte. A fixed layout keeps its unused
  // rest, so "ctl01 empty" has 3 + 246 = 249 bytes and 0xF7 is 247. Ctl80 pads its list to 240
  // bytes where Ctl81 sends only the part in use, hence 0xF1 against 0x06 for the same block. The
  // lead-value records at the end have no length byte.
  return {
      {"ctl01 empty", [] { return Ctl01Record(std::span<const uint16_t>{}).ToBytes(); },
       Cat({Hex("00 F7 01"), Zeros(246)})},
      {"ctl01 values", [ab] { return Ctl01Record(ab).ToBytes(); },
       Cat({Hex("00 F7 01 00 00 00 00"), Zeros(16), Hex("04 00 41 00 42 00"), Zeros(220)})},
      {"ctl02 empty text", [] { return Ctl02Record("", kG1).ToBytes(); },
       Cat({Hex("00 12 02"), Bytes(kG1), Hex("00")})},
      {"ctl02 full text", [] { return Ctl02Record(std::string(237, 'x'), kG1).ToBytes(); },
       Cat({Hex("00 FF 02"), Bytes(kG1), std::vector<uint8_t>(237, 'x'), Hex("00")})},
      {"ctl03", [] { return Ctl03Record(0x0102, "a").ToBytes(); }, Hex("00 05 03 02 01 61 00")},
      {"ctl05", [] { return Ctl05Record(0x01020304).ToBytes(); }, Hex("00 05 05 04 03 02 01")},
      {"ctl06", [] { return Ctl06Record(7).ToBytes(); }, Hex("00 05 06 07 00 00 00")},
      {"ctl07 seven", [] { return Ctl07Record(1, true).ToBytes(); }, Hex("00 03 07 01 00")},
      {"ctl07 eight", [] { return Ctl07Record(0, false).ToBytes(); }, Hex("00 03 08 00 00")},
      {"ctl09", [] { return Ctl09Record("hi").ToBytes(); }, Hex("00 04 09 68 69 00")},
      {"ctl0A empty", [] { return Ctl0ARecord("").ToBytes(); }, Hex("00 02 0A 00")},
      {"ctl0A abc", [] { return Ctl0ARecord("abc").ToBytes(); }, Hex("00 05 0A 61 62 63 00")},
      {"ctl0C", [] { return Ctl0CRecord("c").ToBytes(); }, Hex("00 03 0C 63 00")},
      {"ctl0E", [] { return Ctl0ERecord("e").ToBytes(); }, Hex("00 03 0E 65 00")},
      {"ctl0F", [] { return Ctl0FRecord(0xFFFFFFFF).ToBytes(); }, Hex("00 05 0F FF FF FF FF")},
      {"ctl bare 0D", [] { return CtlRecord(0x0D).ToBytes(); }, Hex("00 01 0D")},
      {"ctl bare 14", [] { return CtlRecord(0x14).ToBytes(); }, Hex("00 01 14")},
      {"ctl11", [] { return Ctl11Record(0x0102030405060708).ToBytes(); },
       Hex("00 09 11 08 07 06 05 04 03 02 01")},
      {"ctl12 one text", [] { return Ctl12Record("a", kG1, kG2, std::nullopt).ToBytes(); },
       Cat({Hex("00 25 12 00 00"), Bytes(kG1), Bytes(kG2), Hex("61 00")})},
      {"ctl12 two texts", [] { return Ctl12Record("a", kG1, kG2, "b").ToBytes(); },
       Cat({Hex("00 27 12 00 00"), Bytes(kG1), Bytes(kG2), Hex("61 00 62 00")})},
      {"ctl15", [] { return CtlTextRecord(0x15, "ab").ToBytes(); }, Hex("00 04 15 61 62 00")},
      {"ctl15 longest", [] { return CtlTextRecord(0x15, std::string(253, 'z')).ToBytes(); },
       Cat({Hex("00 FF 15"), std::vector<uint8_t>(253, 'z'), Hex("00")})},
      {"ctl40", [] { return Ctl40Record(9).ToBytes(); }, Hex("00 03 40 09 00")},
      {"ctl41", [] { return Ctl41Record(1).ToBytes(); }, Hex("00 09 41 01 00 00 00 00 00 00 00")},
      {"ctl42", [] { return Ctl42Record(2).ToBytes(); }, Hex("00 05 42 02 00 00 00")},
      {"ctl44 negative", [] { return Ctl44Record(-2).ToBytes(); }, Hex("00 05 44 FE FF FF FF")},
      {"ctl45", [five] { return Ctl45Record(1, 2, five).ToBytes(); },
       Hex("00 0D 45 01 00 02 00 03 00 04 00 05 00 06 00")},
      {"ctl46", [] { return Ctl46Record(1252).ToBytes(); }, Hex("00 05 46 E4 04 00 00")},
      {"ctl47", [] { return Ctl47Record("q").ToBytes(); }, Hex("00 03 47 71 00")},
      {"ctl49 at the unix epoch", [] { return Ctl49Record(0x0201, Ctl49Record::TimePoint{}).ToBytes(); },
       Hex("00 0B 49 01 02 00 80 B5 F7 F5 7F 9F 08")},
      {"ctl4A", [] { return Ctl4ARecord(3).ToBytes(); }, Hex("00 05 4A 03 00 00 00")},
      {"ctl4C", [] { return Ctl4CRecord(1, 2).ToBytes(); }, Hex("00 09 4C 01 00 00 00 02 00 00 00")},
      {"ctl4D", [] { return Ctl4DRecord(kG1).ToBytes(); }, Cat({Hex("00 11 4D"), Bytes(kG1)})},
      {"ctl80", [oneBlock] { return Ctl80Record(oneBlock).ToBytes(); },
       Cat({Hex("00 F1 80 02 01 02 AA BB"), Zeros(235)})},
      {"ctl81", [oneBlock] { return Ctl81Record(oneBlock).ToBytes(); }, Hex("00 06 81 02 01 02 AA BB")},
      {"ctl81 empty", [] { return Ctl81Record(std::span<const TaggedBlock>{}).ToBytes(); }, Hex("00 01 81")},
      {"msg01", [] { return Msg01Record(3, 0x0102).ToBytes(); }, Hex("F9 04 01 03 02 01")},
      {"msg02", [] { return Msg02Record(5).ToBytes(); }, Hex("F9 02 02 05")},
      {"msg03", [] { return Msg03Record(1, 2, -1).ToBytes(); }, Hex("F9 08 03 01 02 00 FF FF FF FF")},
      {"msg04", [] { return Msg04Record(1, 0x0102).ToBytes(); }, Hex("F9 04 04 01 02 01")},
      {"msg bare", [] { return MsgRecord(0x86).ToBytes(); }, Hex("F9 02 86 00")},
      {"msg40 empty text", [] { return Msg40Record(2, 1, 3, "").ToBytes(); },
       Hex("F9 09 40 02 01 00 00 00 03 00 00")},
      {"msg40 text", [] { return Msg40Record(2, 1, 3, "ok").ToBytes(); },
       Hex("F9 0B 40 02 01 00 00 00 03 00 6F 6B 00")},
      {"msg42 short", [] { return Msg42ShortRecord(1, 5).ToBytes(); }, Hex("F9 06 42 01 05 00 00 00")},
      {"msg42 one value", [] { return Msg42Record(1, 5).ToBytes(); },
       Hex("F9 0A 42 01 05 00 00 00 00 00 00 00")},
      {"msg42 two values", [] { return Msg42Record(1, 5, 6).ToBytes(); },
       Hex("F9 0A 42 01 05 00 00 00 06 00 00 00")},
      {"msg80", [] { return Msg80Record(2, 1, 2, 3).ToBytes(); },
       Hex("F9 10 80 02 01 00 01 00 00 00 02 00 00 00 03 00 00 00")},
      {"msg81 empty", [] { return Msg81Record(1, std::span<const uint8_t>{}).ToBytes(); },
       Hex("F9 02 81 01")},
      {"msg81 full", [] { return Msg81Record(1, std::vector<uint8_t>(240, 7)).ToBytes(); },
       Cat({Hex("F9 F2 81 01"), std::vector<uint8_t>(240, 7)})},
      {"msg84", [] { return Msg84Record(3, true).ToBytes(); }, Hex("F9 03 84 03 01")},
      {"msg85", [] { return Msg85Record(3).ToBytes(); }, Hex("F9 02 85 03")},
      {"msg86", [] { return Msg86Record(7).ToBytes(); }, Hex("F9 02 86 07")},
      {"msg87", [six] { return Msg87Record(true, false, six).ToBytes(); },
       Hex("F9 22 87 01 01 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 "
           "06 00 "
           "00 00")},
      {"msg88", [six] { return Msg88Record(2, true, six).ToBytes(); },
       Hex("F9 1E 88 02 01 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 "
           "00")},
      {"msg89", [] { return Msg89Record(1, Hex("AA")).ToBytes(); }, Cat({Hex("F9 F2 89 01 AA"), Zeros(239)})},
      {"msg8A", [] { return Msg8ARecord(1, 1, 2, 3).ToBytes(); },
       Hex("F9 0E 8A 01 01 00 00 00 02 00 00 00 03 00 00 00")},
      {"msgA0", [] { return MsgA0Record(1, 0x0102030405060708).ToBytes(); },
       Hex("F9 0A A0 01 08 07 06 05 04 03 02 01")},
      {"msgA1", [] { return MsgA1Record(1, kG1).ToBytes(); }, Cat({Hex("F9 12 A1 01"), Bytes(kG1)})},
      {"leadFB", [] { return LeadFBRecord(7).ToBytes(); }, Hex("FB 07")},
      {"leadFC", [] { return LeadFCRecord(8).ToBytes(); }, Hex("FC 08")},
      {"leadFD", [] { return LeadFDRecord(9).ToBytes(); }, Hex("FD 09")},
      {"leadFF", [] { return LeadFFRecord(10).ToBytes(); }, Hex("FF 0A")},
      {"leadFE 1", [] { return LeadFERecord(1).ToBytes(); }, Hex("FE 01 00 00 00")},
      {"leadFE 256", [] { return LeadFERecord(256).ToBytes(); }, Hex("FE 00 01 00 00")},
  };
}

TEST(WireRecordTest, EveryLayoutBuildsItsGoldenBytes) {
  for (const auto& c : LayoutCases()) {
    SCOPED_TRACE(c.name);
    // Hex strings are compared instead of vectors, so a failure prints both images in the notation
    // of the table.
    EXPECT_EQ(ToHex(c.build()), ToHex(c.expected));
  }
}

TEST(WireRecordTest, OverlongContentIsRefusedBeforeAnythingIsBuilt) {
  // One value too many: the 249-byte layout has 25 bytes before the values, which leaves 224 bytes
  // or 112 values, and 113 need 226.
  const std::vector<uint16_t> values113(113, 0x41);
  const std::vector<uint16_t> three{1, 2, 3};
  const std::vector<TaggedBlock> list241{{1, std::vector<uint8_t>(238, 1)}};  // 3 + 238 = 241 bytes
  // Several cases sit one byte past a limit that the golden table reaches: 237 text bytes fit
  // Ctl02 and 238 do not, 253 fit code 0x15 and 254 do not, 240 payload bytes fit Msg81 and 241 do
  // not. The Ctl12 pair needs 110 + 1 + 109 + 1 = 221 bytes with its two zero bytes.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"ctl0A text of 64 bytes", [] { Ctl0ARecord(std::string(64, 'a')); }},
      {"ctl02 text of 238 bytes", [] { Ctl02Record(std::string(238, 'a'), kG1); }},
      {"ctl12 texts over 220 bytes",
       [] { Ctl12Record(std::string(110, 'a'), kG1, kG2, std::string(109, 'b')); }},
      // 254 encoded bytes and the zero byte fit the 255-byte field, but the length byte would wrap to 0.
      {"ctl15 text of 254 bytes", [] { CtlTextRecord(0x15, std::string(254, 'a')); }},
      {"ctl01 with 113 values", [values113] { Ctl01Record{values113}; }},
      {"ctl01 name of 16 bytes",
       [] { Ctl01Record(std::span<const uint16_t>{}).SetName(std::string(16, 'n')); }},
      {"ctl45 with three values", [three] { Ctl45Record(1, 2, three); }},
      {"ctl80 list of 241 bytes", [list241] { Ctl80Record{list241}; }},
      {"block data of 256 bytes",
       [] {
         // Ctl81 leaves out a block that does not fit its list, but this one is an error: a block
         // stores its data length in one byte, which cannot hold 256.
         Ctl81Record(std::vector<TaggedBlock>{{1, std::vector<uint8_t>(256, 1)}});
       }},
      {"msg40 text of 240 bytes", [] { Msg40Record(1, 0, 0, std::string(240, 'a')); }},
      {"msg81 payload of 241 bytes", [] { Msg81Record(1, std::vector<uint8_t>(241, 1)); }},
      {"msg89 payload of 241 bytes", [] { Msg89Record(1, std::vector<uint8_t>(241, 1)); }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    // The exact exception type matters, since callers are promised std::invalid_argument for bad
    // arguments; another type fails the case.
    EXPECT_THROW(build(), std::invalid_argument);
  }
}

TEST(WireRecordTest, Ctl81KeepsTheBlocksThatFitIn240Bytes) {
  // Two blocks of 3 + 117 bytes fill the list exactly; one more byte drops the second block.
  const std::vector<TaggedBlock> exact{{1, std::vector<uint8_t>(117, 1)}, {2, std::vector<uint8_t>(117, 2)}};
  // One code byte plus two blocks of 120 bytes.
  EXPECT_EQ(Ctl81Record(exact).LengthByte(), 241);
  // The lead byte and the length byte are not counted by the length byte, so the image is 241 + 2.
  EXPECT_EQ(Ctl81Record(exact).ToBytes().size(), 243u);
  // The second block now takes 121 bytes and would bring the list to 241. The empty third block
  // needs only 3 bytes and would still fit after the first, yet it must not appear: the list ends
  // at the first block that does not fit, so the peer gets an unbroken start of it.
  const std::vector<TaggedBlock> over{
      {1, std::vector<uint8_t>(117, 1)}, {2, std::vector<uint8_t>(118, 2)}, {3, {}}};
  const auto record = Ctl81Record(over);
  EXPECT_EQ(record.LengthByte(), 1 + 120);
  std::vector<TaggedBlock> parsed;
  // Parsing the record's own list shows that the cut falls on a block boundary; a half-written
  // block would make the parse fail.
  ASSERT_TRUE(TaggedBlock::TryParseList(record.List(), parsed));
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0], over[0]);
}

TEST(WireRecordTest, Ctl12SecondTextFollowsTheLengthByte) {
  // An absent second text and an empty one read back the same, so a reader cannot tell them apart
  // through SecondText.
  EXPECT_EQ(Ctl12Record("first", kG1, kG2, std::nullopt).SecondText(), "");
  EXPECT_EQ(Ctl12Record("first", kG1, kG2, "").SecondText(), "");
  EXPECT_EQ(Ctl12Record("first", kG1, kG2, "second").SecondText(), "second");
  // The text area is 61 00 62 63 00 here: the second text has no offset of its own and starts
  // right after the zero byte of the first, so a wrong end of the first text would spoil both.
  const auto received = Ctl12Record::FromBytes(Ctl12Record("a", kG1, kG2, "bc").ToBytes());
  EXPECT_EQ(received.Text(), "a");
  EXPECT_EQ(received.SecondText(), "bc");
  EXPECT_EQ(received.FirstId(), kG1);
  EXPECT_EQ(received.SecondId(), kG2);
}

TEST(WireRecordTest, WideRecordsDecodeFourTextsUpToTheRecordsEnd) {
  // This is the fixed part alone: 3 header bytes, a 64-bit value, a 32-bit value and two ids, 47
  // bytes in all. Its length byte is 0, so the end of the texts cannot be taken from there and has
  // to come from the number of bytes received.
  auto wide =
      Cat({Hex("00 00 82"), Hex("01 02 03 04 05 06 07 08"), Hex("09 00 00 00"), Bytes(kG1), Bytes(kG2)});
  // The record stops where the texts would start, which must give four empty texts and no error.
  const auto empty = Ctl82Record::FromBytes(wide).ToInfo();
  EXPECT_EQ(empty.Value64, 0x0807060504030201);
  EXPECT_EQ(empty.Value32, 9u);
  EXPECT_EQ(empty.SecondId, kG2);
  // The joined string is empty only if each of the four texts is.
  EXPECT_EQ(empty.Text1 + empty.Text2 + empty.Text3 + empty.Text4, "");
  // The last text has no zero byte: it ends with the record.
  const auto texts = Cat({wide, Hex("61 00 00 62 63 00 64")});
  const auto info = Ctl82Record::FromBytes(texts).ToInfo();
  EXPECT_EQ(info.Text1, "a");
  // Two zero bytes in a row mean an empty text in between; it keeps its place, so "bc" stays the
  // third.
  EXPECT_EQ(info.Text2, "");
  EXPECT_EQ(info.Text3, "bc");
  EXPECT_EQ(info.Text4, "d");

  const auto b = Cat({Hex("00 00 84"), Bytes(kG1), Bytes(kG2), Bytes(MakeGuid(0x50)), Hex("05 00 00 00"),
                      Hex("77 00 78 00 79 00 7A")});
  const auto info84 = Ctl84Record::FromBytes(b).ToInfo();
  // Three ids precede the 32-bit value in this layout, so the texts start at byte 3 + 48 + 4 = 55.
  EXPECT_EQ(info84.ThirdId, MakeGuid(0x50));
  EXPECT_EQ(info84.Value32, 5u);
  EXPECT_EQ(info84.Text1 + info84.Text2 + info84.Text3 + info84.Text4, "wxyz");
}

TEST(WireRecordTest, ReceivedRecordsAreReadOnlyUpToTheirLength) {
  // A text field without a zero byte ends with the record; nothing past the received bytes is read.
  const auto text = ControlTextRecord::FromBytes(Hex("00 03 09 61 62"), 240);
  // Five bytes arrived and three are header, which leaves two for the text.
  EXPECT_EQ(text.Text(), "ab");
  const auto version =
      Ctl01Record::FromBytes(Cat({Hex("00 F7 01 0B 00 08 00"), Zeros(16), Hex("08 00 41 00")}));
  // The count before the values is in bytes: 8 announces four 16-bit values, but the record ends
  // after two of those bytes.
  EXPECT_EQ(version.Values(), (std::vector<uint16_t>{0x41}));  // four values announced, one received
  const auto payload = Msg81Record::FromBytes(Hex("F9 F2 81 01 05 06"));
  // The length byte 0xF2 announces 242 more bytes and only four follow it; past the type and
  // subtype, two are payload.
  EXPECT_EQ(ToHex({payload.Payload().begin(), payload.Payload().end()}), "05 06");
}

TEST(WireRecordTest, VersionTextRoundTripsThroughUtf16) {
  const std::string text = "v1 \xC3\xA9 \xF0\x9F\x98\x80";  // e-acute and an emoji (a surrogate pair)
  const auto units = Ctl01Record::ToUtf16(text);
  // Five characters take one UTF-16 unit each and the emoji takes two, although the text is ten
  // bytes long in UTF-8.
  EXPECT_EQ(units.size(), 7u);
  const auto received = Ctl01Record::FromBytes(Ctl01Record(units).ToBytes());
  EXPECT_EQ(received.Text(), text);
  // 0xD800 is a high surrogate that needs a low one after it, and 0x41 is not one.
  const std::vector<uint16_t> lone{0xD800, 0x41};
  // The unpaired unit becomes U+FFFD (EF BF BD) and the following letter survives. The expected
  // literal is split in two because A is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(Ctl01Record::FromBytes(Ctl01Record(lone).ToBytes()).Text(),
            "\xEF\xBF\xBD"
            "A");
}

TEST(WireRecordTest, TimeStampConvertsTheSameWayBothWays) {
  // The fraction of 123456 microseconds would expose a conversion that rounds to seconds or
  // milliseconds.
  const Ctl49Record::TimePoint when{std::chrono::microseconds(1'700'000'000'123'456)};
  const auto received = Ctl49Record::FromBytes(Ctl49Record(0x0201, when).ToBytes());
  EXPECT_EQ(received.Time(), when);
  // 0x0201 goes out low byte first, so A is the low byte and B the high one.
  EXPECT_EQ(received.A(), 1);
  EXPECT_EQ(received.B(), 2);
  // Any stamp from a peer converts without overflow.
  auto extreme = Hex("00 0B 49 00 00 FF FF FF FF FF FF FF 7F");
  // The last eight bytes read as 0x7FFFFFFFFFFFFFFF, the largest signed 64-bit value.
  EXPECT_NO_THROW(Ctl49Record::FromBytes(extreme).Time());
}

TEST(WireCodecTest, TextHelpers) {
  int32_t used = 0;
  EXPECT_EQ(ToHex(WireCodec::EncodeText(4, "ab", used)), "61 62 00 00");
  // The count covers the text and its zero byte but not the padding: 3 of 4.
  EXPECT_EQ(used, 3);
  // Two letters need three bytes with the zero byte, so a field that holds just the letters is
  // refused.
  EXPECT_THROW(WireCodec::EncodeText(2, "ab", used), std::invalid_argument);
  EXPECT_EQ(WireCodec::DecodeText(Hex("61 00 62")), "a");
  EXPECT_EQ(WireCodec::DecodeText(Hex("61 62")), "ab");
  EXPECT_EQ(WireCodec::DecodeText({}), "");
  // A fill other than zero shows which bytes were written, including the closing zero.
  std::vector<uint8_t> area(5, 0xEE);
  EXPECT_EQ(WireCodec::WriteTextAt(area, 1, "ab"), 3);
  EXPECT_EQ(ToHex(area), "EE 61 62 00 EE");
  // Three bytes from offset 3 would end at 6 in a target of 5. Unlike EncodeText, this reports the
  // lack of room by returning 0, and the next check shows that no partial text was left behind.
  EXPECT_EQ(WireCodec::WriteTextAt(area, 3, "ab"), 0);
  EXPECT_EQ(ToHex(area), "EE 61 62 00 EE");
  EXPECT_THROW(WireCodec::CopyBytes(1, Hex("01 02")), std::invalid_argument);
  // Ctl40's layout is five bytes (lead, length, code and a 16-bit value), so six cannot be taken
  // from it.
  EXPECT_THROW((void)WireCodec::ToBytes(6, Ctl40Record(1)), std::invalid_argument);
  // The first three groups come out byte-reversed because they are little-endian numbers; the last
  // eight bytes keep their order.
  EXPECT_EQ(FormatGuid(MakeGuid(0)), "03020100-0504-0706-0809-0a0b0c0d0e0f");
}

TEST(TaggedBlockTest, ParsingStopsAtTagZeroAndRefusesLyingLengths) {
  std::vector<TaggedBlock> blocks;
  // A block is a 16-bit tag, a length byte and its data: tag 1, length 1, AA. The tag 0 after it
  // ends the list and adds no block.
  EXPECT_TRUE(TaggedBlock::TryParseList(Hex("01 00 01 AA 00 00 00"), blocks));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], (TaggedBlock{1, {0xAA}}));
  // Cleared before the next call so that an earlier block cannot be counted as a new result.
  blocks.clear();
  // The length byte claims five bytes of data and one follows.
  EXPECT_FALSE(TaggedBlock::TryParseList(Hex("01 00 05 AA"), blocks));
  blocks.clear();
  // A tag without a length byte is a broken block, not the end of the list.
  EXPECT_FALSE(TaggedBlock::TryParseList(Hex("01 00"), blocks));
  blocks.clear();
  // Tag 1 with no data is a valid block, and the single zero byte left over is too short for
  // another tag yet does not fail the parse.
  EXPECT_TRUE(TaggedBlock::TryParseList(Hex("01 00 00 00"), blocks));
  EXPECT_EQ(blocks.size(), 1u);
}

}  // namespace
}  // namespace tarvex::netclient

/*
 * These tests drive the decoder with hand-built wire bytes and compare what a recording owner and
 * a recording tap received. Feed runs the decoding coroutine to its end on a private io_context,
 * so each test reads plain results afterwards, and Split produces the buffer cuts. One table pairs
 * sample records with the callback and field text they must produce; the other tests cover dropped
 * records, buffer cuts, chunk runs, malformed input, throwing callbacks and pass-through. The
 * reader keeps its state between Feed calls, and several tests rely on that to continue a stream
 * or to retry a failed one.
 */
#include "netclient/protocol/protocol_reader.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <set>
#include <stdexcept>

#include "netclient/errors/message_format_exception.h"
#include "netclient/testing/recording_reader_owner.h"
#include "netclient/testing/recording_tap.h"
#include "netclient/testing/wire_test_bytes.h"

namespace tarvex::netclient {
namespace {

using test::Bytes;
using test::Cat;
using test::Hex;
using test::MakeGuid;
using test::RecordingReaderOwner;
using test::RecordingTap;

using Buffers = std::vector<std::vector<uint8_t>>;

// Feeds the buffers one after the other, each after the previous one was decoded; returns the failure.
std::exception_ptr Feed(ProtocolReader& reader, const Buffers& buffers) {
  // The context lives only for this call, while a half-received record stays in the reader, so a
  // later Feed on the same reader continues the stream.
  asio::io_context io;
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // A throw from DecodeAsync leaves the loop, so the buffers after the failing one are never
        // passed in.
        for (const auto& buffer : buffers) co_await reader.DecodeAsync(buffer);
      },
      [&](std::exception_ptr e) { failure = e; });
  // Blocks until the coroutine has finished and its completion handler has stored the result. The
  // lambdas capture locals by reference, which holds only because run() returns before they go out
  // of scope.
  io.run();
  return failure;
}

// Cuts the bytes into buffers of the given sizes, repeating the pattern; a size of 0 is an empty buffer.
Buffers Split(const std::vector<uint8_t>& bytes, const std::vector<size_t>& sizes) {
  // An empty pattern means no cut at all: the whole stream is one buffer.
  if (sizes.empty()) return {bytes};
  Buffers buffers;
  size_t at = 0;
  // Only the bytes consumed end the loop, so a non-empty pattern needs at least one size above 0.
  // Ten bytes cut by {4, 0, 7} give buffers of 4, 0 and 6 bytes, the last one limited to what is
  // left.
  for (size_t i = 0; at < bytes.size(); ++i) {
    const size_t size = std::min(sizes[i % sizes.size()], bytes.size() - at);
    buffers.emplace_back(bytes.begin() + at, bytes.begin() + at + size);
    at += size;
  }
  return buffers;
}

// Records with several ids use these in the order 1, 2, 3, so ids read in the wrong order show up
// as a difference in the expected text.
const Guid kG1 = MakeGuid(0x10);
const Guid kG2 = MakeGuid(0x30);
const Guid kG3 = MakeGuid(0x50);

// The constructor takes the UTF-16 text and the setters fill the rest. The expected field text
// lists the setter values first and the constructor's text last: "11 8 Tarvex abc".
std::vector<uint8_t> VersionRecord() {
  Ctl01Record record(Ctl01Record::ToUtf16("abc"));
  record.SetA(11);
  record.SetB(8);
  record.SetName("Tarvex");
  return record.ToBytes();
}

// One complete record as wire bytes, the single callback it must reach, and the text the recording
// owner must have noted for that call's arguments.
struct HandlerCase {
  std::vector<uint8_t> bytes;
  SessionCallback callback;
  std::string fields;
};

// Builds the expected pairing of records and callbacks. Most rows serialize a record class, so
// they exercise writer and reader together; the rows in hex pin the byte layout itself.
std::vector<HandlerCase> HandlerCases() {
  const std::string g1 = FormatGuid(kG1);
  const std::string g2 = FormatGuid(kG2);
  const std::string g3 = FormatGuid(kG3);
  const std::array<uint32_t, 6> six{1, 2, 3, 4, 5, 6};
  const std::vector<uint16_t> four{3, 4, 5, 6};
  const std::vector<TaggedBlock> list80{{1, {0xAA}}};
  const std::vector<TaggedBlock> list81{{2, {0xBB, 0xCC}}};
  // Lays out the body shared by 0x82 and 0x83: little-endian numbers 2 and 3, two ids, then four
  // UTF-16 characters. The length byte is 0 here and is filled in by sized.
  const auto wide82 = [](uint8_t code) {
    return Cat({Hex("00 00"),
                {code},
                Hex("02 00 00 00 00 00 00 00 03 00 00 00"),
                Bytes(kG1),
                Bytes(kG2),
                Hex("61 00 62 00 63 00 64 00")});
  };
  // The body shared by 0x84 and 0x85 has three ids before the number 4 and the four characters;
  // its length byte is also left to sized.
  const auto wide84 = [](uint8_t code) {
    return Cat({Hex("00 00"),
                {code},
                Bytes(kG1),
                Bytes(kG2),
                Bytes(kG3),
                Hex("04 00 00 00 77 00 78 00 79 00 7A 00")});
  };
  // The length byte counts what follows the lead and the length byte themselves. The 0x10 row
  // below is 21 bytes long, so its length becomes 19. One byte holds the length, so a record can
  // have at most 257 bytes in total.
  const auto sized = [](std::vector<uint8_t> record) {
    record[1] = static_cast<uint8_t>(record.size() - 2);
    return record;
  };
  using C = SessionCallback;
  // Codes in the field text are decimal: 0x47 appears as 71 and 0x86 as 134. Where two codes share
  // a callback, as 0x0A and 0x47 do, that leading number tells them apart. The last row is a data
  // chunk, whose lead byte 03 is itself the body length.
  return {
      {VersionRecord(), C::kHandlePeerVersion, "11 8 Tarvex abc"},
      {Ctl02Record("peer", kG1).ToBytes(), C::kHandlePeerName, "peer " + g1},
      {Ctl07Record(1, true).ToBytes(), C::kHandleEvent19Flag, "1"},
      {Ctl07Record(2, false).ToBytes(), C::kHandleEvent20Flag, "2"},
      {Ctl09Record("item c").ToBytes(), C::kHandleEvent02Text, "9 item c"},
      {Ctl0ARecord("item b").ToBytes(), C::kHandleEvent03Text, "10 item b"},
      {Ctl47Record("x").ToBytes(), C::kHandleEvent03Text, "71 x"},
      {CtlRecord(0x0D).ToBytes(), C::kHandleEvent13, ""},
      {sized(Hex("00 00 10 03 00 00 00 07 08 09 00 01 00 00 00 00 00 00 00 74 00")), C::kHandleEvent25Record,
       "3 true 7 8 9 1 t"},
      {Ctl11Record(5).ToBytes(), C::kHandleEvent26Record, "5"},
      {Ctl12Record("name", kG1, kG2, "second").ToBytes(), C::kHandlePeerIdentity,
       "name " + g1 + " " + g2 + " second"},
      {CtlRecord(0x14).ToBytes(), C::kHandleCtl14Async, ""},
      {Ctl40Record(9).ToBytes(), C::kHandleServerVersion, "9"},
      {Ctl41Record(77).ToBytes(), C::kHandlePeerNumber, "77"},
      {Ctl42Record(4).ToBytes(), C::kHandleEvent04Value, "4"},
      {CtlRecord(0x43).ToBytes(), C::kHandleUnexpected, ""},
      {Ctl44Record(-5).ToBytes(), C::kHandleEvent06Value, "-5"},
      {Ctl45Record(1, 2, four).ToBytes(), C::kHandleEvent12Values, "1 2 3 4 5 6"},
      {Ctl46Record(1252).ToBytes(), C::kHandlePeerCodePage, "1252"},
      {Ctl49Record(0x0201, Ctl49Record::TimePoint{}).ToBytes(), C::kHandleEvent14Data,
       "1 2 621355968000000000"},
      {Ctl4ARecord(6).ToBytes(), C::kHandleEvent11Value, "6"},
      {Ctl4CRecord(1, 2).ToBytes(), C::kHandleEvent07Values, "1 2"},
      {Ctl4DRecord(kG1).ToBytes(), C::kHandlePeerGuid, g1},
      {CtlRecord(0x4E).ToBytes(), C::kHandleCtl4EAsync, ""},
      {Ctl80Record(list80).ToBytes(), C::kHandleEvent09Record, "1:AA"},
      {Ctl81Record(list81).ToBytes(), C::kHandleEvent10Record, "2:BBCC"},
      {sized(wide82(0x82)), C::kHandleWideRecordA1, "2 3 " + g1 + " " + g2 + " a b c d"},
      {sized(wide82(0x83)), C::kHandleWideRecordA2, "2 3 " + g1 + " " + g2 + " a b c d"},
      {sized(wide84(0x84)), C::kHandleWideRecordB1, g1 + " " + g2 + " " + g3 + " 4 w x y z"},
      {sized(wide84(0x85)), C::kHandleWideRecordB2, g1 + " " + g2 + " " + g3 + " 4 w x y z"},
      {Msg01Record(3, 7).ToBytes(), C::kHandleChannelValue, "3 7"},
      {Msg02Record(5).ToBytes(), C::kHandleSecurityRecord, "2 5"},
      {Msg86Record(6).ToBytes(), C::kHandleSecurityRecord, "134 6"},
      {Msg03Record(3, 2, -1).ToBytes(), C::kHandleChannelRecord, "3 2 -1"},
      {Msg04Record(1, 9).ToBytes(), C::kHandleSecurityStart, "1 9"},
      {Msg40Record(2, 1, 3, "hi").ToBytes(), C::kHandleMsg40, "2 1 3 hi"},
      {Msg42ShortRecord(1, 5).ToBytes(), C::kHandleMsg42Short, "1 5"},
      {Msg42Record(1, 5, 6).ToBytes(), C::kHandleMsg42Long, "1 5 6"},
      {Msg80Record(0, 1, 2, 3).ToBytes(), C::kHandleEvent24Record, "1 1 2 3"},
      {Msg81Record(4, Hex("09 08")).ToBytes(), C::kHandleEvent30Record, "4 0908"},
      {Msg87Record(true, false, six).ToBytes(), C::kHandleEvent27Record, "true false 1 2 3 4 5 6"},
      {Msg88Record(2, true, six).ToBytes(), C::kLogMsg88, "2 true 1 6"},
      {Msg89Record(1, Hex("AA BB")).ToBytes(), C::kLogMsg89, "1 AABB"},
      {Msg8ARecord(1, 1, 2, 3).ToBytes(), C::kLogMsg8A, "1 1 2 3"},
      {MsgA0Record(1, 99).ToBytes(), C::kHandleEvent17Value, "1 99"},
      {MsgA1Record(1, kG1).ToBytes(), C::kHandleEvent17Object, "1 " + g1},
      {Hex("FB 07"), C::kHandleEvent16Value, "7"},
      {Hex("FC 08"), C::kLogLeadFC, "8"},
      {Hex("FD 09"), C::kHandleChannelEnd, "9"},
      {Hex("FE 01 00 00 00"), C::kHandleEvent15Value, "1"},
      {Hex("FF 0A"), C::kHandleChannelSelect, "10"},
      {Hex("03 61 62 63"), C::kHandleDataAsync, "616263"},
  };
}

TEST(ProtocolReaderTest, EveryRecordReachesItsPairedCallbackWithItsFields) {
  // Collects callbacks, not codes, so 0x0A and 0x47 count once between them. A pairing whose
  // callback no row reaches fails the loop at the end.
  std::set<SessionCallback> reached;
  for (const auto& c : HandlerCases()) {
    SCOPED_TRACE(test::ToHex(c.bytes));
    // A fresh owner and reader per row, so the one recorded call can only come from this record.
    RecordingReaderOwner owner;
    ProtocolReader reader(owner);
    ASSERT_EQ(Feed(reader, {c.bytes}), nullptr);
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0].callback, c.callback);
    EXPECT_EQ(owner.calls[0].fields, c.fields);
    // Back at the lead state means the record's length matched its bytes exactly; a length too
    // large would leave the reader waiting for more.
    EXPECT_EQ(reader.State(), ProtocolReader::kStateLead);
    reached.insert(c.callback);
  }
  // The table above covers every pairing of the shared table.
  for (const auto& pairing : kRecordPairings) EXPECT_TRUE(reached.contains(pairing.callback));
}

TEST(ProtocolReaderTest, RecordsWithoutHandlerAreDroppedAndDecodingGoesOn) {
  // Each entry is framed correctly but has no callback. A length of 0 is accepted for lead FA,
  // unlike for leads 00 and F9, where the record would lack its code or type.
  const Buffers cases = {
      Hex("00 01 30"),              // unknown control code
      Hex("00 03 03 01 00"),        // a code this side only sends
      Hex("00 05 05 01 00 00 00"),  // likewise
      Hex("F5 03 78 79 7A"),        // a lead that is framed and dropped
      Hex("FA 00"),                 // the same with length 0
      Hex("F9 03 84 01 01"),        // typed 84 and 85 are not read
      Hex("F9 02 85 01"),
      Hex("F9 02 55 01"),  // unknown type
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(test::ToHex(bytes));
    RecordingReaderOwner owner;
    ProtocolReader reader(owner);
    // The 0x0D record appended here proves that the dropped one was skipped by exactly its length.
    // After F5 03 78 79 7A the next lead must be found at index 5.
    ASSERT_EQ(Feed(reader, {Cat({bytes, Hex("00 01 0D")})}), nullptr);
    EXPECT_EQ(owner.Callbacks(), std::vector<SessionCallback>{SessionCallback::kHandleEvent13});
  }
}

// One stream of mixed records, fed with many different buffer cuts: the records and the data must come out
// the same whatever the cut.
TEST(ProtocolReaderTest, AnyBufferCutYieldsTheSameRecords) {
  // The stream is 280 bytes long. It mixes chunk runs, handled records and three dropped ones (F5,
  // control 0x30, and F1 with length 0), and includes a chunk of 240 bytes, whose lead is F0.
  const auto stream =
      Cat({Hex("03 61 62 63 02 64 65"), Hex("00 01 0D"), Hex("FB 07 00 01 0D"), Hex("FF 09"),
           Hex("FE 01 00 00 00"), Hex("F5 03 78 79 7A"), Hex("00 01 30"), Hex("00 03 40 09 00"), Hex("F0"),
           std::vector<uint8_t>(240, 0x5A), Hex("F1 00 01 66")});
  // The pattern {1} splits every record at every byte, and the zeros in {4, 0, 50, 0} insert empty
  // buffers, which must change nothing. With {241} the large chunk is cut after 205 of its 240
  // body bytes.
  const std::vector<std::vector<size_t>> cuts = {{},     {1}, {1, 2, 3, 1}, {50, 50, 5}, {4, 0, 50, 0},
                                                 {2, 3}, {7}, {241}};
  using C = SessionCallback;
  const std::vector<C> expected = {C::kHandleEvent13,       C::kHandleEvent16Value, C::kHandleEvent13,
                                   C::kHandleChannelSelect, C::kHandleEvent15Value, C::kHandleServerVersion};
  auto expectedData = Cat({Hex("61 62 63 64 65"), std::vector<uint8_t>(240, 0x5A), Hex("66")});
  for (const auto& cut : cuts) {
    SCOPED_TRACE(::testing::PrintToString(cut));
    RecordingReaderOwner owner;
    ProtocolReader reader(owner);
    ASSERT_EQ(Feed(reader, Split(stream, cut)), nullptr);
    std::vector<C> records;
    // Data calls are left out of the comparison because their number depends on the cut; the data
    // is compared as one joined sequence instead.
    for (const auto& call : owner.calls) {
      if (call.callback != C::kHandleDataAsync) records.push_back(call.callback);
    }
    EXPECT_EQ(records, expected);
    EXPECT_EQ(owner.data, expectedData);
    EXPECT_EQ(reader.State(), ProtocolReader::kStateLead);
  }
}

// A run of complete chunks goes to the owner in one call, one part per chunk body; a chunk cut by the buffer's
// end is assembled and handed over as one part.
TEST(ProtocolReaderTest, CompleteChunksOfOneBufferAreHandedOverInOneCallAsTheirBodies) {
  RecordingReaderOwner owner;
  ProtocolReader reader(owner);
  // The last chunk announces 5 bytes but only 67 68 have arrived, so three complete chunks go out
  // and the fourth stays in the reader.
  ASSERT_EQ(Feed(reader, {Hex("03 61 62 63 02 64 65 01 66 05 67 68")}), nullptr);
  ASSERT_EQ(owner.calls.size(), 1u);
  EXPECT_EQ(owner.calls[0].fields, "616263646566");
  EXPECT_EQ(owner.dataParts[0], (std::vector<size_t>{3, 2, 1}));
  EXPECT_EQ(reader.State(), ProtocolReader::kStateData);  // the cut chunk waits for its body
  // The chunk completed at the start of the next buffer goes out in one call with the run after it.
  ASSERT_EQ(Feed(reader, {Hex("69 6A 6B 01 6C 02 6D")}), nullptr);
  ASSERT_EQ(owner.calls.size(), 2u);
  // The bytes 69 6A 6B complete the chunk begun in the previous buffer, and 01 6C follows it
  // whole. The final 02 6D is cut again and must not appear yet.
  EXPECT_EQ(owner.calls[1].fields, "6768696A6B6C");
  EXPECT_EQ(owner.dataParts[1], (std::vector<size_t>{5, 1}));
  // Completed on its own when a record follows it, and the record is handled after it.
  ASSERT_EQ(Feed(reader, {Hex("6E FB 07 01 6F")}), nullptr);
  // Three new calls: the completed chunk 6D 6E, the FB record, and the chunk 6F behind it. A
  // record between two chunks ends the run, which keeps wire order.
  ASSERT_EQ(owner.calls.size(), 5u);
  EXPECT_EQ(owner.calls[2].fields, "6D6E");
  EXPECT_EQ(owner.dataParts[2], (std::vector<size_t>{2}));
  EXPECT_EQ(owner.calls[3].callback, SessionCallback::kHandleEvent16Value);
  EXPECT_EQ(owner.calls[4].fields, "6F");
  EXPECT_EQ(owner.dataParts[3], (std::vector<size_t>{1}));  // one list per data call
  // A full-size run: every body its own part of 240.
  RecordingReaderOwner full;
  ProtocolReader fullReader(full);
  std::vector<uint8_t> run;
  // Each body is filled with its chunk number, so offset 240 of the joined data holds 1, the first
  // byte of the second chunk, and offset 959 holds 3.
  for (int i = 0; i < 4; ++i) run = Cat({run, Hex("F0"), std::vector<uint8_t>(240, static_cast<uint8_t>(i))});
  ASSERT_EQ(Feed(fullReader, {run}), nullptr);
  ASSERT_EQ(full.dataParts.size(), 1u);
  EXPECT_EQ(full.dataParts[0], (std::vector<size_t>(4, 240)));
  EXPECT_EQ(full.data.size(), 960u);
  EXPECT_EQ(full.data[240], 1);
  EXPECT_EQ(full.data[959], 3);

  std::vector<uint8_t> joined;
  // The result counts the bytes consumed from the buffer, leads included: three leads and six body
  // bytes make 9, though only 6 are written to joined.
  EXPECT_EQ(ProtocolReader::JoinDataChunks(Hex("03 61 62 63 02 64 65 01 66"), 0, joined, false), 9);
  EXPECT_EQ(test::ToHex(joined), "61 62 63 64 65 66");
  // The vector still holds the six bytes of the previous call, and the expected text shows that
  // they are replaced, not appended to. The scan stops at the control lead 00.
  EXPECT_EQ(ProtocolReader::JoinDataChunks(Hex("02 61 62 00 01 0D"), 0, joined, true), 3);
  EXPECT_EQ(test::ToHex(joined), "02 61 62");
  EXPECT_EQ(ProtocolReader::JoinDataChunks(Hex("F1 00"), 0, joined, false), 0);
  std::vector<uint8_t> target(6, 0);
  int32_t written = 0;
  // The first chunk puts 2 body bytes at offset 1. The second would bring the total to 5, above
  // the capacity of 4, so it is left whole: 3 bytes consumed, 2 written.
  EXPECT_EQ(ProtocolReader::JoinDataChunksInto(Hex("02 61 62 03 63 64 65"), 0, target, 1, 4, written, true),
            3);
  EXPECT_EQ(written, 2);
}

// A record whose last byte ends a buffer is handled before the next buffer arrives, not held back.
TEST(ProtocolReaderTest, RecordEndingABufferIsHandledAtOnce) {
  const Buffers cases = {Hex("FB 07"), Hex("FC 07"), Hex("FD 07"), Hex("03 61 62 63 FD 07"), Hex("FA 00")};
  for (const auto& bytes : cases) {
    SCOPED_TRACE(test::ToHex(bytes));
    RecordingReaderOwner owner;
    ProtocolReader reader(owner);
    ASSERT_EQ(Feed(reader, {bytes}), nullptr);
    EXPECT_EQ(reader.State(), ProtocolReader::kStateLead);
    // The FA record is dropped without a call, so there is no last call to look at. The case that
    // starts with a data chunk is why the last call is read and not the first.
    if (bytes[0] != 0xFA) {
      EXPECT_EQ(owner.calls.back().fields, "7");
    }
  }
  // Split right before its last byte, the record waits for exactly that byte.
  RecordingReaderOwner owner;
  ProtocolReader reader(owner);
  ASSERT_EQ(Feed(reader, {Hex("FB")}), nullptr);
  EXPECT_TRUE(owner.calls.empty());
  ASSERT_EQ(Feed(reader, {Hex("07")}), nullptr);
  EXPECT_EQ(owner.Callbacks(), std::vector<SessionCallback>{SessionCallback::kHandleEvent16Value});
}

TEST(ProtocolReaderTest, MalformedRecordsEndTheStream) {
  // Some of these lengths are too short for the code or its fixed fields; in the block lists the
  // record is framed correctly, but an item inside claims more than is left.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"control record of length 0", Hex("00 00")},
      {"typed record of length 0", Hex("F9 00")},
      {"typed record of length 1", Hex("F9 01 42")},
      {"typed 42 of 10 bytes", Hex("F9 08 42 01 01 00 00 00 02 00")},
      {"typed 81 without payload", Hex("F9 02 81 01")},
      {"control 40 without its value", Hex("00 02 40 01")},
      {"control 12 shorter than its ids", Cat({Hex("00 12 12 00 00"), Bytes(kG1)})},
      {"control 82 shorter than its fixed fields", Hex("00 09 82 01 02 03 04 05 06 07 08")},
      {"control 49 short", Hex("00 05 49 01 02 03 04")},
      {"typed 87 short", Hex("F9 06 87 01 01 00 00 00")},
      {"control 80 item running past the list", Hex("00 03 80 01 00")},
      {"control 81 lying item length", Hex("00 05 81 01 00 05 AA")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    RecordingReaderOwner owner;
    ProtocolReader reader(owner);
    // Whatever follows the bad record in the buffer is not decoded.
    const auto failure = Feed(reader, {Cat({bytes, Hex("00 01 0D")})});
    // Must stop the test here, because rethrowing a null exception_ptr is undefined.
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(failure), MessageFormatException);
    // The appended bytes also catch a read past the record's end: 00 02 40 01 lacks one byte of
    // its value, and taking the following 00 for it would produce a call.
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_TRUE(reader.Failed());
    // The state returns to the lead state after a failure too, so State() alone can't tell a
    // failed reader from one between records; Failed() does.
    EXPECT_EQ(reader.State(), ProtocolReader::kStateLead);
    // A failed stream never resumes, not even with well-formed bytes.
    EXPECT_NE(Feed(reader, {Hex("00 01 0D")}), nullptr);
    EXPECT_TRUE(owner.calls.empty());
  }
}

TEST(ProtocolReaderTest, CallbackFailurePropagatesAndEndsTheStream) {
  RecordingReaderOwner owner;
  owner.onData = [](std::span<const uint8_t>) { throw std::runtime_error("no channel"); };
  ProtocolReader reader(owner);
  // The chunk is handed over before the 0x0D record is dispatched, so the throw from the data
  // callback must keep that record from reaching the owner.
  const auto failure = Feed(reader, {Hex("02 61 62 00 01 0D")});
  ASSERT_NE(failure, nullptr);
  EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
  EXPECT_EQ(owner.Callbacks(), std::vector<SessionCallback>{SessionCallback::kHandleDataAsync});
  EXPECT_TRUE(reader.Failed());
}

TEST(ProtocolReaderTest, PassThroughCopiesReceivedBytesFromTheSwitchOn) {
  // Pass-through goes on in the middle of the first buffer and off in the middle of the third, so
  // both switches have bytes before and after them in the same buffer.
  const Buffers buffers = {Hex("03 61 62 63 00 03 07 01 00 02 64 65"), Hex("FB 01"),
                           Hex("00 03 07 00 00 01 66"), Hex("01 67")};
  RecordingReaderOwner owner;
  ProtocolReader reader(owner);
  RecordingTap tap;
  reader.AttachStream(&tap);
  ASSERT_EQ(Feed(reader, {buffers[0]}), nullptr);
  EXPECT_TRUE(reader.ForwardRaw());
  // The tap receives raw wire bytes, so the chunk's lead 02 is included. The switching record
  // itself and the chunk before it are not.
  EXPECT_EQ(test::ToHex(tap.copied), "02 64 65");
  ASSERT_EQ(Feed(reader, {buffers[1], buffers[2], buffers[3]}), nullptr);
  EXPECT_FALSE(reader.ForwardRaw());
  // Up to and with the record that switched it off; nothing after it, not even the rest of its buffer.
  EXPECT_EQ(test::ToHex(tap.copied), "02 64 65 FB 01 00 03 07 00 00");
  // The owner gets all the data, whether or not it was also copied to the tap.
  EXPECT_EQ(test::ToHex(owner.data), "61 62 63 64 65 66 67");

  // Without a tap nothing is copied and decoding is unchanged.
  RecordingReaderOwner plain;
  ProtocolReader untapped(plain);
  ASSERT_EQ(Feed(untapped, buffers), nullptr);
  EXPECT_EQ(plain.Callbacks(), owner.Callbacks());
}

// The tap gets the same bytes whatever the cut: from after the record that switched pass-through on up to and
// with the one that switched it off.
TEST(ProtocolReaderTest, PassThroughCopiesTheSameBytesForEveryCut) {
  // The same 23 bytes as in the test above. A cut of {9, 14} falls right after the switch-on
  // record, and {15} falls after the first byte of the switch-off record, which must be copied
  // before the reader can know what the record is.
  const auto stream = Hex("03 61 62 63 00 03 07 01 00 02 64 65 FB 01 00 03 07 00 00 01 66 01 67");
  const std::vector<std::vector<size_t>> cuts = {{}, {1}, {2, 3}, {15}, {9, 14}, {4, 0, 7}, {12}, {5, 5, 5}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(::testing::PrintToString(cut));
    RecordingReaderOwner owner;
    ProtocolReader reader(owner);
    RecordingTap tap;
    reader.AttachStream(&tap);
    ASSERT_EQ(Feed(reader, Split(stream, cut)), nullptr);
    EXPECT_EQ(test::ToHex(tap.copied), "02 64 65 FB 01 00 03 07 00 00");
    EXPECT_EQ(test::ToHex(owner.data), "61 62 63 64 65 66 67");
  }
}

}  // namespace
}  // namespace tarvex::netclient

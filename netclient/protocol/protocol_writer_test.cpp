/*
 * Checks what a ProtocolWriter puts on the wire, byte for byte, by sending into an in-memory
 * stream and comparing the stream's content, write sizes and flush counts with literal bytes or
 * with a plain rebuild of the format. Awaited sends run through a helper that drives one coroutine
 * to its end, so each check after it sees a finished send. A shared table of sends with their
 * expected bytes serves both the one-by-one test and the gathering test, which compares two
 * writers given the same run. Where the bytes must also make sense to a receiver, they are decoded
 * by a ProtocolReader whose owner records the callbacks reached. The other tests cover refused
 * input, chunk packing, the tap copy, rebinding, concurrent senders and exact reads.
 */
#include "netclient/protocol/protocol_writer.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "netclient/protocol/protocol_reader.h"
#include "netclient/protocol/record_sends.h"
#include "foundation/testing/memory_byte_stream.h"
#include "netclient/testing/recording_reader_owner.h"
#include "netclient/testing/recording_tap.h"
#include "netclient/testing/wire_test_bytes.h"

namespace tarvex::netclient {
namespace {

using test::Bytes;
using test::Cat;
using test::Hex;
using test::MakeGuid;
using foundation::MemoryByteStream;
using test::RecordingTap;
using test::ToHex;
using test::Zeros;

// Runs one coroutine to its end on a private io_context and rethrows its failure.
void RunTask(std::function<asio::awaitable<void>()> body) {
  asio::io_context io;
  std::exception_ptr failure;
  // The body is moved into the spawned coroutine, which keeps a lambda's captures alive across its
  // suspensions. The handler stores the exception instead of throwing it inside run(), so the
  // rethrow below happens in the caller's own frame, where EXPECT_THROW or a try block can catch
  // it.
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

// Two different ids, so that a record carrying both would show them swapped.
const Guid kG1 = MakeGuid(0x10);
const Guid kG2 = MakeGuid(0x30);

// One row of the send table. The send member merely creates the awaitable; the bytes appear when
// RunTask awaits it, so whatever the row passes by view or reference must outlive the call that
// created it.
struct SendCase {
  const char* name;
  std::function<asio::awaitable<void>(ProtocolWriter&)> send;
  std::vector<uint8_t> expected;
};

// Builds the fixed 224-byte text area of the version record, room for 112 UTF-16 units. Each
// character becomes its own byte followed by a zero high byte, which is right for ASCII alone. For
// "v9" the result is 76 00 39 00 and then 220 zero bytes.
std::vector<uint8_t> Utf16Area(const std::string& ascii) {
  std::vector<uint8_t> area;
  for (char c : ascii) {
    area.push_back(static_cast<uint8_t>(c));
    area.push_back(0);
  }
  area.resize(224, 0);
  return area;
}

// Every send operation, with the exact bytes it puts on the wire.
std::vector<SendCase> SendCases() {
  // Static for two reasons: the lambdas below capture nothing yet may name these, and the sends
  // read their spans when the task runs, long after this function has returned.
  static const std::array<uint32_t, 6> six{1, 2, 3, 4, 5, 6};
  // Five values, although the record 0x45 below carries the first four: its count 0D is 13, the
  // code byte, two u16 fields and four u16 values, so the 7 never reaches the wire.
  static const std::vector<uint16_t> five{3, 4, 5, 6, 7};
  // Encoded as 02 01 03 AA BB CC: the number low byte first, one length byte, then the data, 6
  // bytes in all.
  static const std::vector<TaggedBlock> items{{0x0102, {0xAA, 0xBB, 0xCC}}};
  // Items of 3 + 100 bytes: two fit in 240 bytes, the third would cross it.
  static const std::vector<TaggedBlock> tooMany{{1, std::vector<uint8_t>(100, 1)},
                                                {2, std::vector<uint8_t>(100, 2)},
                                                {3, std::vector<uint8_t>(100, 3)}};
  // The expected bytes of the cut list come from TaggedBlock's own encoder. The rows for 0x80 and
  // 0x81 with a single item spell that encoding out literally, so an error in it would still show
  // there.
  std::vector<uint8_t> twoItems;
  TaggedBlock::AppendTo(twoItems, tooMany[0]);
  TaggedBlock::AppendTo(twoItems, tooMany[1]);
  // Multi-byte numbers go low byte first, and the second byte of an F9 or 00 record counts what
  // follows it. SendMsg40 gives 0B: type 1, subtype 1, u32 4, u16 2 and "ab" with its terminator
  // 3, together 11. A missing second text in 0x12 drops its terminator too, so the count falls
  // from 27 to 25 hex. Record 0x80 is padded to 240 bytes after its code (6 of item, 234 zeros,
  // count F1), while 0x81 is not padded and stops before an item that would pass 240: 1 + 2 * 103
  // = 207, CF.
  return {
      {"SendMsg01", [](ProtocolWriter& w) { return w.SendMsg01Async(3, 0x0102); }, Hex("F9 04 01 03 02 01")},
      {"SendMsg02", [](ProtocolWriter& w) { return w.SendMsg02Async(5); }, Hex("F9 02 02 05")},
      {"SendMsg03", [](ProtocolWriter& w) { return w.SendMsg03Async(7, 0x0102, -2); },
       Hex("F9 08 03 07 02 01 FE FF FF FF")},
      {"SendMsg04", [](ProtocolWriter& w) { return w.SendMsg04Async(0x0102); }, Hex("F9 04 04 01 02 01")},
      {"SendMsg40", [](ProtocolWriter& w) { return w.SendMsg40Async(2, 0x01020304, 0x0506, "ab"); },
       Hex("F9 0B 40 02 04 03 02 01 06 05 61 62 00")},
      {"SendMsg81 true", [](ProtocolWriter& w) { return w.SendMsg81Async(true); },
       Hex("F9 06 81 01 05 01 00 01")},
      {"SendMsg81 false", [](ProtocolWriter& w) { return w.SendMsg81Async(false); },
       Hex("F9 06 81 01 05 01 00 00")},
      {"SendMsg81Alt", [](ProtocolWriter& w) { return w.SendMsg81AltAsync(true); },
       Hex("F9 06 81 01 07 01 00 01")},
      {"SendMsg84", [](ProtocolWriter& w) { return w.SendMsg84Async(4, true); }, Hex("F9 03 84 04 01")},
      {"SendMsg85", [](ProtocolWriter& w) { return w.SendMsg85Async(4); }, Hex("F9 02 85 04")},
      {"SendMsg86", [](ProtocolWriter& w) { return w.SendMsg86Async(9); }, Hex("F9 02 86 09")},
      {"SendMsg88", [](ProtocolWriter& w) { return w.SendMsg88Async(2, false, six); },
       Hex("F9 1E 88 02 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 "
           "00")},
      {"SendMsgA1", [](ProtocolWriter& w) { return w.SendMsgA1Async(1, kG1); },
       Cat({Hex("F9 12 A1 01"), Bytes(kG1)})},
      {"SendLeadFB", [](ProtocolWriter& w) { return w.SendLeadFBAsync(7); }, Hex("FB 07")},
      {"SendLeadFD", [](ProtocolWriter& w) { return w.SendLeadFDAsync(8); }, Hex("FD 08")},
      {"SendLeadFF", [](ProtocolWriter& w) { return w.SendLeadFFAsync(9); }, Hex("FF 09")},
      {"SendLeadFE", [](ProtocolWriter& w) { return w.SendLeadFEAsync(258); }, Hex("FE 02 01 00 00")},
      {"SendCtl01", [](ProtocolWriter& w) { return w.SendCtl01Async("v9"); },
       Cat({Hex("00 F7 01 0B 00 08 00"), Hex("54 61 72 76 65 78"), Zeros(10), Hex("04 00"),
            Utf16Area("v9")})},
      {"SendCtl02", [](ProtocolWriter& w) { return w.SendCtl02Async("", kG1); },
       Cat({Hex("00 12 02"), Bytes(kG1), Hex("00")})},
      {"SendCtl03", [](ProtocolWriter& w) { return w.SendCtl03Async(0x0102, "x"); },
       Hex("00 05 03 02 01 78 00")},
      {"SendCtl05", [](ProtocolWriter& w) { return w.SendCtl05Async(0x01020304); },
       Hex("00 05 05 04 03 02 01")},
      {"SendCtl06", [](ProtocolWriter& w) { return w.SendCtl06Async(5); }, Hex("00 05 06 05 00 00 00")},
      {"SendCtl07 true", [](ProtocolWriter& w) { return w.SendCtl07Async(true); }, Hex("00 03 07 01 00")},
      {"SendCtl07 false", [](ProtocolWriter& w) { return w.SendCtl07Async(false); }, Hex("00 03 07 00 00")},
      {"SendCtl08 true", [](ProtocolWriter& w) { return w.SendCtl08Async(true); }, Hex("00 03 08 01 00")},
      {"SendCtl08 false", [](ProtocolWriter& w) { return w.SendCtl08Async(false); }, Hex("00 03 08 00 00")},
      {"SendCtl09", [](ProtocolWriter& w) { return w.SendCtl09Async("c"); }, Hex("00 03 09 63 00")},
      {"SendCtl0A", [](ProtocolWriter& w) { return w.SendCtl0AAsync("abc"); }, Hex("00 05 0A 61 62 63 00")},
      {"SendCtl0C", [](ProtocolWriter& w) { return w.SendCtl0CAsync("a"); }, Hex("00 03 0C 61 00")},
      {"SendCtl0DAsync", [](ProtocolWriter& w) { return w.SendCtl0DAsync(); }, Hex("00 01 0D")},
      {"SendCtl0E", [](ProtocolWriter& w) { return w.SendCtl0EAsync(""); }, Hex("00 02 0E 00")},
      {"SendCtl0F", [](ProtocolWriter& w) { return w.SendCtl0FAsync(1); }, Hex("00 05 0F 01 00 00 00")},
      {"SendCtl12", [](ProtocolWriter& w) { return w.SendCtl12Async("a", kG1, kG2, "b"); },
       Cat({Hex("00 27 12 00 00"), Bytes(kG1), Bytes(kG2), Hex("61 00 62 00")})},
      {"SendCtl12 without second text",
       [](ProtocolWriter& w) { return w.SendCtl12Async("a", kG1, kG2, std::nullopt); },
       Cat({Hex("00 25 12 00 00"), Bytes(kG1), Bytes(kG2), Hex("61 00")})},
      {"SendCtl14", [](ProtocolWriter& w) { return w.SendCtl14Async(); }, Hex("00 01 14")},
      {"SendCtl15", [](ProtocolWriter& w) { return w.SendCtl15Async("hi"); }, Hex("00 04 15 68 69 00")},
      {"SendCtl40", [](ProtocolWriter& w) { return w.SendCtl40Async(9); }, Hex("00 03 40 09 00")},
      {"SendCtl44", [](ProtocolWriter& w) { return w.SendCtl44Async(-1); }, Hex("00 05 44 FF FF FF FF")},
      {"SendCtl45", [](ProtocolWriter& w) { return w.SendCtl45Async(1, 2, five); },
       Hex("00 0D 45 01 00 02 00 03 00 04 00 05 00 06 00")},
      {"SendCtl46", [](ProtocolWriter& w) { return w.SendCtl46Async(1252); }, Hex("00 05 46 E4 04 00 00")},
      {"SendCtl4EAsync", [](ProtocolWriter& w) { return w.SendCtl4EAsync(); }, Hex("00 01 4E")},
      {"SendCtl80", [](ProtocolWriter& w) { return w.SendCtl80Async(items); },
       Cat({Hex("00 F1 80 02 01 03 AA BB CC"), Zeros(234)})},
      {"SendCtl81", [](ProtocolWriter& w) { return w.SendCtl81Async(items); },
       Hex("00 07 81 02 01 03 AA BB CC")},
      {"SendCtl81 cut", [](ProtocolWriter& w) { return w.SendCtl81Async(tooMany); },
       Cat({Hex("00 CF 81"), twoItems})},
      {"SendDataAsync",
       [](ProtocolWriter& w) {
         // The leading 00 lies before the offset of 1 and must not appear in the output; a send
         // that ignored the offset would write 03 00 61 62.
         static const auto data = Hex("00 61 62 63");
         return w.SendDataAsync(data, 1, 3);
       },
       Hex("03 61 62 63")},
      {"StartPassThroughAsync", [](ProtocolWriter& w) { return w.StartPassThroughAsync(); },
       Hex("00 03 07 01 00")},
  };
}

// Each row gets a new stream and writer, because a row may change the writer for good:
// StartPassThroughAsync leaves the tap switched on.
TEST(ProtocolWriterTest, EverySendWritesItsGoldenBytes) {
  for (const auto& c : SendCases()) {
    SCOPED_TRACE(c.name);
    auto stream = std::make_shared<MemoryByteStream>();
    ProtocolWriter writer(stream, 1, false);
    RunTask([&]() { return c.send(writer); });
    EXPECT_EQ(ToHex(stream->Written()), ToHex(c.expected));
  }
}

// A run of sends between BeginGatherAsync and EndGatherAsync: the same bytes as the sends one by one, with the
// same tap copy, in as few writes as the packed size allows. A bulk send too large for what is left leaves in
// its own packed writes, after what was gathered before it.
TEST(ProtocolWriterTest, GatheredSendsLeaveInOneWriteWithTheBytesOfTheSendsOneByOne) {
  // The factor is odd, so the byte pattern repeats after 256 bytes and not after 240. Neighbouring
  // chunks therefore differ, and a chunk that is swapped, repeated or shifted by one changes the
  // result.
  std::vector<uint8_t> small(5000);
  for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint8_t>(i * 3);
  std::vector<uint8_t> large(200000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 5 + 1);
  // One run to gather, with the number of writes the stream must have seen once the run has ended.
  struct GatherCase {
    const char* name;
    bool withLarge;
    size_t writes;  // of the gathered run
  };
  // With its select record and 834 lead bytes the large send takes 200000 + 834 + 2 = 200836
  // bytes. At 65812 bytes per packed write that is three full writes and a last one of 3400.
  const GatherCase cases[] = {
      {"records and small bulk sends", false, 1},
      // the records before it, its packed writes (200000 bytes need 4 writes), then the records after it
      {"a bulk send larger than a packed write in the middle", true, 1 + 4 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same run goes through both writers, so any difference in bytes comes from gathering
    // alone. It is a coroutine lambda that captures by reference: the lambda and the buffers it
    // names are locals of the loop or the test and outlive RunTask, which returns after the run is
    // over.
    const auto run = [&](ProtocolWriter& writer) -> asio::awaitable<void> {
      // The last row of the table is StartPassThroughAsync, so pass-through is on for the sends
      // that follow this loop, and those are what the two taps receive.
      for (const auto& send : SendCases()) co_await send.send(writer);
      co_await writer.SendSelectedDataAsync(4, small);
      if (c.withLarge) co_await writer.SendSelectedDataAsync(5, large);
      co_await writer.SendCtl40Async(9);
      co_await writer.SendDataChunksAsync(small);
      // A named local, because the gathered write takes a span: the records live in the coroutine
      // frame until the await below completes.
      const std::vector<std::vector<uint8_t>> records{Hex("00 03 40 01 00"), Hex("00 03 40 02 00")};
      co_await writer.WriteRecordsAsync(records);
    };
    auto oneByOne = std::make_shared<MemoryByteStream>();
    ProtocolWriter plain(oneByOne, 1, false);
    RecordingTap plainTap;
    plain.AttachStream(&plainTap);
    RunTask([&]() { return run(plain); });

    auto gathered = std::make_shared<MemoryByteStream>();
    ProtocolWriter writer(gathered, 1, false);
    RecordingTap tap;
    writer.AttachStream(&tap);
    RunTask([&]() -> asio::awaitable<void> {
      // EXPECT and not ASSERT, since a fatal assertion expands to a plain return statement, which
      // a coroutine may not contain.
      EXPECT_TRUE(co_await writer.BeginGatherAsync());
      co_await run(writer);
      // At least the final write must still be outstanding here. In the small case this means that
      // nothing at all has reached the stream yet.
      EXPECT_LE(gathered->WriteCalls(), c.writes - 1);
      co_await writer.EndGatherAsync();
    });
    EXPECT_EQ(gathered->Written(), oneByOne->Written());
    EXPECT_EQ(tap.copied, plainTap.copied);
    // Two empty copies would compare equal as well, so this proves that the tap took part.
    EXPECT_FALSE(tap.copied.empty());
    EXPECT_EQ(gathered->WriteCalls(), c.writes);
    // No write may exceed the packed size, whether it carries gathered records or a piece of the
    // bulk send.
    for (const size_t size : gathered->WriteSizes()) EXPECT_LE(size, ProtocolWriter::kPackedWriteSize);

    // After the end, sends are written one by one again.
    gathered->ClearWrites();
    RunTask([&]() { return writer.SendCtl40Async(3); });
    EXPECT_EQ(gathered->WriteCalls(), 1u);
  }
}

// What was gathered leaves before anything that must not pass it: a flush, a rebind (to the old output), a
// blocking write. A writer that flushes after every write does not gather at all, and a failed gathered write
// reaches the end of the run.
TEST(ProtocolWriterTest, GatheredBytesLeaveBeforeAFlushARebindOrABlockingWrite) {
  {
    // Two records of 5 bytes are gathered and the flush pushes them out as one write of 10. The
    // third record is still waiting when the rebind comes and must go to the first stream, because
    // it was sent before the change. The fourth is gathered after the rebind, so gathering goes on
    // across it, and it leaves on the second stream at the end.
    auto first = std::make_shared<MemoryByteStream>();
    ProtocolWriter writer(first, 1, false);
    auto second = std::make_shared<MemoryByteStream>();
    RunTask([&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await writer.BeginGatherAsync());
      co_await writer.SendCtl40Async(1);
      co_await writer.SendCtl40Async(2);
      co_await writer.FlushAsync();
      EXPECT_EQ(first->WriteSizes(), (std::vector<size_t>{10}));
      EXPECT_EQ(first->Flushes(), 1u);
      co_await writer.SendCtl40Async(3);
      co_await writer.RebindAsync(second, 1, false);
      co_await writer.SendCtl40Async(4);
      co_await writer.EndGatherAsync();
    });
    EXPECT_EQ(ToHex(first->Written()), "00 03 40 01 00 00 03 40 02 00 00 03 40 03 00");
    EXPECT_EQ(ToHex(second->Written()), "00 03 40 04 00");
  }
  {
    auto stream = std::make_shared<MemoryByteStream>();
    ProtocolWriter writer(stream, 1, false);
    RunTask([&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await writer.BeginGatherAsync());
      co_await writer.SendCtl40Async(1);
      // A blocking sender on a thread of its own, while the run holds nothing of the lock.
      std::thread([&] { writer.SendCtl40(2); }).join();
      // The blocking send has finished before this line, since its thread was joined. It had to
      // take the lock itself, which works because the run gives up the lock between its sends; a
      // lock held for the whole run would make the join wait forever.
      co_await writer.SendCtl40Async(3);
      co_await writer.EndGatherAsync();
    });
    EXPECT_EQ(ToHex(stream->Written()), "00 03 40 01 00 00 03 40 02 00 00 03 40 03 00");
    // One write for the first record, pushed out ahead of the blocking send, one for the blocking
    // send itself, and one at the end for the third record.
    EXPECT_EQ(stream->WriteCalls(), 3u);
  }
  {
    auto stream = std::make_shared<MemoryByteStream>();
    ProtocolWriter writer(stream, 1, true);
    RunTask([&]() -> asio::awaitable<void> {
      // The answer false leaves the writer in its normal mode, so the two sends below each cause a
      // write and a flush, and no EndGatherAsync has to follow.
      EXPECT_FALSE(co_await writer.BeginGatherAsync());
      co_await writer.SendCtl40Async(1);
      co_await writer.SendCtl40Async(2);
    });
    EXPECT_EQ(stream->WriteCalls(), 2u);
    EXPECT_EQ(stream->Flushes(), 2u);
  }
  {
    auto stream = std::make_shared<MemoryByteStream>();
    ProtocolWriter writer(stream, 1, false);
    stream->FailWrites(true);
    // The send merely adds its bytes to the gathered ones; the stream is first touched by
    // EndGatherAsync, and that is where the failure comes out.
    EXPECT_THROW(RunTask([&]() -> asio::awaitable<void> {
                   EXPECT_TRUE(co_await writer.BeginGatherAsync());
                   co_await writer.SendCtl40Async(1);
                   co_await writer.EndGatherAsync();
                 }),
                 std::runtime_error);
    // The failed bytes are gone, and the writer no longer gathers.
    stream->FailWrites(false);
    // Just the 5 bytes of the new record may arrive. Bytes kept from the failed run would stand in
    // front of them, and a writer still gathering would leave the stream empty.
    RunTask([&]() { return writer.SendCtl40Async(2); });
    EXPECT_EQ(ToHex(stream->Written()), "00 03 40 02 00");
  }
}

// Every record sender operation, with the exact bytes it puts on the wire and the callback those bytes reach
// on the other end (kNone: the reader traces the record and drops it).
struct RecordSendCase {
  const char* name;
  std::function<asio::awaitable<void>(ProtocolWriter&)> send;
  std::vector<uint8_t> expected;
  // The one callback the record must cause in the reader, or kNone when it must cause none.
  SessionCallback reaches;
};

TEST(ProtocolWriterTest, EveryRecordSenderOperationWritesOneRowOfTheSendTable) {
  static const std::array<uint32_t, 6> six{1, 2, 3, 4, 5, 6};
  static const std::vector<uint16_t> four{3, 4, 5, 6};
  namespace rs = record_sends;
  using C = SessionCallback;
  // The rows show how the named operations map their arguments. SendValue16 reduces its number to
  // a flag, so 3 goes out as 01 00; the signed -2 of SendFlag goes out as FE FF FF FF.
  // SendValue16B and SendValue32B share the FE record and so reach the same callback.
  const RecordSendCase cases[] = {
      {"AnnounceChannel", [](ProtocolWriter& w) { return rs::AnnounceChannel(w, 16); }, Hex("FF 10"),
       C::kHandleChannelSelect},
      {"OpenChannel", [](ProtocolWriter& w) { return rs::OpenChannel(w, 16, 2, 9); },
       Hex("F9 08 03 10 02 00 09 00 00 00"), C::kHandleChannelRecord},
      {"StopChannel", [](ProtocolWriter& w) { return rs::StopChannel(w, 16, 10); }, Hex("F9 04 01 10 0A 00"),
       C::kHandleChannelValue},
      {"ChannelFinished", [](ProtocolWriter& w) { return rs::ChannelFinished(w, 16); }, Hex("F9 02 02 10"),
       C::kHandleSecurityRecord},
      {"EndChannel", [](ProtocolWriter& w) { return rs::EndChannel(w, 16); }, Hex("FD 10"),
       C::kHandleChannelEnd},
      {"SendRoleName", [](ProtocolWriter& w) { return rs::SendRoleName(w, "ab"); }, Hex("00 04 0A 61 62 00"),
       C::kHandleEvent03Text},
      {"SendGreeting", [](ProtocolWriter& w) { return rs::SendGreeting(w, 7, "a"); },
       Hex("F9 0A 40 00 00 00 00 00 07 00 61 00"), C::kHandleMsg40},
      {"SendValue16", [](ProtocolWriter& w) { return rs::SendValue16(w, 3); }, Hex("00 03 08 01 00"),
       C::kHandleEvent20Flag},
      {"SendValue16 zero", [](ProtocolWriter& w) { return rs::SendValue16(w, 0); }, Hex("00 03 08 00 00"),
       C::kHandleEvent20Flag},
      {"SendValue16B", [](ProtocolWriter& w) { return rs::SendValue16B(w, 0x0102); }, Hex("FE 02 01 00 00"),
       C::kHandleEvent15Value},
      {"SendFlag", [](ProtocolWriter& w) { return rs::SendFlag(w, -2); }, Hex("00 05 05 FE FF FF FF"),
       C::kNone},
      {"SendFlagB", [](ProtocolWriter& w) { return rs::SendFlagB(w, 1); }, Hex("00 05 06 01 00 00 00"),
       C::kNone},
      {"SendValue32", [](ProtocolWriter& w) { return rs::SendValue32(w, 5); }, Hex("00 05 0F 05 00 00 00"),
       C::kNone},
      {"SendValue32B", [](ProtocolWriter& w) { return rs::SendValue32B(w, 6); }, Hex("FE 06 00 00 00"),
       C::kHandleEvent15Value},
      {"SendChannelText", [](ProtocolWriter& w) { return rs::SendChannelText(w, 4, 0x40000001, 0, "t"); },
       Hex("F9 0A 40 04 01 00 00 40 00 00 74 00"), C::kHandleMsg40},
      {"SendIdText", [](ProtocolWriter& w) { return rs::SendIdText(w, "n", kG1); },
       Cat({Hex("00 13 02"), Bytes(kG1), Hex("6E 00")}), C::kHandlePeerName},
      {"SendFigures", [](ProtocolWriter& w) { return rs::SendFigures(w, 1, true, six); },
       Hex("F9 1E 88 01 01 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 06 00 00 00"),
       C::kLogMsg88},
      {"SendChannelId", [](ProtocolWriter& w) { return rs::SendChannelId(w, 4, kG2); },
       Cat({Hex("F9 12 A1 04"), Bytes(kG2)}), C::kHandleEvent17Object},
      {"SendValueText", [](ProtocolWriter& w) { return rs::SendValueText(w, "v"); }, Hex("00 03 15 76 00"),
       C::kNone},
  };
  // Each record makes a round trip: the bytes written are compared first and then fed to a fresh
  // reader. Comparing the whole callback list, not just looking for the expected entry, also
  // catches a record that is read as two or causes an extra call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = std::make_shared<MemoryByteStream>();
    ProtocolWriter writer(stream, 1, false);
    RunTask([&]() { return c.send(writer); });
    const auto written = stream->Written();
    EXPECT_EQ(ToHex(written), ToHex(c.expected));
    test::RecordingReaderOwner owner;
    ProtocolReader reader(owner);
    RunTask([&]() { return reader.DecodeAsync(written); });
    const auto reached = owner.Callbacks();
    EXPECT_EQ(reached, c.reaches == C::kNone ? std::vector<SessionCallback>{}
                                             : std::vector<SessionCallback>{c.reaches});
  }
  // The value list goes out whole as well: its bytes are the control record 0x45 of the send table.
  auto stream = std::make_shared<MemoryByteStream>();
  ProtocolWriter writer(stream, 1, false);
  // No literal is needed here, since the table above already fixes the bytes of record 0x45. This
  // checks that the named operation passes its arguments on in the same order.
  RunTask([&]() { return rs::SendValueList(writer, 1, 2, four); });
  auto expected = std::make_shared<MemoryByteStream>();
  ProtocolWriter direct(expected, 1, false);
  RunTask([&]() { return direct.SendCtl45Async(1, 2, four); });
  EXPECT_EQ(ToHex(stream->Written()), ToHex(expected->Written()));
}

// One sample of each record shape through the blocking form: a control record with text, a bare
// lead with its value, a typed record and a control record without content. They share one stream,
// so a stray byte between two records would show as well.
TEST(ProtocolWriterTest, BlockingSendsWriteTheSameBytes) {
  auto stream = std::make_shared<MemoryByteStream>();
  ProtocolWriter writer(stream, 1, false);
  writer.SendCtl0A("abc");
  writer.SendLeadFE(258);
  writer.SendMsg04(0x0102);
  writer.SendCtl14();
  EXPECT_EQ(ToHex(stream->Written()), "00 05 0A 61 62 63 00 FE 02 01 00 00 F9 04 04 01 02 01 00 01 14");
}

TEST(ProtocolWriterTest, RefusedSendsWriteNothing) {
  // Inputs just past a limit or with an impossible range. A version text of 113 characters needs
  // 226 bytes of a 224-byte area. A text of 254 bytes with its code and terminator would need a
  // count of 256, more than one byte holds. The two items take 203 + 43 = 246 bytes, and 0x80
  // refuses such a list where 0x81 shortens it. The chunk past its buffer asks for bytes 1 and 2
  // of two.
  const std::vector<std::pair<const char*, std::function<asio::awaitable<void>(ProtocolWriter&)>>> cases = {
      {"data chunk of 0 bytes",
       [](ProtocolWriter& w) {
         static const auto data = Hex("01");
         return w.SendDataAsync(data, 0, 0);
       }},
      {"data chunk of 241 bytes",
       [](ProtocolWriter& w) {
         static const std::vector<uint8_t> data(241, 1);
         return w.SendDataAsync(data, 0, 241);
       }},
      {"data chunk past its buffer",
       [](ProtocolWriter& w) {
         static const auto data = Hex("01 02");
         return w.SendDataAsync(data, 1, 2);
       }},
      {"version text of 113 characters",
       [](ProtocolWriter& w) {
         static const std::string text(113, 'v');
         return w.SendCtl01Async(text);
       }},
      {"text of 64 bytes for 0x0A",
       [](ProtocolWriter& w) {
         static const std::string text(64, 'a');
         return w.SendCtl0AAsync(text);
       }},
      {"text of 254 bytes for 0x15",
       [](ProtocolWriter& w) {
         static const std::string text(254, 'a');
         return w.SendCtl15Async(text);
       }},
      {"item list over 240 bytes for 0x80",
       [](ProtocolWriter& w) {
         static const std::vector<TaggedBlock> list{{1, std::vector<uint8_t>(200, 1)},
                                                    {2, std::vector<uint8_t>(40, 1)}};
         return w.SendCtl80Async(list);
       }},
  };
  for (const auto& [name, send] : cases) {
    SCOPED_TRACE(name);
    auto stream = std::make_shared<MemoryByteStream>();
    ProtocolWriter writer(stream, 1, false);
    // The named capture makes an ordinary reference out of the structured binding, whose implicit
    // capture not every compiler accepts.
    EXPECT_THROW(RunTask([&, &send = send]() { return send(writer); }), std::invalid_argument);
    // The refusal must come before the first byte: a record broken off halfway would leave the
    // receiver waiting for the rest and misreading whatever came next.
    EXPECT_TRUE(stream->Written().empty());
  }
}

// The sizes sit on the edges of a chunk and of a packed write. 241 bytes become F0 with 240 bytes
// and 01 with one, 243 in all. 65536 bytes need 274 leads and, with the select record, give 65812,
// exactly one packed write. 65262 bytes need 272 leads and give exactly 64 KiB with the select
// record.
TEST(ProtocolWriterTest, DataChunksGoOutInWritesOfThePackedSizeWithTheSameBytes) {
  for (const bool selected : {false, true}) {
    for (size_t size : {size_t{1}, size_t{239}, size_t{240}, size_t{241}, size_t{480}, size_t{5000},
                        size_t{65536}, size_t{65262}, size_t{200000}}) {
      SCOPED_TRACE(::testing::Message() << size << (selected ? " after a select" : ""));
      std::vector<uint8_t> data(size);
      for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7);
      std::vector<uint8_t> expected;
      if (selected) expected = {0xFF, 0x04};
      // A deliberately simple version of the format, one chunk at a time, to hold the packed
      // output against.
      for (size_t at = 0; at < size; at += 240) {
        const size_t n = std::min<size_t>(240, size - at);
        expected.push_back(static_cast<uint8_t>(n));
        expected.insert(expected.end(), data.begin() + at, data.begin() + at + n);
      }
      auto stream = std::make_shared<MemoryByteStream>();
      ProtocolWriter writer(stream, 1, false);
      if (selected) {
        RunTask([&]() { return writer.SendSelectedDataAsync(4, data); });
      } else {
        RunTask([&]() { return writer.SendDataChunksAsync(data); });
      }
      EXPECT_EQ(stream->Written(), expected);
      // Every write but the last is exactly the packed size; a chunk may straddle two. A producer's 64 KiB
      // block leaves in one write, not a full write and a small tail.
      const size_t packed = ProtocolWriter::kPackedWriteSize;
      const auto sizes = stream->WriteSizes();
      // The number of writes is the total rounded up to whole packed writes: 200000 bytes make
      // 200834 without a select, so 4. The loop below leaves out the last write, which may be
      // shorter.
      ASSERT_EQ(sizes.size(), (expected.size() + packed - 1) / packed);
      for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], packed);
      if (size <= 65536) EXPECT_EQ(sizes.size(), 1u);
    }
  }
}

// The packing in pieces of any size yields the same bytes as the chunks one by one: a piece may end on a
// lead, inside a body, or inside the select prefix.
TEST(ProtocolWriterTest, PackingInPiecesOfAnySizeGivesThePackedBytes) {
  const std::vector<uint8_t> select = {0xFF, 0x04};
  // 4800 and 5000 take the whole-chunk loop, whose pieces may end anywhere in a chunk.
  const size_t sizes[] = {0, 1, 240, 241, 1000, 4800, 5000};
  // The piece sizes lie around 241, the length of a full chunk with its lead: one byte less,
  // exact, one more, and 483 as two chunks and a byte. Without a prefix, a piece of 4096 ends one
  // byte short of its 17th chunk (17 * 241 = 4097). Piece size 1 also splits the two-byte prefix,
  // and 8192 takes each of these inputs in a single call.
  const size_t pieces[] = {1, 2, 3, 240, 241, 242, 483, 4096, 8192};
  for (const size_t size : sizes) {
    for (const size_t piece : pieces) {
      for (const bool selected : {false, true}) {
        SCOPED_TRACE(::testing::Message() << size << " bytes in pieces of " << piece << (selected ? " after a select" : ""));
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
        const std::span<const uint8_t> prefix = selected ? std::span<const uint8_t>(select) : std::span<const uint8_t>();
        std::vector<uint8_t> expected(prefix.begin(), prefix.end());
        for (size_t at = 0; at < size; at += 240) {
          const size_t n = std::min<size_t>(240, size - at);
          expected.push_back(static_cast<uint8_t>(n));
          expected.insert(expected.end(), data.begin() + at, data.begin() + at + n);
        }
        // Size 0 still yields the two prefix bytes when selected, and nothing at all otherwise; no
        // empty chunk with a lead of 0 is added.
        ASSERT_EQ(ProtocolWriter::PackedSize(prefix, data), expected.size());
        std::vector<uint8_t> packed;
        std::vector<uint8_t> out(piece);
        // PackChunks is static and gets the absolute offset each time, so it must work out from
        // that offset alone whether it stands in the prefix, on a lead or inside a body.
        for (size_t from = 0; from < expected.size();) {
          const size_t n = ProtocolWriter::PackChunks(out, prefix, data, from);
          // A fatal check, because the loop depends on it: both operands of the minimum are at
          // least 1, so the offset moves forward and the loop ends. A returned 0 would otherwise
          // repeat the same step without end.
          ASSERT_EQ(n, std::min(piece, expected.size() - from));
          packed.insert(packed.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
          from += n;
        }
        EXPECT_EQ(packed, expected);
        // At the end of the packed form the answer is 0, neither a failure nor a read past the
        // data.
        EXPECT_EQ(ProtocolWriter::PackChunks(out, prefix, data, expected.size()), 0u);
      }
    }
  }
}

TEST(ProtocolWriterTest, PassThroughCopiesEverythingAfterTheSwitchRecord) {
  auto stream = std::make_shared<MemoryByteStream>();
  ProtocolWriter writer(stream, 1, false);
  RecordingTap tap;
  writer.AttachStream(&tap);
  RunTask([&]() -> asio::awaitable<void> {
    // Sent with the tap attached but pass-through off: attaching alone copies nothing, so this
    // record appears in the stream and not in the tap.
    co_await writer.SendCtl40Async(9);
    EXPECT_FALSE(writer.TapEnabled());
    co_await writer.StartPassThroughAsync();
    EXPECT_TRUE(writer.TapEnabled());
    co_await writer.SendLeadFBAsync(1);
    // The temporary vector lives until the whole co_await expression is finished, which is as long
    // as the send reads it. Creating the awaitable in one statement and awaiting it in another
    // would leave it with a dangling span.
    co_await writer.SendDataAsync(Hex("61 62"), 0, 2);
    co_await writer.SendDataChunksAsync(Hex("63"));
  });
  // The copy holds the lead bytes too, in the form sent: FB 01, then 02 with two bytes, then 01
  // with one. The switch record 00 03 07 01 00 is missing because copying starts after it.
  EXPECT_EQ(ToHex(tap.copied), "FB 01 02 61 62 01 63");
  EXPECT_EQ(ToHex(stream->Written()), "00 03 40 09 00 00 03 07 01 00 FB 01 02 61 62 01 63");

  // Without pass-through the tap is never written.
  auto quiet = std::make_shared<MemoryByteStream>();
  ProtocolWriter plain(quiet, 1, false);
  RecordingTap unused;
  plain.AttachStream(&unused);
  plain.SendCtl40(9);
  RunTask([&]() -> asio::awaitable<void> { co_await plain.SendDataChunksAsync(Hex("61")); });
  EXPECT_TRUE(unused.copied.empty());
}

TEST(ProtocolWriterTest, FlushAfterWriteAndRebind) {
  auto first = std::make_shared<MemoryByteStream>();
  ProtocolWriter writer(first, 1, true);
  writer.SendCtl40(9);
  RunTask([&]() { return writer.SendCtl46Async(1252); });
  // One flush for the blocking send and one for the awaited send, so both forms obey the setting.
  EXPECT_EQ(first->Flushes(), 2u);
  auto second = std::make_shared<MemoryByteStream>();
  writer.Rebind(second, 0, true);
  RunTask([&]() { return writer.SendCtl40Async(10); });
  EXPECT_EQ(ToHex(second->Written()), "00 03 40 0A 00");
  // The 12 bytes are the 5 of record 0x40 and the 7 of record 0x46.
  EXPECT_EQ(first->Written().size(), 12u);  // never written after the rebind, only flushed along
  // Two flushes from before and one from the record sent after the rebind, which flushes the new
  // stream and the previous one. The rebind itself adds none.
  EXPECT_EQ(first->Flushes(), 3u);
  EXPECT_EQ(second->Flushes(), 1u);
  // Data chunks are flushed by their sender, not after each chunk.
  RunTask([&]() -> asio::awaitable<void> { co_await writer.SendDataAsync(Hex("61"), 0, 1); });
  EXPECT_EQ(second->Flushes(), 1u);
  RunTask([&]() { return writer.FlushAsync(); });
  EXPECT_EQ(second->Flushes(), 2u);
  // FlushAsync also goes through both streams, so the older one is at 4 while the newer one is at
  // 2.
  EXPECT_EQ(first->Flushes(), 4u);
}

// Awaited sends on a pool of threads and blocking sends on threads of their own share one lock: the stream,
// which yields between the buffers of each write, still receives whole records one after the other.
TEST(ProtocolWriterTest, ConcurrentSendsNeverInterleave) {
  auto stream = std::make_shared<MemoryByteStream>();
  // The pauses between the buffers of one write give other senders a chance to cut in. Without
  // them a missing lock might go unnoticed.
  stream->yieldBetweenBuffers = true;
  ProtocolWriter writer(stream, 1, false);
  constexpr int kRounds = 200;
  asio::thread_pool pool(4);
  std::vector<std::future<void>> done;
  for (int task = 0; task < 4; ++task) {
    std::promise<void> finished;
    // The future is taken before the promise moves into the completion handler. That handler is
    // mutable because it changes the promise it owns, and it passes on a failure so that get()
    // below throws it in the test.
    done.push_back(finished.get_future());
    asio::co_spawn(
        pool,
        [&writer, task]() -> asio::awaitable<void> {
          // The body is a local of the coroutine, so it stays in place for each send of the loop.
          const std::vector<uint8_t> body(7, static_cast<uint8_t>(task));
          for (int i = 0; i < kRounds; ++i) {
            co_await writer.SendDataAsync(body, 0, 7);
            co_await writer.SendCtl0AAsync("abc");
          }
        },
        [p = std::move(finished)](std::exception_ptr e) mutable {
          if (e) {
            p.set_exception(e);
          } else {
            p.set_value();
          }
        });
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&writer] {
      // The blocking form stays on threads outside the pool. On pool threads, waits for the lock
      // could use up the threads that the awaited sends need to go on and release it.
      for (int i = 0; i < kRounds; ++i) writer.SendLeadFE(0x01020304);
    });
  }
  // Each sender must be done before the stream is read: threads joined, futures collected, pool
  // stopped. The order of the records is left open, so the checks below count them and do not
  // compare bytes.
  for (auto& thread : threads) thread.join();
  for (auto& f : done) f.get();
  pool.join();

  test::RecordingReaderOwner owner;
  ProtocolReader reader(owner);
  asio::io_context io;
  const auto written = stream->Written();
  // Detached, so nothing reports an exception from here; a decoding that breaks off shows in the
  // counts and in Failed(). The bytes are a local that outlives run().
  asio::co_spawn(io, reader.DecodeAsync(written), asio::detached);
  io.run();
  size_t chunks = 0, texts = 0, values = 0;
  for (const auto& call : owner.calls) {
    // Counted by length and not by calls, since consecutive chunks may arrive in one call. A chunk
    // has 7 bytes and accounts for 14 units of the recorded field, so a field of 28 counts as two
    // chunks.
    if (call.callback == SessionCallback::kHandleDataAsync) chunks += call.fields.size() / 14;
    if (call.callback == SessionCallback::kHandleEvent03Text) ++texts;
    if (call.callback == SessionCallback::kHandleEvent15Value) ++values;
  }
  // Four tasks of 200 rounds give 800 chunks and 800 texts, and two threads of 200 rounds give 400
  // values. A record torn apart by another would upset these counts or make the reader fail.
  EXPECT_EQ(chunks, 4u * kRounds);
  EXPECT_EQ(texts, 4u * kRounds);
  EXPECT_EQ(values, 2u * kRounds);
  EXPECT_FALSE(reader.Failed());
}

TEST(ProtocolWriterTest, ReadExactAsyncFillsTheCountOrFailsAtTheEnd) {
  MemoryByteStream trickle(Hex("01 02 03 04 05"), 1);
  std::vector<uint8_t> got;
  RunTask([&]() -> asio::awaitable<void> { got = co_await ProtocolWriter::ReadExactAsync(trickle, 5); });
  EXPECT_EQ(ToHex(got), "01 02 03 04 05");

  // Three bytes where five are asked for: the read must fail and not return the short result.
  MemoryByteStream shortStream(Hex("01 02 03"));
  try {
    RunTask(
        [&]() -> asio::awaitable<void> { got = co_await ProtocolWriter::ReadExactAsync(shortStream, 5); });
    // Reached if no exception came. An exception of another type passes the handler below and
    // fails the test as well.
    FAIL() << "no error at the end of the stream";
  } catch (const std::system_error& e) {
    // Two error codes are equal when both number and category match, so the code has to be the
    // generic io_error and not a platform code with the same number.
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::io_error));
  }

  // Asking for 0 bytes succeeds even at the end of a stream. The variable still holds the five
  // bytes of the first read, because the failed one threw before its assignment, so finding it
  // empty shows that this read did return a result.
  MemoryByteStream empty;
  RunTask([&]() -> asio::awaitable<void> { got = co_await ProtocolWriter::ReadExactAsync(empty, 0); });
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace tarvex::netclient

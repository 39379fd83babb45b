// The writer and the reader back to back over a loopback TCP connection: whatever one side sends, the other
// side's callbacks see, whatever sizes the receive side reads in.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <random>

#include "netclient/protocol/protocol_reader.h"
#include "netclient/protocol/protocol_writer.h"
#include "netclient/testing/recording_reader_owner.h"
#include "netclient/testing/recording_tap.h"
#include "netclient/testing/tcp_test_stream.h"
#include "netclient/testing/wire_test_bytes.h"

namespace tarvex::netclient {
namespace {

using test::MakeGuid;
using test::RecordingReaderOwner;
using test::RecordingTap;

// One scripted record and what the far end must report for it. RunScript calls send on its writer
// and, once that has completed, adds callback and fields to the expected list.
struct Step {
  std::function<asio::awaitable<void>(ProtocolWriter&)> send;
  SessionCallback callback;
  std::string fields;
};

// The records one script picks from, each with the callback and fields the receiving side must see.
std::vector<Step> RecordSteps() {
  // The Guid is captured by value in the steps that use it, because they run after this function
  // has returned.
  const Guid g = MakeGuid(0x20);
  // The switch to pass-through is not among these: picked at random it would turn the taps on at
  // an unknown step, so RunScript sends it itself. Control 4E is here to take the reader's awaited
  // dispatch.
  return {
      {[](ProtocolWriter& w) { return w.SendCtl01Async("v10"); }, SessionCallback::kHandlePeerVersion,
       "11 8 Tarvex v10"},
      {[](ProtocolWriter& w) { return w.SendCtl46Async(1252); }, SessionCallback::kHandlePeerCodePage,
       "1252"},
      {[](ProtocolWriter& w) { return w.SendCtl09Async("item c"); }, SessionCallback::kHandleEvent02Text,
       "9 item c"},
      {[](ProtocolWriter& w) { return w.SendCtl0AAsync("item b"); }, SessionCallback::kHandleEvent03Text,
       "10 item b"},
      {[g](ProtocolWriter& w) { return w.SendCtl12Async("me", g, g, "you"); },
       SessionCallback::kHandlePeerIdentity, "me " + FormatGuid(g) + " " + FormatGuid(g) + " you"},
      {[](ProtocolWriter& w) { return w.SendCtl40Async(9); }, SessionCallback::kHandleServerVersion, "9"},
      {[](ProtocolWriter& w) { return w.SendCtl44Async(-7); }, SessionCallback::kHandleEvent06Value, "-7"},
      {[](ProtocolWriter& w) { return w.SendCtl08Async(true); }, SessionCallback::kHandleEvent20Flag, "1"},
      {[](ProtocolWriter& w) { return w.SendCtl0DAsync(); }, SessionCallback::kHandleEvent13, ""},
      {[](ProtocolWriter& w) { return w.SendCtl4EAsync(); }, SessionCallback::kHandleCtl4EAsync, ""},
      {[](ProtocolWriter& w) { return w.SendMsg01Async(3, 99); }, SessionCallback::kHandleChannelValue,
       "3 99"},
      {[](ProtocolWriter& w) { return w.SendMsg03Async(3, 2, 40000); }, SessionCallback::kHandleChannelRecord,
       "3 2 40000"},
      {[](ProtocolWriter& w) { return w.SendMsg04Async(5); }, SessionCallback::kHandleSecurityStart, "1 5"},
      {[](ProtocolWriter& w) { return w.SendMsg40Async(1, 2, 3, "forty"); }, SessionCallback::kHandleMsg40,
       "1 2 3 forty"},
      {[](ProtocolWriter& w) { return w.SendMsg81Async(true); }, SessionCallback::kHandleEvent30Record,
       "1 05010001"},
      {[](ProtocolWriter& w) { return w.SendMsg86Async(2); }, SessionCallback::kHandleSecurityRecord,
       "134 2"},
      {[](ProtocolWriter& w) { return w.SendLeadFBAsync(4); }, SessionCallback::kHandleEvent16Value, "4"},
      {[](ProtocolWriter& w) { return w.SendLeadFDAsync(3); }, SessionCallback::kHandleChannelEnd, "3"},
      {[](ProtocolWriter& w) { return w.SendLeadFFAsync(3); }, SessionCallback::kHandleChannelSelect, "3"},
      {[](ProtocolWriter& w) { return w.SendLeadFEAsync(123456); }, SessionCallback::kHandleEvent15Value,
       "123456"},
  };
}

// What one run leaves for the test to compare. Records must match one by one, while the data is
// compared as one joined sequence, so the two are kept apart.
struct Outcome {
  std::vector<RecordingReaderOwner::Call> expected;
  std::vector<uint8_t> sentData;
  RecordingReaderOwner owner;
  RecordingTap writerTap;
  RecordingTap readerTap;
};

// Sends a seeded random script of records and data from one end and decodes it at the other, reading with
// seeded random sizes into one reused buffer. With passThroughAt >= 0 the writer starts pass-through at that
// step, and both sides copy to a tap.
void RunScript(uint32_t seed, int passThroughAt, Outcome& out) {
  // Declared first so that it is destroyed after the sockets that use it. A single thread runs it,
  // so the two coroutines share the Outcome without a lock.
  asio::io_context io;
  test::TcpLoopback loopback(io);
  auto sending = std::make_shared<test::TcpTestStream>(std::move(loopback.client));
  test::TcpTestStream receiving(std::move(loopback.server));
  ProtocolWriter writer(sending, 1, false);
  ProtocolReader reader(out.owner);
  if (passThroughAt >= 0) {
    writer.AttachStream(&out.writerTap);
    reader.AttachStream(&out.readerTap);
  }
  const auto steps = RecordSteps();
  std::mt19937 random(seed);
  std::exception_ptr writeFailure, readFailure;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        std::vector<uint8_t> data;
        for (int i = 0; i < 300; ++i) {
          if (i == passThroughAt) {
            co_await writer.StartPassThroughAsync();
            out.expected.push_back({SessionCallback::kHandleEvent19Flag, "1"});
          }
          // With the 20 steps listed above the pick runs from 0 to 22: 0 to 19 send a record, 20
          // sends one block of at most 240 bytes, and 21 and 22 send up to 20000 bytes through the
          // chunking call.
          const uint32_t pick = random() % (steps.size() + 3);
          if (pick < steps.size()) {
            co_await steps[pick].send(writer);
            // The receiving coroutine may already have recorded this call; that does no harm,
            // since the lists are compared only after the run.
            out.expected.push_back({steps[pick].callback, steps[pick].fields});
            continue;
          }
          data.resize(1 + random() % (pick == steps.size() ? 240 : 20000));
          for (auto& b : data) b = static_cast<uint8_t>(random());
          if (data.size() <= 240 && pick == steps.size()) {
            co_await writer.SendDataAsync(data, 0, static_cast<int32_t>(data.size()));
          } else {
            co_await writer.SendDataChunksAsync(data);
          }
          out.sentData.insert(out.sentData.end(), data.begin(), data.end());
        }
        // Ends the stream for the receiver: its ReadAsync then returns 0 and its loop stops.
        // Without this, io.run() would wait for a read that never completes.
        sending->Socket().shutdown(asio::ip::tcp::socket::shutdown_send);
      },
      [&](std::exception_ptr e) { writeFailure = e; });

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // A generator of its own, so a seed gives the same script however the two coroutines
        // interleave.
        std::mt19937 cuts(seed * 7919 + 1);
        std::vector<uint8_t> buffer(16384);
        for (;;) {
          // About half the reads ask for at most 16 bytes, which cuts records inside their lead,
          // length or body; the rest ask for up to 16384, enough to hold whole runs of chunks.
          const size_t want = 1 + cuts() % (cuts() % 2 == 0 ? 16 : buffer.size());
          const size_t n = co_await receiving.ReadAsync(std::span(buffer).first(want), {});
          if (n == 0) break;
          // Awaited before the next read, because the reader hands out views into this buffer.
          co_await reader.DecodeAsync(std::span(buffer).first(n));
        }
      },
      [&](std::exception_ptr e) { readFailure = e; });

  // Returns when both coroutines have ended. Their exceptions were stored by the completion
  // handlers and are rethrown below, on the test's own stack.
  io.run();
  if (writeFailure) std::rethrow_exception(writeFailure);
  if (readFailure) std::rethrow_exception(readFailure);
  EXPECT_EQ(reader.State(), ProtocolReader::kStateLead);
}

// Drops the data callbacks: how many there are depends on where the reads cut the stream, so only
// the joined bytes can be compared.
std::vector<RecordingReaderOwner::Call> Records(const std::vector<RecordingReaderOwner::Call>& calls) {
  std::vector<RecordingReaderOwner::Call> records;
  for (const auto& call : calls) {
    if (call.callback != SessionCallback::kHandleDataAsync) records.push_back(call);
  }
  return records;
}

// ASSERT_EQ leaves only this function, which keeps the loop from indexing past the shorter list;
// the caller still goes on to compare the data.
void ExpectSame(const std::vector<RecordingReaderOwner::Call>& got,
                const std::vector<RecordingReaderOwner::Call>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].callback, want[i].callback) << "record " << i;
    EXPECT_EQ(got[i].fields, want[i].fields) << "record " << i;
  }
}

TEST(ProtocolLoopbackTest, RecordsAndDataArriveWhateverTheReadSizes) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    Outcome out;
    RunScript(seed, -1, out);
    ExpectSame(Records(out.owner.calls), out.expected);
    EXPECT_EQ(out.owner.data, out.sentData);
  }
}

TEST(ProtocolLoopbackTest, PassThroughTapsSeeTheSameBytesOnBothEnds) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    Outcome out;
    RunScript(seed, 100, out);
    ExpectSame(Records(out.owner.calls), out.expected);
    EXPECT_EQ(out.owner.data, out.sentData);
    // Everything after the switch record, byte for byte, on both sides; the records are still handled.
    EXPECT_FALSE(out.writerTap.copied.empty());
    // The check above matters here: two taps that copied nothing would compare equal.
    EXPECT_EQ(out.readerTap.copied, out.writerTap.copied);
  }
}

}  // namespace
}  // namespace tarvex::netclient

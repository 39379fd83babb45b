/*
 * Checks how RecordDispatcher turns framed bytes into events and a bool answer. A fixture joins a
 * ring to a dispatcher and notes each raised event as text; a test writes encoded frames into the
 * ring, runs ReadMessageAsync on the task pool and compares the answer and the notes. The answer
 * is false while the conversation goes on and true once a message or a clean end of the stream
 * finishes it. Refused input surfaces as a ResultCodeException when the task's result is taken.
 */
#include "netclient/protocol/record_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "foundation/common/spawn_shared.h"
#include "foundation/common/task_pool.h"
#include "netclient/common/blocking_byte_ring.h"
#include "netclient/errors/result_code_exception.h"
#include "netclient/testing/channel_peer.h"

namespace tarvex::netclient {
namespace {

using namespace std::chrono_literals;
using test::EncodeFrame;
using test::EncodeFrameOf;

// A dispatcher over a ring, with every event noted by name.
struct Fixture {
  std::shared_ptr<BlockingByteRing> ring = std::make_shared<BlockingByteRing>(1 << 16);
  RecordDispatcher dispatcher{ring};
  std::vector<std::string> raised;

  Fixture() {
    // The subscribers hold copies of this lambda, which points back at the fixture, so a Fixture
    // must stay where it was built.
    auto note = [this](std::string name) { raised.push_back(std::move(name)); };
    dispatcher.Event01.Subscribe([note](RecordDispatcher&, const ChannelMsg201&) { note("01"); });
    dispatcher.Event02.Subscribe([note](RecordDispatcher&, const ChannelMsg601&) { note("02"); });
    dispatcher.Event03.Subscribe([note](RecordDispatcher&, const ChannelMsg701&) { note("03"); });
    dispatcher.Event04.Subscribe([note](RecordDispatcher&, const ChannelBytes& m) {
      note("04 " + std::to_string(m.Data.size()));
    });
    // Both sizes are noted to show where the body was split: 28 payload bytes and a 16-byte
    // signature give "05 28 16".
    dispatcher.Event05.Subscribe([note](RecordDispatcher&, const ChannelMsg403& m) {
      note("05 " + std::to_string(m.Payload.size()) + " " + std::to_string(m.Signature.size()));
    });
    dispatcher.Event06.Subscribe([note](RecordDispatcher&) { note("06"); });
    dispatcher.Event07.Subscribe([note](RecordDispatcher&) { note("07"); });
    dispatcher.Event08.Subscribe([note](RecordDispatcher&) { note("08"); });
    dispatcher.Event09.Subscribe([note](RecordDispatcher&) { note("09"); });
    dispatcher.Event10.Subscribe([note](RecordDispatcher&, const ChannelMsg405& m) { note("10 " + std::to_string(m.Value)); });
    dispatcher.Event11.Subscribe([note](RecordDispatcher&, int32_t code) { note("11 " + std::to_string(code)); });
    dispatcher.Event12.Subscribe([note](RecordDispatcher&, const ChannelMsg306&) { note("12"); });
    dispatcher.Event13.Subscribe([note](RecordDispatcher&, const ChannelMsg409&) { note("13"); });
    dispatcher.Event14.Subscribe([note](RecordDispatcher&, const ChannelMsg410& m) { note("14 " + std::to_string(m.Value)); });
    dispatcher.Event15.Subscribe([note](RecordDispatcher&, const ChannelMsg721& m) { note("15 " + std::to_string(m.Value)); });
  }

  // Handles one message and blocks for its answer, up to ten seconds. A refusal inside the
  // coroutine comes out of Result() as an exception.
  bool Read() {
    auto task = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                        [this]() -> asio::awaitable<bool> { co_return co_await dispatcher.ReadMessageAsync(); });
    EXPECT_TRUE(task.Wait(10s));
    return task.Result();
  }
};

TEST(RecordDispatcherTest, EachCodeRaisesItsEventAndGivesItsAnswer) {
  struct Case {
    std::vector<uint8_t> frame;
    std::string event;
    bool ends;
  };
  const std::vector<uint8_t> value = EncodePayload(ChannelValue{5});
  const Case cases[] = {
      {EncodeFrameOf(201, ChannelMsg201{11, 3, {}}), "01", false},
      {EncodeFrameOf(601, ChannelMsg601{11, 3, "x", {}}), "02", false},
      {EncodeFrameOf(701, ChannelMsg701{11, 3, "plain", std::nullopt, {}}), "03", false},
      {EncodeFrameOf(202, ChannelBytes{{1, 2}}), "04 2", false},
      {EncodeFrame(403, EncodePayload(ChannelMsg403{}), std::vector<uint8_t>(16, 7)), "05 28 16", false},
      {EncodeFrame(703), "06", true},
      {EncodeFrame(204), "07", true},
      {EncodeFrame(704), "08", true},
      {EncodeFrame(211), "09", true},
      {EncodeFrame(405, value), "10 5", true},
      {EncodeFrame(208, value), "11 5", true},
      {EncodeFrameOf(306, ChannelMsg306{}), "12", true},
      {EncodeFrameOf(409, ChannelMsg409{}), "13", false},
      {EncodeFrame(410, value), "14 5", true},
      {EncodeFrame(721, value), "15 5", true},
      // 107 and 108 are decoded though nobody listens, and the conversation goes on.
      {EncodeFrame(107, value), "", false},
      {EncodeFrame(108, value), "", false},
  };
  for (const auto& c : cases) {
    // A new fixture per case keeps one case's notes and ended conversation out of the next. The
    // ring is not completed here, so the read has to answer from the one frame alone.
    Fixture f;
    f.ring->WriteBytes(c.frame);
    EXPECT_EQ(f.Read(), c.ends) << c.event;
    // Comparing the whole list also catches an extra event; an empty name means that nothing may
    // be raised.
    EXPECT_EQ(f.raised, c.event.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.event});
  }
}

TEST(RecordDispatcherTest, FramesAreReadWholeHoweverTheBytesArriveAndACleanEndEndsTheReading) {
  Fixture f;
  auto bytes = EncodeFrameOf(202, ChannelBytes{{9, 9, 9}});
  const auto second = EncodeFrame(204);
  bytes.insert(bytes.end(), second.begin(), second.end());
  // One byte at a time from another thread.
  std::thread writer([&] {
    for (uint8_t b : bytes) {
      f.ring->WriteBytes(std::span<const uint8_t>(&b, 1));
      std::this_thread::sleep_for(100us);
    }
    // Completing only after the last byte puts the end of the stream between frames, where the
    // third read meets it.
    f.ring->CompleteWriting();
  });
  EXPECT_FALSE(f.Read());
  EXPECT_TRUE(f.Read());
  EXPECT_TRUE(f.Read()) << "the end of the stream between frames ends the reading";
  // The thread uses f and bytes by reference, and destroying a joinable std::thread ends the
  // program, so it is joined first.
  writer.join();
  EXPECT_EQ(f.raised, (std::vector<std::string>{"04 3", "07"}));
}

TEST(RecordDispatcherTest, AStreamThatEndsInsideAFrameOrAnUnknownCodeIsRefusedAndRaisesNothing) {
  // The first input stops partway through a frame, and 702 and 203 are codes the dispatcher
  // refuses. The last has the known code 201, but with 12 where the accepted message in the first
  // test has 11, so the content counts too.
  const std::vector<std::vector<uint8_t>> inputs = {
      std::vector<uint8_t>{0x10, 0, 0, 0, 0xCC, 0, 0, 0, 0, 0},
      EncodeFrame(702),
      EncodeFrame(203),
      EncodeFrameOf(201, ChannelMsg201{12, 3, {}}),
  };
  for (const auto& input : inputs) {
    Fixture f;
    f.ring->WriteBytes(input);
    // Without this the cut-off frame would leave the read waiting for more bytes instead of
    // failing.
    f.ring->CompleteWriting();
    auto task = foundation::SpawnShared(foundation::TaskPool::Executor(),
                                        [&f]() -> asio::awaitable<bool> { co_return co_await f.dispatcher.ReadMessageAsync(); });
    ASSERT_TRUE(task.Wait(10s));
    EXPECT_THROW(task.Result(), ResultCodeException);
    EXPECT_TRUE(f.raised.empty());
  }
}

}  // namespace
}  // namespace tarvex::netclient

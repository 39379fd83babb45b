/*
 * Runs message servers against each other over connected streams and checks calls, row queries,
 * slots, time-outs, reconnects and shutdown. In most tests a SessionPair links server A, which
 * calls, with server B, which passes each call request through a dispatcher to EchoHandler. Method
 * 1 is answered at once; method 2 parks the request's sequence number, and the test later sends a
 * reply under that number, so it controls when and how a call ends. A reply finds its call through
 * the slot in the low 4 bits of the sequence, and many tests compare the counters for handled,
 * dropped and pending work. State changed by other threads is polled with Eventually, because
 * receive loops and handlers run apart from the test thread.
 */
#include "messaging/server/message_server.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <future>
#include <thread>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/task_pool.h"
#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "foundation/logging/testing/log_test_fixture.h"
#include "foundation/testing/eventually.h"
#include "foundation/testing/run_blocking.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_status.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/remote_call.h"
#include "messaging/server/row_request_handler.h"
#include "messaging/server/schema_names.h"
#include "messaging/testing/memory_pipe.h"
#include "messaging/testing/pipe_server_pair.h"
#include "messaging/testing/row_asking.h"
#include "messaging/testing/test_session_connection.h"
#include "netclient/testing/tcp_test_stream.h"

namespace tarvex::messaging {
namespace {

using namespace std::chrono_literals;
using test::TestSessionConnection;

// Answers method 1 by echoing every input as an output (Int32 + 1, text, Int64, buffer as its length and byte
// sum), method 2 by holding the request until the test answers it, any other method with 0x80004005.
class EchoHandler : public IMessageHandler {
 public:
  // Returning 0 without touching the sink leaves the caller's slot occupied. The tests rely on
  // this for method 2: the call stays pending until someone sends a message with the recorded
  // sequence.
  asio::awaitable<int32_t> HandleAsync(const Message& request, IMessageSink& sink) override {
    CallMessageReader call(request);
    if (call.Method() == 2) {
      // The lock covers only the push and is released by the co_return, so it is never held across
      // a co_await, where the coroutine could resume on another thread.
      std::lock_guard lock(mutex);
      held.push_back(request.Sequence());
      co_return 0;
    }
    CallResultReader reply(call.Method() == 1 ? 0 : foundation::ResultCode::kFailure);
    for (const auto& value : call.Values()) {
      if (auto* i = std::get_if<int32_t>(&value)) reply.AddInt32(*i + 1);
      if (auto* t = std::get_if<std::string>(&value)) reply.AddString(*t);
      if (auto* l = std::get_if<int64_t>(&value)) reply.AddInt64(*l);
      if (auto* b = std::get_if<std::vector<uint8_t>>(&value)) {
        // One buffer input yields two outputs, its length and then its sum, so a caller must
        // declare an Int32 output followed by an Int64 output for it.
        reply.AddInt32(static_cast<int32_t>(b->size()));
        int64_t sum = 0;
        for (uint8_t x : *b) sum += x;
        reply.AddInt64(sum);
      }
    }
    Message answer;
    // The reply repeats the request's sequence, since that is what the calling side uses to find
    // the waiting call.
    answer.SetSequence(request.Sequence());
    reply.WriteTo(answer);
    co_await sink.SendAsync(answer);
    co_return 0;
  }
  // Returns a copy taken under the lock, so a test can index and compare it while the receive loop
  // goes on adding sequences.
  std::vector<int32_t> Held() {
    std::lock_guard lock(mutex);
    return held;
  }
  std::mutex mutex;
  std::vector<int32_t> held;
};

using test::RecordingCall;

enum class Transport { kMemory, kTcp };

// Two message sessions connected end to end: A calls, B answers through a call dispatcher.
class SessionPair {
 public:
  // With attachValue 0 the session uses the short frame form; a threshold such as
  // kDefaultExtendedThreshold turns on the extended form. Both connections get the same value, so
  // the two ends agree on the framing.
  explicit SessionPair(Transport transport, int32_t attachValue = 0) {
    std::shared_ptr<foundation::ByteStream> streamA;
    std::shared_ptr<foundation::ByteStream> streamB;
    if (transport == Transport::kMemory) {
      auto [pa, pb] = test::MakePipePair();
      streamA = pa;
      streamB = pb;
      // The init-capture copies the shared pointer out of the structured binding, so the stream
      // stays alive for as long as the end hook does.
      endA = [pa = pa] { pa->Close(); };
      endB = [pb = pb] { pb->Close(); };
    } else {
      // The work guard keeps io.run() from returning while no socket operation is pending; without
      // it the thread could finish before the first read is started.
      work.emplace(io.get_executor());
      ioThread = std::thread([this] { io.run(); });
      netclient::test::TcpLoopback loopback(io);
      auto ta = std::make_shared<netclient::test::TcpTestStream>(std::move(loopback.client));
      auto tb = std::make_shared<netclient::test::TcpTestStream>(std::move(loopback.server));
      streamA = ta;
      streamB = tb;
      // Builds an end hook that can be called from any thread: it posts the shutdown to the io
      // context, so the shutdown itself runs on ioThread. The captured pointer keeps the stream
      // alive until the posted work has run.
      auto closer = [this](std::shared_ptr<netclient::test::TcpTestStream> s) {
        return [this, s] {
          asio::post(io, [s] {
            std::error_code ignored;
            s->Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            // Shutdown only: closing here would race a read that a pool thread is starting on the socket.
          });
        };
      };
      endA = closer(ta);
      endB = closer(tb);
    }
    connA = std::make_shared<TestSessionConnection>(streamA, streamA, attachValue);
    connB = std::make_shared<TestSessionConnection>(streamB, streamB, attachValue);
    // The hooks are set before the servers attach, so an end of the session finds a way to close
    // the stream and wake a read blocked on it.
    connA->OnEnd = endA;
    connB->OnEnd = endB;
    a = std::make_unique<MessageServer>();
    b = std::make_unique<MessageServer>();
    for (auto* s : {a.get(), b.get()}) s->SetDetachWait(5s);
    // The call handler is registered before either side is established, so the first request from
    // A already finds it.
    auto dispatcher = std::make_shared<CallDispatcher>();
    dispatcher->Register(service_group::kCalls, echo);
    b->RegisterHandler(service_group::kCalls, dispatcher);
    // Both servers are attached before either connection is established, so neither end starts to
    // send while the other has no server listening to its connection's events.
    a->Attach(connA);
    b->Attach(connB);
    connA->Establish();
    connB->Establish();
  }
  // The servers go first, while ioThread still runs, because ending a TCP session posts its
  // shutdown to that thread. Only then is the guard dropped and the context stopped. The join is
  // required, since destroying a joinable std::thread terminates the process.
  ~SessionPair() {
    a.reset();
    b.reset();
    if (work) {
      work.reset();
      io.stop();
      ioThread.join();
    }
  }

  // Declared first and so destroyed last: the sockets inside the streams, which the hooks and
  // connections below keep alive, must not outlive their context.
  asio::io_context io;
  // Engaged for TCP only. The destructor also reads it as the sign that there is an io thread to
  // stop.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread ioThread;
  std::function<void()> endA, endB;
  std::shared_ptr<EchoHandler> echo = std::make_shared<EchoHandler>();
  std::shared_ptr<TestSessionConnection> connA, connB;
  std::unique_ptr<MessageServer> a, b;
};

using foundation::Eventually;

class MessageServerTransportTest : public testing::TestWithParam<Transport> {};

TEST_P(MessageServerTransportTest, CallsWithEveryArgumentTypeRoundTrip) {
  SessionPair pair(GetParam());
  // The payload stays 200 bytes under the short-form limit, leaving room for the other arguments
  // and output codes in the same frame.
  const std::vector<uint8_t> large(MessageFrame::kShortMaxPayload - 200, 0x7F);
  RemoteCall call(pair.a.get(), 1);
  call.AddInt32(41);
  call.AddOutput(call_type_code::kOutInt32);
  call.AddString("");
  call.AddOutput(call_type_code::kOutText);
  call.AddString("grüße ✓ 日本");
  call.AddOutput(call_type_code::kOutText);
  // A value that needs more than 32 bits and is negative, so both truncation and a lost sign would
  // show in the echoed result.
  call.AddInt64(-(1LL << 50));
  call.AddOutput(call_type_code::kOutInt64);
  call.AddBuffer(foundation::BinaryBlob(large));
  call.AddOutput(call_type_code::kOutInt32);
  call.AddOutput(call_type_code::kOutInt64);
  ASSERT_EQ(call.Invoke(5s), 0);
  auto outputs = call.Outputs();
  ASSERT_TRUE(outputs);
  // Outputs are indexed by position among all arguments, inputs included. The Int32 input is 0 and
  // its output 1, the empty string 2 and 3, the second text 4 and 5, the Int64 6 and 7, the buffer
  // 8 with its two outputs at 9 and 10.
  EXPECT_EQ(std::get<int32_t>((*outputs)[1]), 42);
  EXPECT_EQ(std::get<std::string>((*outputs)[3]), "");
  EXPECT_EQ(std::get<std::string>((*outputs)[5]), "grüße ✓ 日本");
  EXPECT_EQ(std::get<int64_t>((*outputs)[7]), -(1LL << 50));
  EXPECT_EQ(std::get<int32_t>((*outputs)[9]), static_cast<int32_t>(large.size()));
  // The buffer is filled with 0x7F, so the sum is its length times 127; a lost, added or altered
  // byte would change it.
  EXPECT_EQ(std::get<int64_t>((*outputs)[10]), static_cast<int64_t>(large.size()) * 0x7F);

  // The awaited form over the same session, and a failure result that leaves the outputs as they were.
  RemoteCall failing(pair.a.get(), 3);
  failing.AddInt32(1);
  EXPECT_EQ(foundation::RunBlocking(foundation::TaskPool::Executor(), failing.InvokeAsync(5s)),
            foundation::ResultCode::kFailure);
  EXPECT_FALSE(failing.Outputs());
  // Both the blocking and the awaited call must have given back their slots, the failed one
  // included.
  EXPECT_EQ(pair.a->PendingCallCount(), 0);
}

TEST_P(MessageServerTransportTest, ExtendedFormCarriesLargeBuffersAndShortFormRefusesThem) {
  const std::vector<uint8_t> large(300000, 0x01);
  {
    // The inner block ends this extended session before the short-form session below is created.
    SessionPair pair(GetParam(), MessageServer::kDefaultExtendedThreshold);
    EXPECT_TRUE(pair.a->IsExtended());
    RemoteCall call(pair.a.get(), 1);
    call.AddBuffer(foundation::BinaryBlob(large));
    call.AddOutput(call_type_code::kOutInt32);
    call.AddOutput(call_type_code::kOutInt64);
    ASSERT_EQ(call.Invoke(5s), 0);
    // Index 0 is the buffer itself, so the returned length is at index 1.
    EXPECT_EQ(std::get<int32_t>((*call.Outputs())[1]), 300000);
  }
  SessionPair pair(GetParam());
  EXPECT_FALSE(pair.a->IsExtended());
  RemoteCall call(pair.a.get(), 1);
  call.AddBuffer(foundation::BinaryBlob(large));
  // The refusal is a local status returned by Invoke, and the check below shows that the refused
  // call does not keep a slot.
  EXPECT_EQ(call.Invoke(5s), message_status::kPayloadTooLarge);
  EXPECT_EQ(pair.a->PendingCallCount(), 0);
  // The session goes on.
  RemoteCall small(pair.a.get(), 1);
  small.AddInt32(1);
  EXPECT_EQ(small.Invoke(5s), 0);
}

TEST_P(MessageServerTransportTest, RowQueriesAndSchemaListingOverASession) {
  SessionPair pair(GetParam());
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Register(
      "Paths", [](const std::string& path, IMessageSink&) { return std::make_shared<test::PathRows>(path, 2); },
      {{"Path", u's', 0}});
  // A handler can be added while the session is already open; SessionPair itself installs only the
  // one for the calls group.
  pair.b->RegisterHandler(service_group::kRows, std::make_shared<RowRequestHandler>(registry));

  // Sends a path under id 0x10001 and returns only the result code. The rows of the selected path
  // are then fetched by a second request, with id 0x10000.
  auto select = [&](std::string_view text) {
    return test::AskRows(*pair.a, 0x10001, foundation::SharedTextEncoding::Encode(text)).second;
  };
  // The first segment, Paths, picks the registered provider, and the rest, ä\b, is handed to its
  // factory. That is why the second row reads ä\b#1, the remaining path plus the row index.
  ASSERT_EQ(select("Paths\\ä\\b"), 0);
  auto [rows, result] = test::AskRows(*pair.a, 0x10000);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(rows.size(), 2u);
  std::string text;
  ASSERT_TRUE(rows[1].TryGetString(0, text));
  EXPECT_EQ(text, "ä\\b#1");

  // Selecting the schema provider with a provider name below it replaces the earlier selection and
  // lists that provider's columns. Paths was registered with one column, so one row comes back.
  ASSERT_EQ(select(std::string(schema_names::kProviderName) + "\\Paths"), 0);
  auto [schema, schemaResult] = test::AskRows(*pair.a, 0x10000);
  EXPECT_EQ(schemaResult, 0);
  ASSERT_EQ(schema.size(), 1u);
  ASSERT_TRUE(schema[0].TryGetString(0, text));
  EXPECT_EQ(text, "Path");
  EXPECT_EQ(pair.a->PendingCallCount(), 0);
  // Two rows from the path query and one from the schema listing; the replies that only carry a
  // result are not counted as rows.
  EXPECT_EQ(pair.b->RowsSent(), 3);
  const int32_t sent = pair.b->SentCount();
  // This write succeeds but must leave SentCount as it was, so the count is taken just before it.
  EXPECT_EQ(pair.b->WriteUncounted(Message(0, Message::MakeId(9, 0))), 0);
  EXPECT_EQ(pair.b->SentCount(), sent);
}

TEST(MessageServerTest, ConnectCopiesTheSettingsAndFollowsNineEvents) {
  auto [mine, theirs] = test::MakePipePair();
  auto conn = std::make_shared<TestSessionConnection>(mine, mine);
  conn->OnEnd = [m = mine] { m->Close(); };
  MessageServer server;
  server.SetTransportFlag(true);
  server.SetRequestText("request");
  // The setting travels as std::any and must be cast back with the exact stored type; hence the
  // explicit std::string instead of a literal, which would be stored as const char*.
  server.SetConnectionSetting(std::string("setting"));
  SessionConnectRequest request;
  request.Address = "127.0.0.1";
  request.Port = 2303;
  request.LocalChannel = 9;
  EXPECT_EQ(server.Connect(conn, request), 0);
  EXPECT_FALSE(server.IsIncoming());
  EXPECT_TRUE(conn->lastSettings.TransportFlag);
  EXPECT_EQ(conn->lastSettings.RequestText, "request");
  EXPECT_EQ(std::any_cast<std::string>(conn->lastSettings.ConnectionSetting), "setting");
  EXPECT_EQ(conn->lastRequest.Port, 2303);
  EXPECT_EQ(conn->lastRequest.LocalChannel, 9);
  EXPECT_TRUE(conn->SessionReady.HasSubscribers());
  // These events stay without a subscriber: Connect follows only part of what the connection
  // offers.
  EXPECT_FALSE(conn->DetachRequested.HasSubscribers());
  EXPECT_FALSE(conn->ForwardA.HasSubscribers());
  EXPECT_FALSE(conn->ForwardB.HasSubscribers());
  int completed = 0;
  server.Completed.Subscribe([&] { ++completed; });
  // A connection this server made that closes before its parameter went out is reset for a reconnect.
  conn->Closed.Raise(-1);
  EXPECT_EQ(conn->resetCalls, 1);
  EXPECT_EQ(completed, 0);
  conn->Establish();
  // Raised again after Establish, so the session starts its data twice, as after a reconnect,
  // while Completed is still reported once.
  conn->SessionReady.Raise();
  EXPECT_EQ(completed, 1);  // at most once
  EXPECT_EQ(conn->startDataCalls, 2);
  server.Disconnect();
  // Disconnect must also take back the subscriptions, so that the connection no longer calls into
  // the server.
  EXPECT_FALSE(conn->SessionReady.HasSubscribers());
}

// Replies that name no waiting call, or that a call cannot use, never stop the loop.
TEST(MessageServerTest, OddRepliesAndRequestsLeaveTheLoopRunning) {
  SessionPair pair(Transport::kMemory);
  // Method 0 is refused with the same status as a missing server, even though this session is
  // open.
  RemoteCall notReady(pair.a.get(), 0);
  EXPECT_EQ(notReady.Invoke(1s), message_status::kNotConnected);
  RemoteCall noServer(nullptr, 1);
  EXPECT_EQ(noServer.Invoke(1s), message_status::kNotConnected);

  // A reply for slot 0 and a request for a group without a handler: counted, nothing answered.
  ASSERT_EQ(pair.b->Send(Message(0x0010, message_id::kCompletion, CallResultReader(0).ToBytes())), 0);
  ASSERT_EQ(pair.b->Send(Message(5, Message::MakeId(9, 1))), 0);
  ASSERT_TRUE(Eventually([&] { return pair.a->RequestsWithoutHandler() == 1; }));
  EXPECT_EQ(pair.a->RepliesHandled(), 1);

  // Each case is a reply sent by hand from B: its id and payload, and the result the call must
  // report after receiving it.
  struct Case {
    const char* name;
    uint32_t id;
    std::vector<uint8_t> payload;
    int32_t result;
  };
  const Case cases[] = {
      {"completion too short", message_id::kCompletion, {1, 0}, foundation::ResultCode::kInvalidArgument},
      {"reply of another id", message_id::kRowData, {}, message_status::kUnexpectedReply},
      {"negative result", message_id::kCompletion, CallResultReader(-9).ToBytes(), -9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteCall call(pair.a.get(), 2);
    // An output is declared so that the missing Outputs() below comes from the unusable reply and
    // not from a call that asked for nothing.
    call.AddOutput(call_type_code::kOutInt32);
    ASSERT_EQ(call.Send(), 0);
    ASSERT_TRUE(Eventually([&] { return !pair.echo->Held().empty(); }));
    const int32_t sequence = pair.echo->Held().back();
    pair.echo->held.clear();
    ASSERT_EQ(pair.b->Send(Message(sequence, c.id, c.payload)), 0);
    // Wait tells only whether the call completed, so it returns 0 for bad replies too; what went
    // wrong is in Result().
    EXPECT_EQ(call.Wait(2s), 0);
    EXPECT_EQ(call.Result(), c.result);
    EXPECT_FALSE(call.Outputs());
  }
  RemoteCall fine(pair.a.get(), 1);
  EXPECT_EQ(fine.Invoke(5s), 0);
}

// A slot used 4100 times wraps its 16-bit wire sequence; the slot index in the low 4 bits stays right and the
// reply still finds its call.
TEST(MessageServerTest, WrappedWireSequenceStillFindsItsCall) {
  SessionPair pair(Transport::kMemory);
  auto call = std::make_shared<RecordingCall>();
  int32_t sequence = 0;
  for (int i = 0; i < 4100; ++i) {
    ASSERT_EQ(pair.a->RegisterPendingCall(call, sequence), 0);
    ASSERT_EQ(sequence & 15, 15);
    // Each round gives the slot back, so the next registration reuses slot 15 with a higher
    // sequence. The last one is left pending for the reply below.
    if (i + 1 < 4100) ASSERT_TRUE(pair.a->CancelPendingCall(sequence, call.get()));
  }
  // Each use of the slot adds 16, starting at 31, so the 4100th sequence is 16 * 4100 + 15 =
  // 65615. Its low 16 bits are 79, and 79 & 15 is still 15.
  EXPECT_GT(sequence, 0xFFFF);
  ASSERT_EQ(pair.b->Send(Message(sequence & 0xFFFF, message_id::kCompletion, CallResultReader(0).ToBytes())), 0);
  ASSERT_TRUE(Eventually([&] { return call->Replies().size() == 1; }));
  EXPECT_EQ(pair.a->PendingCallCount(), 0);
}

TEST(MessageServerTest, SlotsAreHandedOutFromFifteenDown) {
  SessionPair pair(Transport::kMemory);
  auto first = std::make_shared<RecordingCall>();
  auto second = std::make_shared<RecordingCall>();
  int32_t s1 = 0;
  int32_t s2 = 0;
  ASSERT_EQ(pair.a->RegisterPendingCall(first, s1), 0);
  ASSERT_EQ(pair.a->RegisterPendingCall(second, s2), 0);
  // A sequence is 16 times the slot's use count plus the slot index: the first use of slot 15
  // gives 16 + 15 = 31 and the first use of slot 14 gives 16 + 14 = 30.
  EXPECT_EQ(s1, 31);
  EXPECT_EQ(s2, 30);
  EXPECT_TRUE(pair.a->CancelPendingCall(s1, first.get()));
  // The second cancel finds nothing left under this sequence and reports false, so a caller can
  // tell whether it was the one that removed the call.
  EXPECT_FALSE(pair.a->CancelPendingCall(s1, first.get()));
  int32_t s3 = 0;
  ASSERT_EQ(pair.a->RegisterPendingCall(first, s3), 0);
  // Slot 15 is free again and is preferred over the unused slot 13. Its second use gives 2 * 16 +
  // 15 = 47, so the old sequence 31 no longer matches.
  EXPECT_EQ(s3, 47);
}

TEST(MessageServerTest, FifteenCallsInFlightAndTheSixteenthWaitsForASlot) {
  SessionPair pair(Transport::kMemory);
  std::vector<std::future<int32_t>> calls;
  for (int i = 0; i < 16; ++i) {
    // Invoke blocks until the reply comes, so each call needs a thread of its own; launch::async
    // rules out deferred execution, which would start nothing until get().
    calls.push_back(std::async(std::launch::async, [&pair] {
      RemoteCall call(pair.a.get(), 2);
      return call.Invoke(10s);
    }));
  }
  ASSERT_TRUE(Eventually([&] { return pair.echo->Held().size() == 15; }));
  EXPECT_EQ(pair.a->PendingCallCount(), 15);
  // Gives a sixteenth request time to reach B if the slot limit did not hold it back.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pair.echo->Held().size(), 15u);  // the sixteenth is still waiting for a slot
  // Answer each held call; the freed slot lets the sixteenth through, which is answered last.
  for (size_t answered = 0; answered < 16; ++answered) {
    // Held only grows here, so the index stays valid. For indexes 0 to 14 the entry is already
    // there; for 15 the loop waits until the last call has taken a freed slot and its request has
    // arrived.
    ASSERT_TRUE(Eventually([&] { return pair.echo->Held().size() > answered; }));
    const int32_t sequence = pair.echo->Held()[answered];
    ASSERT_EQ(pair.b->Send(Message(sequence, message_id::kCompletion, CallResultReader(7).ToBytes())), 0);
  }
  // The 7 is the result code the test put in the replies, returned by Invoke as it is; a time-out
  // would give a different status.
  for (auto& c : calls) EXPECT_EQ(c.get(), 7);
  EXPECT_EQ(pair.a->PendingCallCount(), 0);
}

// A call that times out frees its slot; its late reply is dropped even though a new call has taken the slot.
TEST(MessageServerTest, TimedOutCallFreesItsSlotAndItsLateReplyReachesNoOne) {
  SessionPair pair(Transport::kMemory);
  RemoteCall late(pair.a.get(), 2);
  EXPECT_EQ(late.Invoke(50ms), message_status::kCallTimedOut);
  EXPECT_EQ(pair.a->PendingCallCount(), 0);
  // The request still reached B although the caller gave up, which is how the test learns the
  // sequence for the late reply.
  ASSERT_TRUE(Eventually([&] { return pair.echo->Held().size() == 1; }));
  const int32_t lateSequence = pair.echo->Held()[0];

  auto next = std::make_shared<RecordingCall>();
  int32_t sequence = 0;
  ASSERT_EQ(pair.a->RegisterPendingCall(next, sequence), 0);
  // Both are uses of slot 15, with sequences 31 and 47. The slot index alone would match the late
  // reply to the new call, so the whole sequence has to be compared.
  EXPECT_EQ(sequence & 15, lateSequence & 15);  // the same slot, a new sequence
  ASSERT_EQ(pair.b->Send(Message(lateSequence, message_id::kCompletion, CallResultReader(0).ToBytes())), 0);
  ASSERT_TRUE(Eventually([&] { return pair.a->RepliesDropped() == 1; }));
  EXPECT_TRUE(next->Replies().empty());
  // The reply with the current sequence is delivered, which shows that dropping the late one did
  // not disturb the new call.
  ASSERT_EQ(pair.b->Send(Message(sequence, message_id::kCompletion, CallResultReader(0).ToBytes())), 0);
  ASSERT_TRUE(Eventually([&] { return next->Replies().size() == 1; }));
  EXPECT_EQ(pair.a->PendingCallCount(), 0);
}

// A reconnect's abort comes from another thread than the receive loop: a call that is still handling a reply
// hears the abort only after that handler returned (its state is not written from two threads at once), and a
// call that has been failed hears no later reply.
TEST(MessageServerTest, AReconnectsAbortWaitsForTheReplyTheCallIsHandling) {
  SessionPair pair(Transport::kMemory);
  // Blocks inside OnReply on row data until the test releases it, and records the order of the ids
  // it hears.
  struct HoldingCall : IReplyHandler {
    int32_t OnReply(const Message& reply) override {
      // The counter rises on entry and falls on exit, so a value above 1 means two threads are
      // inside OnReply at the same time.
      if (++busy > 1) overlapped = true;
      {
        std::lock_guard lock(mutex);
        ids.push_back(reply.Id());
      }
      // Only row data blocks, so the abort passes straight through. It may arrive only once per
      // object, because a promise can be set and its future fetched a single time.
      if (reply.Id() == message_id::kRowData) {
        entered.set_value();
        release.get_future().wait();
      }
      --busy;
      return 0;
    }
    std::vector<uint32_t> Ids() {
      std::lock_guard lock(mutex);
      return ids;
    }
    std::atomic<int> busy{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> entered;
    std::promise<void> release;
    std::mutex mutex;
    std::vector<uint32_t> ids;
  };
  auto call = std::make_shared<HoldingCall>();
  auto entered = call->entered.get_future();
  int32_t sequence = 0;
  ASSERT_EQ(pair.a->RegisterPendingCall(call, sequence), 0);
  ASSERT_EQ(pair.b->Send(Message(sequence, message_id::kRowData, std::vector<uint8_t>{1, 2, 3})), 0);
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);

  // The raise runs on its own thread because it is expected to block until the held reply handler
  // returns; on the test thread it could never reach the release below.
  auto reconnect = std::async(std::launch::async, [&] { pair.connA->SessionReady.Raise(); });
  // Time enough for an unguarded abort to reach the call while it is busy.
  EXPECT_EQ(reconnect.wait_for(200ms), std::future_status::timeout);
  call->release.set_value();
  ASSERT_EQ(reconnect.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(call->overlapped.load());
  // The order matters: the row data was recorded first, and the abort got in only after the
  // release.
  EXPECT_EQ(call->Ids(), (std::vector<uint32_t>{message_id::kRowData, message_id::kAbort}));
  // The abort is made locally and does not count as a reply from the peer.
  EXPECT_EQ(pair.a->RepliesHandled(), 1);

  // The failed call's late completion is dropped, not delivered.
  ASSERT_EQ(pair.b->Send(Message(sequence, message_id::kCompletion, CallResultReader(0).ToBytes())), 0);
  ASSERT_TRUE(Eventually([&] { return pair.a->RepliesDropped() == 1; }));
  EXPECT_EQ(call->Ids().size(), 2u);
}

TEST(MessageServerTest, RepeatedSessionReadyAbortsEveryPendingCallOnce) {
  SessionPair pair(Transport::kMemory);
  std::vector<std::shared_ptr<RecordingCall>> pending;
  for (int i = 0; i < 3; ++i) {
    auto call = std::make_shared<RecordingCall>();
    int32_t sequence = 0;
    ASSERT_EQ(pair.a->RegisterPendingCall(call, sequence), 0);
    pending.push_back(call);
  }
  // Method 2 is never answered by B, so this call can only complete through the abort.
  RemoteCall remote(pair.a.get(), 2);
  ASSERT_EQ(remote.Send(), 0);
  pair.connA->SessionReady.Raise();
  // The first raise has already emptied the slots, so the second finds nothing to abort and each
  // call still has one reply.
  pair.connA->SessionReady.Raise();
  for (auto& call : pending) {
    // Checked without polling, because the aborts are delivered on the raising thread before Raise
    // returns.
    ASSERT_EQ(call->Replies().size(), 1u);
    EXPECT_EQ(call->Replies()[0].Id(), message_id::kAbort);
    // The abort carries sequence 0 and not the one the call was registered with, so a handler must
    // recognise it by its id.
    EXPECT_EQ(call->Replies()[0].Sequence(), 0);
  }
  EXPECT_EQ(remote.Wait(1s), 0);
  EXPECT_EQ(remote.Result(), message_status::kCallAborted);
  EXPECT_EQ(pair.a->PendingCallCount(), 0);
  // Still open after the reconnect.
  RemoteCall after(pair.a.get(), 1);
  EXPECT_EQ(after.Invoke(5s), 0);
}

// However the session ends, every pending call completes at once with the cause; none waits for its time-out.
TEST(MessageServerTest, EndingTheSessionCompletesEveryPendingCallWithItsCause) {
  // Pairs one way of ending A's session with the cause that the waiting calls must then report.
  struct Case {
    const char* name;
    std::function<void(SessionPair&)> end;
    int32_t cause;
  };
  const Case cases[] = {
      {"close", [](SessionPair& p) { p.a->Close(0); }, message_status::kDefaultCloseCode},
      {"shutdown with a code", [](SessionPair& p) { p.a->Shutdown(-77); }, -77},
      {"peer stream ends outside a reconnect",
       [](SessionPair& p) {
         // Clearing the flag first makes the end of the stream count as final. While the
         // connection is still established, the end may belong to a replaced stream and the
         // session waits for the next one.
         p.connA->established = false;
         p.b->Disconnect();
       },
       message_status::kStreamEnded},
      {"connection closed with a reason",
       [](SessionPair& p) {
         // With the parameter marked as sent, the close is taken as the end of the session and its
         // reason is passed on to the calls.
         p.connA->parameterSent = true;
         p.connA->Closed.Raise(-99);
       },
       -99},
      // No reconnect follows for a connection the server did not make, whatever its parameter flag.
      {"accepted connection closed before its parameter went out", [](SessionPair& p) { p.connA->Closed.Raise(-98); },
       -98},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case destroys its session, so each starts with a fresh pair.
    SessionPair pair(Transport::kMemory);
    std::vector<std::unique_ptr<RemoteCall>> calls;
    for (int i = 0; i < 4; ++i) {
      // Held by pointer so that growth of the vector does not move a call that is already pending.
      calls.push_back(std::make_unique<RemoteCall>(pair.a.get(), 2));
      ASSERT_EQ(calls.back()->Send(), 0);
    }
    // All four requests must have reached B first, so that the ending meets calls that are waiting
    // and not calls still being sent.
    ASSERT_TRUE(Eventually([&] { return pair.echo->Held().size() == 4; }));
    c.end(pair);
    for (auto& call : calls) {
      EXPECT_EQ(call->Wait(2s), 0);
      EXPECT_EQ(call->Result(), c.cause);
    }
    EXPECT_EQ(pair.a->PendingCallCount(), 0);
    // Once the session has ended, a new call is refused as not connected and does not report the
    // old cause.
    RemoteCall refused(pair.a.get(), 1);
    EXPECT_EQ(refused.Invoke(1s), message_status::kNotConnected);
  }
}

// Close(0) is recorded as the default close code. The later Shutdown(-5) neither replaces it nor
// closes the connection a second time.
TEST(MessageServerTest, CloseRecordsTheFirstCodeOnly) {
  SessionPair pair(Transport::kMemory);
  pair.a->Close(0);
  EXPECT_EQ(pair.a->CloseCode(), message_status::kDefaultCloseCode);
  pair.a->Shutdown(-5);
  EXPECT_EQ(pair.a->CloseCode(), message_status::kDefaultCloseCode);
  EXPECT_EQ(pair.connA->closeCalls, 1);
  EXPECT_EQ(pair.connA->lastCloseCause, message_status::kDefaultCloseCode);
}

// A hostile frame ends the session as the end of the stream does, and closes the connection with a cause.
TEST(MessageServerTest, MalformedFrameEndsTheSessionCleanly) {
  auto [mine, theirs] = test::MakePipePair();
  auto conn = std::make_shared<TestSessionConnection>(mine, mine);
  conn->OnEnd = [m = mine] { m->Close(); };
  MessageServer server;
  server.Attach(conn);
  conn->Establish();
  RemoteCall call(&server, 2);
  ASSERT_EQ(call.Send(), 0);
  const uint8_t lying[] = {0x03, 0x00, 0x01, 0x00};
  // Written straight to the other end of the pipe; no second server is attached there, so the
  // bytes reach the reader without passing through Message.
  theirs->WriteBytes(lying);
  EXPECT_EQ(call.Wait(2s), 0);
  EXPECT_EQ(call.Result(), message_status::kMalformedFrame);
  // The call can complete before the connection is closed, so the close is polled and its cause is
  // read only afterwards.
  ASSERT_TRUE(Eventually([&] { return conn->closeCalls == 1; }));
  EXPECT_EQ(conn->lastCloseCause, message_status::kMalformedFrame);
  EXPECT_FALSE(server.IsOpen());
}

// Errors while handling one request are answered and the loop goes on.
TEST(MessageServerTest, HandlerErrorsAreAnsweredAndTheLoopGoesOn) {
  class Throwing : public IMessageHandler {
    asio::awaitable<int32_t> HandleAsync(const Message&, IMessageSink&) override {
      throw std::runtime_error("handler failed");
      // Unreachable, but it makes this function a coroutine. Without it the exception would leave
      // the call itself and not the awaited result.
      co_return 0;
    }
  };
  SessionPair pair(Transport::kMemory);
  pair.b->RegisterHandler(7, std::make_shared<Throwing>());
  // The requests are built with sequence 0; the real one is known only after the call has been
  // registered and is filled in on a copy.
  struct Case {
    const char* name;
    Message request;
    int32_t result;
  };
  CallArguments badCode(1);
  badCode.AddCode(3);
  const Case cases[] = {
      {"handler throws", Message(0, Message::MakeId(7, 0)), foundation::ResultCode::kFailure},
      {"code outside the call table", Message(0, message_id::kCallRequest, badCode.ToBytes()),
       foundation::ResultCode::kInvalidArgument},
      {"call id with a code", Message(0, message_id::kCallRequest | 1, CallArguments(1).ToBytes()),
       foundation::ResultCode::kNotImplemented},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = std::make_shared<RecordingCall>();
    int32_t sequence = 0;
    ASSERT_EQ(pair.a->RegisterPendingCall(call, sequence), 0);
    Message request = c.request;
    request.SetSequence(sequence);
    ASSERT_EQ(pair.a->Send(request), 0);
    ASSERT_TRUE(Eventually([&] { return call->Replies().size() == 1; }));
    // The first Int32 of the answer's payload is the result code.
    EXPECT_EQ(call->Replies()[0].ReadFirstInt32(), c.result);
  }
  RemoteCall fine(pair.a.get(), 1);
  EXPECT_EQ(fine.Invoke(5s), 0);
  // All three cases are answered with an error, but only two of them count as failed requests.
  EXPECT_EQ(pair.b->RequestsFailed(), 2);
}

// The inbound reader is replaced while the session stays established (a second channel-open record): the
// session reads on from the new stream instead of ending.
TEST(MessageServerTest, ReplacedInboundStreamDoesNotEndTheSession) {
  auto [a1, b1] = test::MakePipePair();
  auto conn = std::make_shared<TestSessionConnection>(a1, a1);
  MessageServer server;
  // OnEnd captures this variable by reference, so it closes whichever stream is in use when the
  // session ends, including the replacement.
  std::shared_ptr<test::PipeStream> current = a1;
  conn->OnEnd = [&current] { current->Close(); };
  server.Attach(conn);
  conn->Establish();
  auto call = std::make_shared<RecordingCall>();
  int32_t sequence = 0;
  ASSERT_EQ(server.RegisterPendingCall(call, sequence), 0);
  b1->Close();  // the old inbound ring is released: its reader sees the end
  // Lets the receive loop run into the end of the old stream before the new one exists, which is
  // the situation under test.
  std::this_thread::sleep_for(20ms);
  auto [a2, b2] = test::MakePipePair();
  // The new streams are in place before InboundOpened is raised, because that event sends the
  // waiting loop back to the connection for its reader.
  conn->ReplaceStreams(a2, a2);
  current = a2;
  conn->InboundOpened.Raise();
  b2->WriteBytes(Message(sequence, message_id::kCompletion, CallResultReader(0).ToBytes()).ToBytes(false));
  ASSERT_TRUE(Eventually([&] { return call->Replies().size() == 1; }));
  EXPECT_EQ(call->Replies()[0].Id(), message_id::kCompletion);
  EXPECT_TRUE(server.IsOpen());
  // Ended here while current still exists: it is declared after the server and so destroyed before
  // it, and OnEnd refers to it.
  server.Disconnect();
}

// A session manager reports its session ready from a pool thread; the loop starts from there too.
TEST(MessageServerTest, ASessionReadyRaisedOnAPoolThreadStartsTheLoop) {
  test::PipeServerPair pair;
  auto dispatcher = std::make_shared<CallDispatcher>();
  auto echo = std::make_shared<EchoHandler>();
  dispatcher->Register(service_group::kCalls, echo);
  pair.b->RegisterHandler(service_group::kCalls, dispatcher);
  for (auto* s : {pair.a.get(), pair.b.get()}) s->SetDetachWait(2s);
  pair.a->Attach(pair.connA);
  pair.b->Attach(pair.connB);
  // Each Establish runs on a pool thread and is waited for, so both sides are ready before the
  // call is made.
  for (auto& conn : {pair.connA, pair.connB}) {
    std::promise<void> raised;
    asio::post(foundation::TaskPool::Executor(), [&] {
      conn->Establish();
      raised.set_value();
    });
    ASSERT_EQ(raised.get_future().wait_for(5s), std::future_status::ready);
  }
  RemoteCall call(pair.a.get(), 1);
  call.AddInt32(1);
  EXPECT_EQ(call.Invoke(5s), 0);
  pair.Stop();
}

// An event raised on another thread may reach a handler that was removed just before; the server may be
// gone by then. The raise below took its snapshot before the server was destroyed.
TEST(MessageServerTest, AnEventRaisedElsewhereWhileTheServerEndsNeverReachesTheEndedServer) {
  auto [mine, theirs] = test::MakePipePair();
  auto conn = std::make_shared<TestSessionConnection>(mine, mine);
  conn->OnEnd = [m = mine] { m->Close(); };
  std::promise<void> raising, destroyed;
  auto destroyedFuture = destroyed.get_future();
  bool first = true;
  // Subscribed before the server attaches, so it runs ahead of the server's own handler and can
  // stop the raise between the two.
  conn->Closed.Subscribe([&](int32_t) {
    // Only the first raise blocks. A later one returns at once, since setting the promise a second
    // time would throw.
    if (!std::exchange(first, false)) return;
    raising.set_value();
    destroyedFuture.wait();
  });
  auto server = std::make_unique<MessageServer>();
  server->SetDetachWait(2s);
  server->Attach(conn);
  conn->Establish();
  std::thread raiser([&] { conn->Closed.Raise(-1); });
  raising.get_future().wait();
  // The raiser is still inside the first handler, so the server disappears while its own handler
  // is next in that raise.
  server.reset();
  destroyed.set_value();
  // There is no expectation at the end: the test passes if the raise finishes without calling into
  // the destroyed server.
  raiser.join();
}

TEST(MessageServerTest, StateFlagsPropertyBagAndPermissionValue) {
  SessionPair pair(Transport::kMemory);
  EXPECT_TRUE(pair.a->OpenFlag());
  EXPECT_FALSE(pair.a->IsStopping());
  EXPECT_FALSE(pair.a->ChecksPermissions());
  // -1 stands for no value received yet, and permission checks stay off until the connection
  // delivers one.
  EXPECT_EQ(pair.a->PermissionFlags(), -1);
  pair.connA->ValueReceived.Raise(0x15);
  EXPECT_EQ(pair.a->PermissionFlags(), 0x15);
  EXPECT_TRUE(pair.a->ChecksPermissions());

  pair.a->SetProperty("entry", std::string("abc"));
  std::any value;
  ASSERT_TRUE(pair.a->TryGetProperty("entry", value));
  EXPECT_EQ(std::any_cast<std::string>(value), "abc");
  EXPECT_FALSE(pair.a->TryGetProperty("other", value));

  // A lost connection closes the session for now and only marks the reset as pending. The reset
  // itself is made by the next SessionReady, which opens the session again.
  pair.connA->Lost.Raise(-1);
  EXPECT_FALSE(pair.a->IsOpen());
  EXPECT_TRUE(pair.a->IsResetPending());
  EXPECT_EQ(pair.connA->releaseInboundCalls, 1);
  EXPECT_EQ(pair.connA->completeOutboundCalls, 1);
  pair.connA->SessionReady.Raise();
  EXPECT_EQ(pair.connA->resetCalls, 1);
  EXPECT_TRUE(pair.a->IsOpen());
}

// The lambda supplies readable suffixes; GoogleTest accepts only letters, digits and underscores
// in these names and requires them to be unique.
INSTANTIATE_TEST_SUITE_P(Transports, MessageServerTransportTest, testing::Values(Transport::kMemory, Transport::kTcp),
                         [](const auto& info) { return info.param == Transport::kMemory ? "Memory" : "Tcp"; });

}  // namespace
}  // namespace tarvex::messaging

namespace tarvex::messaging {
namespace {

class MessageServerTraceTest : public foundation::LogFixture {};

// With its categories on, every message is traced with its detail; the secret of a connect never is.
TEST_F(MessageServerTraceTest, TracesMessagesAndNeverTheSecret) {
  foundation::Log::SetLevel(4);
  foundation::Log::SetCategoryMask(foundation::log_category::kMessages | foundation::log_category::kRemoteCalls);
  {
    SessionPair pair(Transport::kMemory);
    RemoteCall call(pair.a.get(), 1);
    call.AddInt32(1);
    ASSERT_EQ(call.Invoke(5s), 0);
    // Messages are also sent from B to A, so that received requests and row data pass through the
    // tracing as well as calls.
    ASSERT_EQ(pair.b->Send(Message(0, 0x10001, foundation::SharedTextEncoding::Encode("Rows\\x"))), 0);
    ASSERT_EQ(pair.b->Send(Message(0, message_id::kRowData, std::vector<uint8_t>{1, 0, 9})), 0);

    auto [mine, theirs] = test::MakePipePair();
    auto conn = std::make_shared<TestSessionConnection>(mine, mine);
    MessageServer outgoing;
    SessionConnectRequest request;
    request.Address = "host.example";
    request.Secret = "hunter2-secret";
    // The connect runs with both trace categories on, so any trace of the request would be among
    // the texts searched below.
    outgoing.Connect(conn, request);
    outgoing.Disconnect();
  }
  bool sawMethod = false;
  for (const auto& text : sink_->Texts()) {
    EXPECT_EQ(text.find("hunter2-secret"), std::string::npos) << text;
    sawMethod = sawMethod || text.find("method 1") != std::string::npos;
  }
  // Proves that tracing was really on; with an empty log the search for the secret would pass
  // without having tested anything.
  EXPECT_TRUE(sawMethod);
}

}  // namespace
}  // namespace tarvex::messaging

namespace tarvex::messaging {
namespace {

// A server that counts its closed hook and can hold it until released.
class HookedServer : public MessageServer {
 public:
  // A default-constructed future is not valid and makes the hook return at once; a valid one holds
  // it until its promise is set.
  HookedServer(std::atomic<int>& closedHooks, std::shared_future<void> hold)
      : closedHooks_(closedHooks), hold_(std::move(hold)) {}
  // Detach has to run in this destructor, while the override and its members still exist. In the
  // base destructor a virtual call would no longer reach OnClosed here, and hold_ would already be
  // gone.
  ~HookedServer() override { Detach(); }

 protected:
  void OnClosed() override {
    // Counted before the wait, so a test can see that the hook is running while it is still held.
    ++closedHooks_;
    if (hold_.valid()) hold_.wait();
  }

 private:
  // A reference to a counter owned by the test, which reads it after the server has been
  // destroyed.
  std::atomic<int>& closedHooks_;
  std::shared_future<void> hold_;
};

// An event raised on another thread before Detach may still be calling its handlers: the server's handler
// must not run once Detach returned (the server may be gone), and Detach waits for one already running.
TEST(MessageServerTest, NoConnectionHandlerRunsAfterDetachReturns) {
  {
    SCOPED_TRACE("raised before, reaching the server after it is gone");
    auto [mine, theirs] = test::MakePipePair();
    auto conn = std::make_shared<TestSessionConnection>(mine, mine);
    std::promise<void> raising, release;
    // A shared future can be copied into the handler, which must be copyable to be stored as a
    // std::function.
    auto released = release.get_future().share();
    // Subscribed first, so the raise holds here with the server's handler still ahead of it.
    conn->Closed.Subscribe([&raising, released](int32_t) {
      raising.set_value();
      released.wait();
    });
    std::atomic<int> closedHooks{0};
    auto server = std::make_shared<HookedServer>(closedHooks, std::shared_future<void>());
    server->Attach(conn);
    std::thread raiser([&] { conn->Closed.Raise(7); });
    raising.get_future().wait();
    // Returns although the raise is still in progress, since the server's own handler has not
    // started; from here on that handler must do nothing.
    server->Detach();
    server.reset();
    release.set_value();
    raiser.join();
    // The raise went on to the server's handler after the release, and the hook was not called.
    EXPECT_EQ(closedHooks, 0);
  }
  {
    SCOPED_TRACE("already running on another thread");
    auto [mine, theirs] = test::MakePipePair();
    auto conn = std::make_shared<TestSessionConnection>(mine, mine);
    std::promise<void> release;
    std::atomic<int> closedHooks{0};
    auto server = std::make_shared<HookedServer>(closedHooks, release.get_future().share());
    server->Attach(conn);
    std::thread raiser([&] { conn->Closed.Raise(7); });
    while (closedHooks == 0) std::this_thread::sleep_for(1ms);
    // Detach is expected to block while the hook runs, so it gets a thread of its own and this one
    // stays free to release the hook.
    auto detached = std::async(std::launch::async, [&] { server->Detach(); });
    EXPECT_EQ(detached.wait_for(100ms), std::future_status::timeout) << "Detach returned while the hook ran";
    release.set_value();
    detached.get();
    raiser.join();
    server.reset();
    // One raise gives one hook call; neither Detach nor the destructor's second Detach adds
    // another.
    EXPECT_EQ(closedHooks, 1);
  }
}

}  // namespace
}  // namespace tarvex::messaging

/*
 * Drives row requests from one server of a connected pair to a scripted peer on the other, and
 * checks the messages sent, the rows collected, the results and the slots left in use. A test sets
 * the peer's fields, runs a request through the client and then reads what the peer recorded.
 * Requests that are expected to hang, or to be cut off from outside, run on a separate thread, so
 * the test thread can act meanwhile and bound its wait.
 */
#include "messaging/server/row_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/task_pool.h"
#include "foundation/testing/run_blocking.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_server.h"
#include "messaging/server/message_status.h"
#include "messaging/server/remote_call.h"
#include "messaging/testing/pipe_server_pair.h"

namespace tarvex::messaging {
namespace {

using namespace std::chrono_literals;
using foundation::PropertyList;
using foundation::RunBlocking;

// One recorded message, with its own copy of the payload so it can be inspected after the message
// is gone.
struct Seen {
  uint32_t id;
  int32_t sequence;
  std::vector<uint8_t> payload;
};

// The answering peer of the row service, scripted: it records every message of group 1 and answers each
// request that has a sequence with its rows and then its completion (or nothing, while holding).
class ScriptedRowPeer : public IMessageHandler {
 public:
  // Flags and path steps are recorded but get no answer, as they carry sequence 0. For a request
  // the order is rows, then the extra reply if one is set, then the completion unless held.
  asio::awaitable<int32_t> HandleAsync(const Message& request, IMessageSink& sink) override {
    bool hold = false;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({request.Id(), request.Sequence(), request.Payload()});
      // Read together with the recording, so a test that changes the field while the rows are
      // going out does not alter this request.
      hold = holdRequests;
    }
    if (request.Sequence() == 0) co_return 0;
    for (const auto& row : rows) co_await sink.SendAsync(Message(request.Sequence(), message_id::kRowData, row.Buffer()));
    // An extra reply with an empty payload; 0 means none. The tests use it to send an id the
    // client does not handle.
    if (replyId != 0) co_await sink.SendAsync(Message(request.Sequence(), replyId));
    if (hold) co_return 0;
    std::vector<uint8_t> result(4);
    // Lowest byte first, as the client reads it: -5 becomes FB FF FF FF.
    for (int i = 0; i < 4; ++i) result[i] = static_cast<uint8_t>(static_cast<uint32_t>(completion) >> (8 * i));
    co_await sink.SendAsync(Message(request.Sequence(), message_id::kCompletion, result));
    co_return 0;
  }

  // Returns a copy taken under the lock, so a test can poll it while the handler is still
  // recording.
  std::vector<Seen> Seen_() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::vector<PropertyList> rows;
  int32_t completion = 0;
  uint32_t replyId = 0;
  bool holdRequests = false;

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

PropertyList Row(int32_t value) {
  PropertyList row;
  row.AddInt32(0, value);
  return row;
}

// The client asks through server a, and the scripted peer answers on server b. Tests change the
// peer between requests, not while it is sending rows.
class RowClientTest : public testing::Test {
 protected:
  void SetUp() override {
    pair_.a->SetDetachWait(5s);
    pair_.b->SetDetachWait(5s);
    // The handler is in place before the servers start, so the first request already finds it.
    pair_.b->RegisterHandler(service_group::kRows, peer_);
    pair_.Start();
    client_ = std::make_shared<RowClient>(pair_.a);
    client_->SetProvider("Things", "all");
  }
  void TearDown() override { pair_.Stop(); }

  // Runs the work on the task pool and blocks the calling thread for its value, so it must be
  // called from outside the pool.
  template <class T>
  T Run(asio::awaitable<T> work) {
    return RunBlocking(foundation::TaskPool::Executor(), std::move(work));
  }

  std::shared_ptr<ScriptedRowPeer> peer_ = std::make_shared<ScriptedRowPeer>();
  test::PipeServerPair pair_;
  std::shared_ptr<RowClient> client_;
};

TEST(RowClientPathTest, TheProviderPathIsTheNameAndThePathJoinedByABackslash) {
  // No server and no shared owner are needed here, because setting the provider only builds
  // strings; a request would need both.
  RowClient client(nullptr);
  client.SetProvider("N", "");
  EXPECT_EQ(client.ProviderPath(), "N");
  client.SetProvider("N", "P\\Q");
  EXPECT_EQ(client.ProviderPath(), "N\\P\\Q");
}

TEST_F(RowClientTest, AnEnumerationSelectsThePathThenAsksWithItsSlotAndCollectsTheRows) {
  peer_->rows = {Row(1), Row(2), Row(3)};
  PropertyList arguments;
  arguments.AddString(9, "x");
  const auto rows = Run(client_->EnumerateAsync(arguments));
  EXPECT_EQ(client_->Result(), 0);
  ASSERT_EQ(rows.size(), 3u);
  int32_t value = 0;
  ASSERT_TRUE(rows[2].TryGetInt32(0, value));
  EXPECT_EQ(value, 3);

  const auto seen = peer_->Seen_();
  // Two messages, as an enumeration has no flags step: the path with sequence 0, then the request
  // under the sequence of its slot.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].id, 0x10001u);
  EXPECT_EQ(seen[0].sequence, 0);
  EXPECT_EQ(foundation::SharedTextEncoding::Decode(seen[0].payload), "Things\\all");
  EXPECT_EQ(seen[1].id, 0x10000u);
  EXPECT_NE(seen[1].sequence, 0);
  EXPECT_EQ(seen[1].payload, arguments.Buffer());
  // The completion has ended the pending call, so the slot is free without any cancel by the
  // client.
  EXPECT_EQ(pair_.a->PendingCallCount(), 0);
}

TEST_F(RowClientTest, EachRequestSendsItsOwnStepsInOrder) {
  struct Case {
    int32_t request;
    std::vector<uint32_t> ids;
  } cases[] = {
      {RowClient::kEnumerate, {0x10001, 0x10000}},
      {RowClient::kEnumerateWithParameters, {0x10001, 0x10009}},
      {RowClient::kExecute, {0x10002, 0x10001, 0x10003}},
      {RowClient::kPutRowAndGet, {0x10002, 0x10001, 0x10006}},
      {RowClient::kExecuteWithValue, {0x10002, 0x10001, 0x10007}},
      {RowClient::kPutRowWithFlags, {0x10002, 0x10001, 0x10008}},
      {RowClient::kGetRowByKey, {0x10001, 0x10004}},
      {RowClient::kPutRow, {0x10001, 0x10005}},
  };
  // The peer's record grows over the whole loop, so this marks where the current case begins: two
  // enumerations of two messages each put the start of the third case at index 4.
  size_t before = 0;
  for (const auto& c : cases) {
    std::optional<std::vector<PropertyList>> rows;
    EXPECT_EQ(client_->Request(c.request, rows), 0) << std::hex << c.request;
    // The peer records a request before it completes it, so once Request has returned the messages
    // of this case are all in the record.
    const auto seen = peer_->Seen_();
    std::vector<uint32_t> ids;
    for (size_t i = before; i < seen.size(); ++i) ids.push_back(seen[i].id);
    EXPECT_EQ(ids, c.ids) << std::hex << c.request;
    before = seen.size();
  }
}

// The peer sends two RowData messages, one with tag 1 and one with tag 2; the client appends both
// to a single row, hence a count of 2.
TEST_F(RowClientTest, PutRowAndGetSendsItsFlagsAndMergesTheReplyRows) {
  PropertyList first;
  first.AddInt32(1, 11);
  PropertyList second;
  second.AddString(2, "b");
  peer_->rows = {first, second};
  const auto reply = Run(client_->PutRowAndGetAsync(0x01020304, Row(5)));
  EXPECT_EQ(client_->Result(), 0);
  EXPECT_EQ(reply.Count(), 2);
  std::string text;
  EXPECT_TRUE(reply.TryGetString(2, text));
  EXPECT_EQ(text, "b");
  const auto seen = peer_->Seen_();
  ASSERT_EQ(seen.size(), 3u);
  // The flags go out first and lowest byte first, so 0x01020304 reads 4, 3, 2, 1.
  EXPECT_EQ(seen[0].payload, (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST_F(RowClientTest, TheCompletionsResultIsTheRequestsResult) {
  // A negative completion belongs to a request that was sent properly, so it must come back
  // unchanged through the result and not be mistaken for a failed send.
  peer_->completion = -5;
  EXPECT_EQ(Run(client_->ExecuteAsync(0, {})), -5);
  EXPECT_EQ(client_->Result(), -5);
}

TEST_F(RowClientTest, ARequestWithoutStepsFailsAndSendsNothing) {
  // The first two ids are steps and not requests, 0x1000A is one past the last known id, and
  // 0x20000 lies outside the group. All four are refused before a slot is taken.
  for (const int32_t id : {RowClient::kSelectPath, RowClient::kSetFlags, 0x1000A, 0x20000}) {
    std::optional<std::vector<PropertyList>> rows;
    EXPECT_EQ(client_->Request(id, rows), static_cast<int32_t>(0x80070057u)) << std::hex << id;
    // No list at all, as opposed to an empty one, shows that the request was not started.
    EXPECT_FALSE(rows.has_value());
  }
  EXPECT_TRUE(peer_->Seen_().empty());
  EXPECT_EQ(pair_.a->PendingCallCount(), 0);
}

// The path is the first step of an enumeration, so its failure stops the sequence before the peer
// sees anything.
TEST_F(RowClientTest, AStepThatCannotBeSentEndsTheRequestAndGivesTheSlotBackAtOnce) {
  // A path longer than the short frame form can carry.
  client_->SetProvider("Things", std::string(70000, 'p'));
  const auto rows = Run(client_->EnumerateAsync());
  EXPECT_EQ(client_->Result(), message_status::kPayloadTooLarge);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(pair_.a->PendingCallCount(), 0);
  EXPECT_TRUE(peer_->Seen_().empty());
}

TEST_F(RowClientTest, ASinkServesOnlyTheEnumerationItWasGivenTo) {
  peer_->rows = {Row(1), Row(2)};
  struct Counting : RowDataSink {
    // Counts rows directly and skips FinishRow, so no progress is reported and no clock is read.
    void OnRow(const PropertyList&) override { ++rowCount_; }
  };
  auto sink = std::make_shared<Counting>();
  // The lambda gives the void enumeration a value that Run can return. Its closure lives until the
  // end of this statement, which Run does not leave before the coroutine has finished, so the
  // captured references stay valid.
  Run([&]() -> asio::awaitable<int> {
    co_await client_->EnumerateAsync(sink);
    co_return 0;
  }());
  EXPECT_EQ(sink->RowCount(), 2);
  EXPECT_EQ(client_->Sink(), nullptr);
  // The next enumeration returns its rows again.
  EXPECT_EQ(Run(client_->EnumerateAsync()).size(), 2u);
  EXPECT_EQ(sink->RowCount(), 2);
}

TEST_F(RowClientTest, UnexpectedRepliesAndReconnectsEndTheRequest) {
  // An id that OnReply has no case for. Holding back the completion makes sure that this reply
  // alone ends the request.
  peer_->replyId = 0x8005;
  peer_->holdRequests = true;
  Run(client_->EnumerateAsync());
  EXPECT_EQ(client_->Result(), RowClient::kUnexpectedReply);

  // A reconnect while the peer holds the request: the rows so far stay, the request ends as aborted.
  peer_->replyId = 0;
  peer_->rows = {Row(7)};
  std::vector<PropertyList> rows;
  // Taken before the thread starts; read later, it might already include the row, and the loop
  // below would then spin forever.
  const int32_t repliesBefore = pair_.a->RepliesHandled();
  auto done = std::async(std::launch::async, [&] { rows = Run(client_->EnumerateAsync()); });
  // The row has reached the client before the session comes back.
  while (pair_.a->RepliesHandled() == repliesBefore) std::this_thread::sleep_for(1ms);
  // Establishing the connection again makes the server hand Abort to the pending request.
  pair_.connA->Establish();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(client_->Result(), RowClient::kAborted);
  // The list is written on the other thread and read only after its future is ready. The row that
  // came before the abort is still returned.
  EXPECT_EQ(rows.size(), 1u);
}

// The loop waits for both messages, path and request, so the detach hits a request the peer is
// holding and not one still being sent.
TEST_F(RowClientTest, TheWaitEndsWithAFailureWhenTheSessionEnds) {
  peer_->holdRequests = true;
  auto done = std::async(std::launch::async, [&] { Run(client_->EnumerateAsync()); });
  while (peer_->Seen_().size() < 2) std::this_thread::sleep_for(1ms);
  pair_.a->Detach();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  // Only the sign is checked, since the exact failure depends on how the server closes its pending
  // calls.
  EXPECT_LT(client_->Result(), 0);
  // A session that is no longer open refuses a new request at once.
  EXPECT_EQ(Run(client_->ExecuteAsync(0, {})), message_status::kNotConnected);
}

// The peer sends a row but no completion, which shows that receiving rows does not extend the
// limit.
TEST_F(RowClientTest, ARequestThatThePeerNeverEndsTimesOutAndGivesItsSlotBack) {
  peer_->holdRequests = true;
  peer_->rows = {Row(1)};
  client_->SetTimeout(300ms);
  // Awaited and blocking: both end at the limit with the time-out, and leave no slot taken.
  const auto rows = Run(client_->EnumerateAsync());
  EXPECT_EQ(client_->Result(), message_status::kCallTimedOut);
  EXPECT_EQ(pair_.a->PendingCallCount(), 0);
  std::optional<std::vector<PropertyList>> blockingRows;
  auto done = std::async(std::launch::async, [&] { return client_->Enumerate(blockingRows); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the blocking request never ended";
  EXPECT_EQ(done.get(), message_status::kCallTimedOut);
  EXPECT_EQ(pair_.a->PendingCallCount(), 0);
  // A late end of a timed-out request reaches nobody; the next request works.
  peer_->holdRequests = false;
  // The peer still sends its row; for this request it goes into the reply row, and the result is
  // the completion's 0.
  EXPECT_EQ(Run(client_->ExecuteAsync(0, {})), 0);
}

// Fills the slots with requests that are started but not awaited, then checks that a remote call,
// blocking or awaited, and a row request each give up at their own limit while waiting for a slot.
TEST_F(RowClientTest, ACallsLimitCoversItsWaitForASlotWhenFifteenRequestsHoldThemAll) {
  peer_->holdRequests = true;
  std::vector<std::shared_ptr<RowClient>> holders;
  for (int i = 0; i < MessageServer::kSlotCount - 1; ++i) {
    auto holder = std::make_shared<RowClient>(pair_.a);
    holder->SetProvider("Things", "all");
    holder->SetTimeout(60s);
    // A return of 0 means the request was sent; as the peer holds it, its slot stays taken.
    ASSERT_EQ(Run(holder->StartRequestAsync(RowClient::kEnumerate)), 0);
    holders.push_back(holder);
  }
  ASSERT_EQ(pair_.a->PendingCallCount(), MessageServer::kSlotCount - 1);

  // Times the call itself, inside the thread, so the start of the thread does not count towards
  // the limit.
  const auto invoke = [this](bool awaited) {
    RemoteCall call(pair_.a.get(), 7);
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = awaited ? Run(call.InvokeAsync(400ms)) : call.Invoke(400ms);
    return std::pair(result, std::chrono::steady_clock::now() - start);
  };
  for (const bool awaited : {false, true}) {
    SCOPED_TRACE(awaited ? "InvokeAsync" : "Invoke");
    auto done = std::async(std::launch::async, invoke, awaited);
    // Without a limit on the slot wait the call waits in rounds of 30 s for as long as the slots are held.
    if (done.wait_for(10s) != std::future_status::ready) {
      pair_.a->Detach();  // lets the call go
      FAIL() << "the call outlived its limit";
    }
    const auto [result, took] = done.get();
    EXPECT_EQ(result, message_status::kCallTimedOut);
    // Leaves ample room above the 400 ms limit for a slow machine, yet stays far below one 30 s
    // round.
    EXPECT_LT(took, 5s);
  }
  // So does a row request's.
  client_->SetTimeout(400ms);
  auto done = std::async(std::launch::async, [&] { return Run(client_->ExecuteAsync(0, {})); });
  if (done.wait_for(10s) != std::future_status::ready) {
    pair_.a->Detach();
    FAIL() << "the row request outlived its limit";
  }
  EXPECT_EQ(done.get(), message_status::kCallTimedOut);
  // The calls that timed out got no slot, and giving up must not have released one that belongs to
  // a holder.
  EXPECT_EQ(pair_.a->PendingCallCount(), MessageServer::kSlotCount - 1);
}

}  // namespace
}  // namespace tarvex::messaging

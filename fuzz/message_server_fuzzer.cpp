// A real message server fed a peer's session stream. Byte 0 picks the frame form (bit 0: extended) and the
// seed of the read sizes; the rest is what the server receives, in pieces of 1 to 64 bytes. Before the first
// byte arrives two calls are pending on the fresh server: a remote call in slot 15 (sequence 0x1F) and a row
// request asking a merged row (PutRowAndGet) in slot 14 (sequence 0x1E). Replies thus meet the slot and
// sequence matching, the call's result reader and the row client's row merge; requests meet the row request
// handler (selection, flags, payload, one provider of two rows) and a call dispatcher whose handler reads
// every call and answers it. Invariants: the receive loop ends when the stream ends; then no call is pending,
// both calls have ended, and the server detaches. The peer's stream ending is followed by the connection's
// close, as the session layer reports it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "foundation/common/byte_stream.h"
#include "foundation/common/manual_reset_signal.h"
#include "foundation/common/property_list.h"
#include "foundation/common/task_pool.h"
#include "foundation/testing/run_blocking.h"
#include "messaging/server/call_arguments.h"
#include "messaging/server/call_dispatcher.h"
#include "messaging/server/call_result_reader.h"
#include "messaging/server/call_type_code.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_server.h"
#include "messaging/server/provider_registry.h"
#include "messaging/server/remote_call.h"
#include "messaging/server/row_client.h"
#include "messaging/server/row_request_handler.h"
#include "messaging/testing/test_session_connection.h"

namespace {

using namespace tarvex;
using namespace tarvex::messaging;
using namespace std::chrono_literals;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Serves the pieces once the gate opens, then the end of the stream; what is written goes nowhere.
class GatedStream final : public foundation::ByteStream {
 public:
  GatedStream(std::vector<std::vector<uint8_t>> pieces, const foundation::ManualResetSignal& gate)
      : pieces_(std::move(pieces)), gate_(gate) {}
  asio::awaitable<size_t> ReadAsync(std::span<uint8_t> buffer, foundation::CancellationToken) override {
    co_await gate_.WaitAsync();
    std::lock_guard lock(mutex_);
    if (next_ >= pieces_.size()) {
      ended.Set();
      co_return 0;
    }
    auto& piece = pieces_[next_];
    const size_t n = std::min(buffer.size(), piece.size() - offset_);
    std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(offset_), n, buffer.begin());
    offset_ += n;
    if (offset_ == piece.size()) {
      ++next_;
      offset_ = 0;
    }
    co_return n;
  }
  asio::awaitable<void> WriteAsync(std::span<const asio::const_buffer>) override { co_return; }
  void Write(std::span<const asio::const_buffer>) override {}

  // Set once a read found nothing left: every message before it has been handled.
  foundation::ManualResetSignal ended;

 private:
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> pieces_;
  const foundation::ManualResetSignal& gate_;
  size_t next_ = 0;
  size_t offset_ = 0;
};

class TwoRows final : public IRowProvider {
 public:
  int32_t Open(const foundation::PropertyList*) override { return 0; }
  int32_t MoveNext() override { return ++cursor_ < 2 ? 0 : 1; }
  int32_t GetRow(std::optional<foundation::PropertyList>& row) override {
    row.emplace();
    row->AddInt32(0, cursor_);
    row->AddString(1, "row");
    return 0;
  }
  int32_t Close() override { return 0; }

 private:
  int32_t cursor_ = -1;
};

// Reads every call and answers it with its values (texts as texts, the rest as their sizes).
class AnsweringCalls final : public IMessageHandler {
 public:
  asio::awaitable<int32_t> HandleAsync(const Message& request, IMessageSink& sink) override {
    CallMessageReader call(request);
    CallResultReader reply(call.Method() == 1 ? 0 : static_cast<int32_t>(0x80004005u));
    for (const auto& value : call.Values()) {
      if (const auto* text = std::get_if<std::string>(&value)) {
        reply.AddString(*text);
      } else if (const auto* number = std::get_if<int32_t>(&value)) {
        reply.AddInt32(*number);
      }
    }
    Message answer;
    answer.SetSequence(request.Sequence());
    reply.WriteTo(answer);
    co_return co_await sink.SendAsync(answer);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool extended = (data[0] & 1) != 0;
  uint32_t state = (data[0] >> 1) * 2654435761u + 1;
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 1; at < size;) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const size_t length = std::min<size_t>(1 + state % 64, size - at);
    pieces.emplace_back(data + at, data + at + length);
    at += length;
  }

  foundation::ManualResetSignal gate;
  auto inbound = std::make_shared<GatedStream>(std::move(pieces), gate);
  auto connection = std::make_shared<test::TestSessionConnection>(inbound, inbound, extended ? 1 : 0);
  auto server = std::make_shared<MessageServer>();
  server->SetExtendedThreshold(1);
  server->SetMaxFrameLength(1 << 20);
  server->SetDetachWait(10s);
  server->SetSlotWaitRound(1s);
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Register(
      "Things", [](const std::string&, IMessageSink&) { return std::make_shared<TwoRows>(); },
      {{"Number", u'i', 0}, {"Text", u's', 1}});
  server->RegisterHandler(service_group::kRows, std::make_shared<RowRequestHandler>(registry));
  auto dispatcher = std::make_shared<CallDispatcher>();
  dispatcher->Register(service_group::kCalls, std::make_shared<AnsweringCalls>());
  server->RegisterHandler(service_group::kCalls, dispatcher);
  server->Attach(connection);
  connection->Establish();

  RemoteCall call(server.get(), 1);
  call.AddInt32(41);
  call.AddOutput(call_type_code::kOutInt32);
  call.AddString("text");
  call.AddOutput(call_type_code::kOutText);
  Check(call.Send() == 0);
  auto rows = std::make_shared<RowClient>(server);
  rows->SetProvider("Things", "");
  rows->SetTimeout(30s);
  Check(foundation::RunBlocking(foundation::TaskPool::Executor(), rows->StartRequestAsync(RowClient::kPutRowAndGet)) ==
        0);
  Check(server->PendingCallCount() == 2);

  gate.Set();
  // The session ends as the session layer ends it once the peer's stream is over: the connection closes.
  // (A malformed frame ends the loop before that.)
  bool over = false;
  for (int round = 0; round < 2000 && !over; ++round) over = inbound->ended.Wait(10ms) || server->ReceiveTask().Wait(0ms);
  Check(over);
  connection->Closed.Raise(static_cast<int32_t>(0xC004C005u));
  Check(server->ReceiveTask().Wait(20s));
  Check(server->PendingCallCount() == 0);
  Check(call.Wait(0ms) == 0);
  Check(rows->WaitCompletion() == 0);
  server->Detach();
  return 0;
}

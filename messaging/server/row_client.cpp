/*
 * Turns a row request into a short run of messages and gathers what the peer sends back. The
 * public forms store flags and arguments and choose where rows go; StartRequestAsync then takes a
 * slot at the server and sends the steps, and the caller waits on the completion signal. Meanwhile
 * OnReply files the incoming rows and sets the signal on a reply that ends the request. No lock
 * guards the members both sides touch, so a second request must not start before the first has
 * ended. The blocking forms run the same coroutines on the task pool.
 */
#include "messaging/server/row_client.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <utility>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/common/task_pool.h"
#include "foundation/logging/log_level.h"
#include "messaging/server/message.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_server.h"
#include "messaging/server/message_status.h"
#include "messaging/server/messaging_log.h"

namespace tarvex::messaging {

using foundation::PropertyList;
namespace log_category = foundation::log_category;

namespace {

// The messages a request sends before itself: flags first (with flags), then the provider path.
enum class Steps { kNone, kPath, kFlagsAndPath };

// The ids for selecting the path and setting flags fall to the default on purpose: they are steps
// of a request, so asking for one directly is refused like an unknown id.
Steps StepsOf(int32_t requestId) {
  switch (requestId) {
    case RowClient::kEnumerate:
    case RowClient::kEnumerateWithParameters:
    case RowClient::kGetRowByKey:
    case RowClient::kPutRow:
      return Steps::kPath;
    case RowClient::kExecute:
    case RowClient::kPutRowAndGet:
    case RowClient::kExecuteWithValue:
    case RowClient::kPutRowWithFlags:
      return Steps::kFlagsAndPath;
    default:
      return Steps::kNone;
  }
}

}  // namespace

RowClient::RowClient(std::shared_ptr<MessageServer> server) : server_(std::move(server)) {}

// The log source is built on first use and kept; it is mutable so that const methods can log too.
const foundation::LogSource& RowClient::Log() const {
  if (!log_) log_.emplace(foundation::LogSource::For(MessagingLog::Component(), this));
  return *log_;
}

void RowClient::SetProvider(const std::string& name, const std::string& path) {
  providerName_ = name;
  path_ = path;
  providerPath_ = path.empty() ? name : name + "\\" + path;
}

void RowClient::Complete() { completion_.Set(); }

// Sequence 0 marks a preparing step that expects no reply. The id is rebuilt as group 1 plus the
// low 16 bits, so 0x10002 stays 0x10002.
asio::awaitable<int32_t> RowClient::SendStepAsync(int32_t sequence, int32_t requestId, std::vector<uint8_t> payload) {
  Message message;
  message.SetSequence(sequence);
  message.SetContent(0x10000u | (static_cast<uint32_t>(requestId) & 0xFFFFu), payload);
  // Awaiting here, instead of handing the awaitable on, keeps the local message alive until the
  // send has finished.
  co_return co_await server_->SendAsync(message);
}

// Sends the steps in order and stops at the first negative result, so the peer does not get the
// request itself after a failed flags or path step.
asio::awaitable<int32_t> RowClient::SendSequenceAsync(int32_t sequence) {
  int32_t result = 0;
  const Steps steps = StepsOf(requestId_);
  if (steps == Steps::kNone) {
    result = kInvalidRequest;
    result_ = result;
  } else {
    if (steps == Steps::kFlagsAndPath) {
      std::vector<uint8_t> flags(4);
      // Lowest byte first, whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
      for (int i = 0; i < 4; ++i) flags[i] = static_cast<uint8_t>(static_cast<uint32_t>(flags_) >> (8 * i));
      result = co_await SendStepAsync(0, kSetFlags, std::move(flags));
    }
    if (result >= 0) result = co_await SendStepAsync(0, kSelectPath, foundation::SharedTextEncoding::Encode(providerPath_));
    if (result >= 0) result = co_await SendStepAsync(sequence, requestId_, arguments_.Buffer());
  }
  Log().Trace(log_category::kRowService, "row request {0} 0x{1:X} sequence {2} (0x{3:X}): {4}", providerPath_,
              requestId_, sequence, sequence, result >= 0 ? "sent" : "failed");
  co_return result;
}

// The failure paths here set the completion signal as well as returning a negative value, so a
// later wait on the request returns at once.
asio::awaitable<int32_t> RowClient::StartRequestAsync(int32_t requestId) {
  requestId_ = requestId;
  // Reset before anything is registered or sent; doing it later could wipe out the signal of a
  // quick reply and leave the caller waiting until the limit.
  completion_.Reset();
  if (StepsOf(requestId) == Steps::kNone) {
    // Nothing to send: the request fails before it takes a slot.
    result_ = kInvalidRequest;
    Complete();
    co_return result_;
  }
  // The clock starts before the slot is requested, so with a 400 ms limit and 300 ms spent waiting
  // for a slot, about 100 ms remain for the reply.
  deadline_ = std::chrono::steady_clock::now() + timeout_;
  sequence_ = 0;
  const auto [registered, sequence] = co_await server_->RegisterPendingCallAsync(shared_from_this(), timeout_);
  // Written before the send, because a completion may arrive while SendSequenceAsync is still
  // running and its result must not be overwritten.
  result_ = registered;
  if (registered < 0) {
    Complete();
    co_return registered;
  }
  sequence_ = sequence;
  const int32_t sent = co_await SendSequenceAsync(sequence);
  if (sent < 0) {
    result_ = sent;
    // No reply can come for a request that was not sent: the slot is free again at once.
    server_->CancelPendingCall(sequence, this);
    Complete();
    co_return sent;
  }
  co_return 0;
}

// A time-out after the send still returns 0 here, since the wait's own value is dropped; callers
// find it in result_.
asio::awaitable<int32_t> RowClient::RequestAsync(int32_t requestId) {
  const int32_t started = co_await StartRequestAsync(requestId);
  if (started < 0) co_return started;
  co_await WaitCompletionAsync();
  co_return 0;
}

// A limit that has already passed gives a wait of zero, not a negative one.
std::chrono::nanoseconds RowClient::TimeLeft() const {
  return std::max(std::chrono::nanoseconds(deadline_ - std::chrono::steady_clock::now()), std::chrono::nanoseconds(0));
}

// The answer of CancelPendingCall settles the race between the limit and a reply: only when the
// slot was still held does this method write the result.
int32_t RowClient::TimeOut() {
  // Once the slot is given back no reply reaches this client; when the end came first, it has been handled.
  if (!server_->CancelPendingCall(sequence_, this)) return 0;
  Log().Warning("row request {0} 0x{1:X}: no end within {2} ms", providerPath_, requestId_, timeout_.count());
  result_ = message_status::kCallTimedOut;
  Complete();
  return result_;
}

asio::awaitable<int32_t> RowClient::WaitCompletionAsync() {
  const bool ended = co_await completion_.WaitAsync(TimeLeft());
  co_return ended ? 0 : TimeOut();
}

int32_t RowClient::WaitCompletion() {
  if (completion_.Wait(TimeLeft())) return 0;
  return TimeOut();
}

// An asio awaitable starts when it is awaited, so the caller's arguments must live until then;
// after that the client works on its own copy.
asio::awaitable<int32_t> RowClient::ExecuteAsync(int32_t flags, const PropertyList& arguments) {
  flags_ = flags;
  arguments_ = arguments;
  const int32_t started = co_await RequestAsync(kExecute);
  co_return started < 0 ? started : result_;
}

asio::awaitable<PropertyList> RowClient::PutRowAndGetAsync(int32_t flags, const PropertyList& arguments) {
  flags_ = flags;
  arguments_ = arguments;
  // Clears the previous reply and makes sure there is a row to return even when the request fails
  // before any reply.
  replyRow_ = PropertyList();
  co_await RequestAsync(kPutRowAndGet);
  co_return *replyRow_;
}

asio::awaitable<std::vector<PropertyList>> RowClient::EnumerateAsync(const PropertyList& arguments) {
  arguments_ = arguments;
  // An engaged list is what tells OnReply to collect rows. After a failure the caller gets the
  // rows that came before it, possibly none.
  rows_.emplace();
  co_await RequestAsync(kEnumerate);
  std::vector<PropertyList> rows = std::move(*rows_);
  rows_.reset();
  co_return rows;
}

asio::awaitable<void> RowClient::EnumerateAsync(std::shared_ptr<RowDataSink> sink, const PropertyList& arguments) {
  arguments_ = arguments;
  rows_.reset();
  sink_ = std::move(sink);
  // The sink serves this call only: a later enumeration returns its rows again, and the sink is not
  // kept alive (or written) after the caller has gone.
  struct ClearSink {
    RowClient& client;
    ~ClearSink() { client.sink_.reset(); }
  } clear{*this};
  co_await RequestAsync(kEnumerate);
}

// Runs the request on the pool and blocks for it. The rows stay empty when it could not be
// started; a started one yields a list, even an empty one, also when its result is a failure.
int32_t RowClient::Request(int32_t requestId, std::optional<std::vector<PropertyList>>& rows) {
  rows.reset();
  rows_.emplace();
  auto self = shared_from_this();
  const int32_t started =
      asio::co_spawn(foundation::TaskPool::Executor(), [self, requestId]() { return self->RequestAsync(requestId); },
                     asio::use_future)
          .get();
  if (started >= 0) rows = std::move(rows_);
  const int32_t result = result_;
  rows_.reset();
  return result;
}

int32_t RowClient::Enumerate(std::optional<std::vector<PropertyList>>& rows) {
  // Without this the arguments of an earlier request would be sent again.
  arguments_.Clear();
  return Request(kEnumerate, rows);
}

int32_t RowClient::EnumerateWithParameters(const PropertyList& arguments,
                                           std::optional<std::vector<PropertyList>>& rows) {
  arguments_ = arguments;
  return Request(kEnumerateWithParameters, rows);
}

// Row data leaves the request open; the other replies end it, each storing a result before the
// signal is set.
int32_t RowClient::OnReply(const Message& reply) {
  switch (reply.Id()) {
    case message_id::kRowData: {
      Log().Trace(log_category::kRowService, "row data for {0} 0x{1:X}", providerPath_, requestId_);
      const auto& payload = reply.Payload();
      if (requestId_ == kEnumerate || requestId_ == kEnumerateWithParameters) {
        if (sink_) {
          sink_->OnRow(PropertyList(payload));
        } else if (rows_) {
          rows_->emplace_back(payload);
        }
      } else {
        // A reply row may be missing here, because only PutRowAndGetAsync prepares one beforehand.
        if (!replyRow_) replyRow_.emplace();
        // Appending the whole items of the payload keeps the merged row well-formed.
        const PropertyList items(payload);
        int32_t cursor = 0, tag = 0, offset = 0, length = 0;
        while (items.MoveNext(cursor, tag, offset, length)) {
          replyRow_->Append(tag, std::span(items.Buffer().data() + offset, static_cast<size_t>(length)));
        }
      }
      break;
    }
    case message_id::kAbort:
      Log().Warning("row request {0} 0x{1:X} aborted by a reconnect", providerPath_, requestId_);
      result_ = kAborted;
      Complete();
      break;
    case message_id::kCompletion:
      // A completion without its result cannot report success.
      result_ = reply.ReadFirstInt32().value_or(static_cast<int32_t>(0x80004005u));
      Log().Trace(log_category::kRowService, "row request {0} 0x{1:X} completed: 0x{2:X}", providerPath_, requestId_,
                  result_);
      Complete();
      break;
    default:
      Log().Warning("row request {0} 0x{1:X}: unexpected reply 0x{2:X}", providerPath_, requestId_, reply.Id());
      result_ = kUnexpectedReply;
      Complete();
      break;
  }
  return 0;
}

}  // namespace tarvex::messaging

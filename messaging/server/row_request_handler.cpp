/*
 * Turns a row request into calls on a provider and messages back to the peer. RunAsync does the
 * work and returns a result code: the selection and flags requests only change state that later
 * requests read, while the others have the registry make a provider for the selected name and
 * path. HandleAsync waits for it and then sends the Completion, so the Completion follows the
 * request's rows. Without an earlier selection, a request that needs a provider ends with
 * kNoProvider.
 */
#include "messaging/server/row_request_handler.h"

#include "foundation/common/property_list.h"
#include "foundation/common/shared_text_encoding.h"
#include "foundation/errors/result_code.h"
#include "foundation/logging/log_level.h"
#include "messaging/server/little_endian.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_status.h"
#include "messaging/server/messaging_log.h"
#include "messaging/server/provider_registry.h"

namespace tarvex::messaging {

namespace {
constexpr foundation::LogCategory kCategory = foundation::log_category::kRowService;

// RunAsync checks an id against kRowRequestFirst and kRowRequestLast before it looks at these
// values, so a new request needs room in that range as well as a branch of its own.
enum : uint32_t {
  kEnumerate = 0x10000,
  kSelectPath = 0x10001,
  kSetFlags = 0x10002,
  kExecute = 0x10003,
  kGetRowByKey = 0x10004,
  kPutRow = 0x10005,
  kPutRowAndGet = 0x10006,
  kExecuteWithValue = 0x10007,
  kPutRowSecond = 0x10008,
  kEnumerateWithParameters = 0x10009,
};

// A row that is none still becomes a RowData message, without a payload. GetRowByKey and
// PutRowAndGet rely on this to send one row after every successful call.
Message RowMessage(int32_t sequence, const std::optional<foundation::PropertyList>& row) {
  if (!row) return Message(sequence, message_id::kRowData);
  return Message(sequence, message_id::kRowData, row->Buffer());
}
}  // namespace

RowRequestHandler::RowRequestHandler(std::shared_ptr<const ProviderRegistry> registry)
    : registry_(std::move(registry)) {}

// Returns 0 in every case: a failed request is told to the peer through the Completion, not to the
// caller. With sequence 0 there is no Completion, and the result goes nowhere.
asio::awaitable<int32_t> RowRequestHandler::HandleAsync(const Message& request, IMessageSink& sink) {
  int32_t result = co_await RunAsync(request, sink);
  if (request.Sequence() == 0) co_return 0;
  MessagingLog::Component().Trace(kCategory, "row request {0:X} completes with {1}", request.Id(), result);
  // The peer sees 0 or a negative failure, never a positive success code. Codes such as 0x80004001
  // have the top bit set and are therefore negative as int32_t.
  if (result >= 0) result = 0;
  std::vector<uint8_t> payload;
  little_endian::PutInt32(payload, result);
  co_await sink.SendAsync(Message(request.Sequence(), message_id::kCompletion, std::move(payload)));
  co_return 0;
}

asio::awaitable<int32_t> RowRequestHandler::RunAsync(const Message& request, IMessageSink& sink) {
  const auto& log = MessagingLog::Component();
  const uint32_t id = request.Id();
  if (id < message_id::kRowRequestFirst || id > message_id::kRowRequestLast) {
    log.Trace(kCategory, "row request id {0:X} out of range", id);
    co_return message_status::kUnknownRowRequest;
  }
  if (id == kSelectPath) {
    if (!request.Payload().empty()) {
      selection_ = foundation::SharedTextEncoding::Decode(request.Payload());
      // Only the first backslash splits: "Rows\a\b" gives the name "Rows" and the path "a\b".
      // Without one, substr(0, npos) takes the whole text as the name, and the path becomes empty
      // instead of keeping its earlier value.
      const auto split = selection_.find('\\');
      name_ = selection_.substr(0, split);
      path_ = split == std::string::npos ? std::string() : selection_.substr(split + 1);
    }
    log.Trace(kCategory, "selected {0} path {1}", name_.value_or(""), path_.value_or(""));
    co_return 0;
  }
  if (id == kSetFlags) {
    const auto value = request.ReadFirstInt32();
    if (!value) co_return foundation::ResultCode::kInvalidArgument;
    flags_ = *value;
    log.Trace(kCategory, "flags {0:X}", flags_);
    co_return 0;
  }
  log.Trace(kCategory, "row request {0:X} on {1} path {2} flags {3:X}", id, name_.value_or(""), path_.value_or(""),
            flags_);
  std::shared_ptr<IRowProvider> provider;
  if (name_) provider = registry_->CreateProvider(*name_, path_.value_or(""), sink);
  if (!provider) co_return message_status::kNoProvider;
  // The list lives in the coroutine's frame, so the pointer given to Open stays valid across the
  // awaited sends until Close has run.
  const foundation::PropertyList payload(request.Payload());
  const int32_t sequence = request.Sequence();

  switch (id) {
    case kEnumerate:
    case kEnumerateWithParameters: {
      const int32_t opened = provider->Open(id == kEnumerate ? nullptr : &payload);
      // Close is called only after an Open that succeeded.
      if (opened < 0) co_return opened;
      int32_t outcome = 0;
      // A row that GetRow fails on or leaves none is skipped and the walk goes on. Any nonzero
      // MoveNext ends the walk, and outcome changes only when a send fails.
      while (provider->MoveNext() == 0) {
        std::optional<foundation::PropertyList> row;
        if (provider->GetRow(row) >= 0 && row) {
          const int32_t sent = co_await sink.SendAsync(RowMessage(sequence, row));
          if (sent < 0) {
            // Leaves the loop instead of returning, so that the provider is closed before the
            // failure is passed on.
            outcome = sent;
            break;
          }
        }
      }
      provider->Close();
      co_return outcome;
    }
    case kExecute:
      // The minimum with 0 lets failures through and folds success codes: 5 becomes 0, a negative
      // code stays as it is.
      co_return std::min(provider->Execute(flags_, payload), 0);
    case kPutRow:
    case kPutRowSecond:
      co_return std::min(provider->PutRow(flags_, payload), 0);
    case kGetRowByKey:
    case kPutRowAndGet: {
      std::optional<foundation::PropertyList> row;
      const int32_t r = id == kGetRowByKey ? provider->GetRowByKey(payload, row)
                                           : provider->PutRowAndGet(flags_, payload, row);
      // On a failure no row is sent; the peer gets the Completion alone.
      if (r < 0) co_return r;
      const int32_t sent = co_await sink.SendAsync(RowMessage(sequence, row));
      co_return sent < 0 ? sent : 0;
    }
    case kExecuteWithValue: {
      int32_t value = 0;
      // Both items must be present before the provider is called. Only 0xF001 is read here; 0xF002
      // is checked for presence and reaches the provider inside the payload.
      if (!payload.TryGetInt32(0xF001, value) || !payload.Contains(0xF002)) co_return message_status::kMissingValueItem;
      // Only one bit of the flags is passed: 0x13 gives 0x10, and 0x03 gives 0.
      co_return std::min(provider->ExecuteWithValue(flags_ & 0x10, value, payload), 0);
    }
  }
  co_return message_status::kUnknownRowRequest;
}

}  // namespace tarvex::messaging

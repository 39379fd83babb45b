#pragma once

#include <any>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/common/manual_reset_signal.h"
#include "foundation/common/property_list.h"
#include "foundation/errors/status_code.h"
#include "foundation/logging/log_source.h"
#include "messaging/server/message_interfaces.h"
#include "messaging/server/row_data_sink.h"

namespace tarvex::messaging {

class MessageServer;

// The asking side of the row service: one client talks to one MessageServer and addresses one provider by
// name and path. A request is a short sequence of messages (request flags, provider path, then the request
// with a pending-call sequence); the peer answers with RowData messages and ends with a Completion. Rows are
// collected into a list, handed to a sink, or merged into one reply row, by request.
//
// One request at a time per client. The client registers itself as a pending call of the server, so it is
// made with std::make_shared. OnReply runs on the server's receive loop; the requester awaits on the task
// pool, or blocks in the blocking forms (Enumerate, EnumerateWithParameters, Request) on a thread of its own,
// never on a task-pool thread. The completion signal hands the results over: everything the replies fill is
// written before it is set and read after the wait.
//
// A request has a time limit (30 s unless set), which covers its wait for a free slot and the wait for its
// end: when it passes, the request gives its slot back and ends with 0x8A0F010C (no reply in time). Nor does
// the wait outlive the session: the server completes a pending call with a failure when its session ends for
// good (detach, close, stop), and hands it Abort when the session becomes ready again after a reconnect.
class RowClient : public IReplyHandler, public std::enable_shared_from_this<RowClient> {
 public:
  // Row request ids.
  static constexpr int32_t kEnumerate = 0x10000;
  static constexpr int32_t kSelectPath = 0x10001;
  static constexpr int32_t kSetFlags = 0x10002;
  static constexpr int32_t kExecute = 0x10003;
  static constexpr int32_t kGetRowByKey = 0x10004;
  static constexpr int32_t kPutRow = 0x10005;
  static constexpr int32_t kPutRowAndGet = 0x10006;
  static constexpr int32_t kExecuteWithValue = 0x10007;
  static constexpr int32_t kPutRowWithFlags = 0x10008;
  static constexpr int32_t kEnumerateWithParameters = 0x10009;

  // Results of this class (area 0x8A0F).
  static constexpr int32_t kAborted =
      foundation::StatusCode::Make(foundation::StatusArea::k8A0F, 0x0212);
  static constexpr int32_t kUnexpectedReply =
      foundation::StatusCode::Make(foundation::StatusArea::k8A0F, 0x0210);
  static constexpr int32_t kInvalidRequest = static_cast<int32_t>(0x80070057u);

  static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

  explicit RowClient(std::shared_ptr<MessageServer> server);

  // The limit of each request from its start (set before the request).
  std::chrono::milliseconds Timeout() const { return timeout_; }
  void SetTimeout(std::chrono::milliseconds value) { timeout_ = value; }

  // Name, or name + '\' + path when the path is not empty.
  void SetProvider(const std::string& name, const std::string& path);
  const std::string& ProviderPath() const { return providerPath_; }

  std::any UserState;

  int32_t Result() const { return result_; }
  int32_t Flags() const { return flags_; }
  int32_t RequestId() const { return requestId_; }
  const foundation::PropertyList& Arguments() const { return arguments_; }
  const std::optional<foundation::PropertyList>& ReplyRow() const { return replyRow_; }
  const std::shared_ptr<RowDataSink>& Sink() const { return sink_; }

  // Execute (0x10003): the request's result (negative when it could not be sent, else Result()).
  asio::awaitable<int32_t> ExecuteAsync(int32_t flags, const foundation::PropertyList& arguments);
  // PutRowAndGet (0x10006): the merged reply row; Result() holds the outcome.
  asio::awaitable<foundation::PropertyList> PutRowAndGetAsync(int32_t flags, const foundation::PropertyList& arguments);
  // Enumerate (0x10000): the rows received; Result() holds the outcome.
  asio::awaitable<std::vector<foundation::PropertyList>> EnumerateAsync(const foundation::PropertyList& arguments = {});
  // Enumerate with every row handed to the sink, which the client holds only for this call; Result() holds the
  // outcome.
  asio::awaitable<void> EnumerateAsync(std::shared_ptr<RowDataSink> sink,
                                       const foundation::PropertyList& arguments = {});

  // Blocking forms (not on a task-pool thread): Result(), with the rows when the request was sent.
  int32_t Enumerate(std::optional<std::vector<foundation::PropertyList>>& rows);
  int32_t EnumerateWithParameters(const foundation::PropertyList& arguments,
                                  std::optional<std::vector<foundation::PropertyList>>& rows);
  int32_t Request(int32_t requestId, std::optional<std::vector<foundation::PropertyList>>& rows);

  // Starts a request and waits for its end: negative when it could not be started, else 0 (the request's own
  // outcome is then in Result()).
  asio::awaitable<int32_t> RequestAsync(int32_t requestId);
  // Registers and sends a request without waiting for its end. A request whose send fails gives its slot
  // back at once.
  asio::awaitable<int32_t> StartRequestAsync(int32_t requestId);
  asio::awaitable<int32_t> SendSequenceAsync(int32_t sequence);
  asio::awaitable<int32_t> SendStepAsync(int32_t sequence, int32_t requestId, std::vector<uint8_t> payload);
  // Wait for the end of the started request, at most until its limit: 0, or 0x8A0F010C when the limit
  // passed (the request then gave its slot back and ended with that result).
  int32_t WaitCompletion();
  asio::awaitable<int32_t> WaitCompletionAsync();

  int32_t OnReply(const Message& reply) override;

 private:
  const foundation::LogSource& Log() const;
  void Complete();
  std::chrono::nanoseconds TimeLeft() const;
  // The limit passed: gives the slot back and ends the request, unless its end came first.
  int32_t TimeOut();

  std::shared_ptr<MessageServer> server_;
  std::string providerName_;
  std::string path_;
  std::string providerPath_;
  foundation::ManualResetSignal completion_;
  foundation::PropertyList arguments_;
  std::optional<foundation::PropertyList> replyRow_;
  std::optional<std::vector<foundation::PropertyList>> rows_;
  std::shared_ptr<RowDataSink> sink_;
  int32_t requestId_ = 0;
  int32_t result_ = 0;
  int32_t flags_ = 0;
  int32_t sequence_ = 0;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
  std::chrono::steady_clock::time_point deadline_{};
  mutable std::optional<foundation::LogSource> log_;
};

}  // namespace tarvex::messaging

#pragma once
// Test helpers for asking a peer's row service through a message server's pending table, as the row client
// does: a reply recorder, a provider of numbered text rows and the ask itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/common/property_list.h"
#include "messaging/server/message_ids.h"
#include "messaging/server/message_interfaces.h"
#include "messaging/server/message_server.h"
#include "messaging/server/row_provider.h"

namespace tarvex::messaging::test {

// Collects what reaches one pending call; replies come on the server's threads.
class RecordingCall : public IReplyHandler {
 public:
  int32_t OnReply(const Message& reply) override {
    std::lock_guard lock(mutex);
    replies.push_back(reply);
    return 0;
  }
  std::vector<Message> Replies() {
    std::lock_guard lock(mutex);
    return replies;
  }
  std::mutex mutex;
  std::vector<Message> replies;
};

// Rows of one text column: the provider's path and the row number.
class PathRows : public IRowProvider {
 public:
  PathRows(std::string path, int32_t count) : path_(std::move(path)), count_(count) {}
  int32_t Open(const foundation::PropertyList*) override { return 0; }
  int32_t MoveNext() override { return ++cursor_ < count_ ? 0 : 1; }
  int32_t GetRow(std::optional<foundation::PropertyList>& row) override {
    row.emplace();
    row->AddString(0, path_ + "#" + std::to_string(cursor_));
    return 0;
  }
  int32_t Close() override { return 0; }

 private:
  std::string path_;
  int32_t count_;
  int32_t cursor_ = -1;
};

// Sends one row request and waits for its Completion: the rows (RowData keeps the slot) and then the result
// (which frees it). A missing Completion leaves the result at 0x7FFFFFFF.
inline std::pair<std::vector<foundation::PropertyList>, int32_t> AskRows(
    MessageServer& server, uint32_t id, std::vector<uint8_t> payload = {},
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto collector = std::make_shared<RecordingCall>();
  int32_t sequence = 0;
  EXPECT_EQ(server.RegisterPendingCall(collector, sequence), 0);
  EXPECT_EQ(server.Send(Message(sequence, id, std::move(payload))), 0);
  const auto until = std::chrono::steady_clock::now() + limit;
  const auto completed = [&] {
    auto r = collector->Replies();
    return !r.empty() && r.back().Id() == message_id::kCompletion;
  };
  while (!completed() && std::chrono::steady_clock::now() <= until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(completed());
  std::vector<foundation::PropertyList> rows;
  int32_t result = 0x7FFFFFFF;
  for (const auto& reply : collector->Replies()) {
    if (reply.Id() == message_id::kRowData) rows.emplace_back(reply.Payload());
    if (reply.Id() == message_id::kCompletion) result = reply.ReadFirstInt32().value_or(0x7FFFFFFF);
  }
  return {rows, result};
}

}  // namespace tarvex::messaging::test

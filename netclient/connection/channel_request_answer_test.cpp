#include "netclient/connection/channel_request_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::netclient {
namespace {

// Channel 16's primary side: notes the value records it is handed.
class NotingChannel final : public PrimaryChannelHandler {
 public:
  uint8_t ChannelId() const override { return 16; }
  std::string_view TypeName() const override { return "NotingChannel"; }
  void SetHost(RecordSender&) override {}
  void CreateIncoming() override {}
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t>) override { co_return; }
  void OpenChannel(const Msg03Record&) override {}
  void LogRecordValue(const MsgValue16Record& record) override { values.push_back(record.Value()); }
  void SelectChannel(const LeadRecord&) override {}
  void DataEnded(const LeadRecord&) override {}
  std::vector<uint16_t> values;
};

// The peer's request for its channel is answered with one start record of that channel; any other value
// record is only passed on, and a repeated request starts nothing more.
TEST(ChannelRequestAnswerTest, AnswersThePeersRequestOnceAndPassesEveryValueOn) {
  struct Case {
    const char* name;
    std::vector<uint16_t> values;
    size_t starts;
  };
  const Case cases[] = {{"request", {10}, 1}, {"another value", {7}, 0}, {"request twice", {10, 10}, 1},
                        {"value, then request", {3, 10}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = std::make_shared<NotingChannel>();
    std::vector<std::pair<uint8_t, uint16_t>> starts;
    ChannelRequestAnswer answer(channel, [&](uint8_t id, uint16_t value) {
      starts.emplace_back(id, value);
      return true;
    });
    for (const uint16_t value : c.values) answer.LogRecordValue(MsgValue16Record(0x01, 16, value));
    EXPECT_EQ(channel->values, c.values);
    ASSERT_EQ(starts.size(), c.starts);
    for (const auto& [id, value] : starts) {
      EXPECT_EQ(id, 16);
      EXPECT_EQ(value, ChannelRequestAnswer::kChannelVersion);
    }
  }
  EXPECT_THROW(ChannelRequestAnswer(nullptr, [](uint8_t, uint16_t) { return true; }), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::netclient

#include "netclient/connection/channel_request_answer.h"

#include <stdexcept>
#include <utility>

namespace tarvex::netclient {

ChannelRequestAnswer::ChannelRequestAnswer(std::shared_ptr<PrimaryChannelHandler> channel, StartFn start)
    : channel_(std::move(channel)), start_(std::move(start)) {
  if (!channel_ || !start_) throw std::invalid_argument("A channel and a start send are required.");
}

asio::awaitable<void> ChannelRequestAnswer::WriteIncomingAsync(std::span<const uint8_t> data) {
  co_await channel_->WriteIncomingAsync(data);
}

void ChannelRequestAnswer::LogRecordValue(const MsgValue16Record& record) {
  channel_->LogRecordValue(record);
  // One start per connection: a second start would make the peer's channel announce and open itself again.
  if (record.Value() != kRequestValue || answered_.exchange(true)) return;
  start_(channel_->ChannelId(), kChannelVersion);
}

}  // namespace tarvex::netclient

#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "netclient/protocol/primary_channel_handler.h"

namespace tarvex::netclient {

// How an accepting session's protocol session sees the channel that session sends on. A connecting end of
// ours names that channel once, at establishment, in the value record that carries its channel parameter;
// without a handler for it the record would fail the whole session. The value is handed on and the channel
// released at once, because the peer never ends a channel it does not send on: its next channel records are
// those of its own channel. Any other record for this channel is malformed.
class ChannelParameterTaker final : public PrimaryChannelHandler {
 public:
  // take receives the peer's channel parameter; release ends the channel's selection on this side alone.
  using TakeFn = std::function<void(uint16_t value)>;
  using ReleaseFn = std::function<void(uint8_t channel)>;
  ChannelParameterTaker(uint8_t channel, TakeFn take, ReleaseFn release);

  uint8_t ChannelId() const override { return channel_; }
  std::string_view TypeName() const override { return "ChannelParameterTaker"; }
  void SetHost(RecordSender&) override {}
  void CreateIncoming() override {}
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) override;
  void OpenChannel(const Msg03Record& record) override;
  void LogRecordValue(const MsgValue16Record& record) override;
  void SelectChannel(const LeadRecord& record) override;
  void DataEnded(const LeadRecord&) override {}

 private:
  [[noreturn]] void Refuse(std::string_view what) const;

  const uint8_t channel_;
  TakeFn take_;
  ReleaseFn release_;
};

}  // namespace tarvex::netclient

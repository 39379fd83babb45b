#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "netclient/protocol/primary_channel_handler.h"

namespace tarvex::netclient {

// How a connection's protocol session sees the primary side of its channel 16: every record goes on to the
// channel unchanged, and the peer's request for its own channel 16 (the value record that the peer's
// RequestStop sends) is answered once with the start record of that channel. A server answers that request
// itself; between two of our ends nobody else would, and neither end's channel 16 would ever start.
class ChannelRequestAnswer final : public PrimaryChannelHandler {
 public:
  // The value of the peer's request (StreamChannel::RequestStop's value).
  static constexpr uint16_t kRequestValue = 10;
  // The channel version our start record names: the newest the stream channel speaks.
  static constexpr uint16_t kChannelVersion = 11;

  // start sends the start record (channel, value); false when the session has ended.
  using StartFn = std::function<bool(uint8_t channel, uint16_t value)>;
  ChannelRequestAnswer(std::shared_ptr<PrimaryChannelHandler> channel, StartFn start);

  uint8_t ChannelId() const override { return channel_->ChannelId(); }
  std::string_view TypeName() const override { return channel_->TypeName(); }
  void SetHost(RecordSender& sender) override { channel_->SetHost(sender); }
  void CreateIncoming() override { channel_->CreateIncoming(); }
  asio::awaitable<void> WriteIncomingAsync(std::span<const uint8_t> data) override;
  void OpenChannel(const Msg03Record& record) override { channel_->OpenChannel(record); }
  void LogRecordValue(const MsgValue16Record& record) override;
  void SelectChannel(const LeadRecord& record) override { channel_->SelectChannel(record); }
  void DataEnded(const LeadRecord& record) override { channel_->DataEnded(record); }
  void SessionEnded(int32_t reason) override { channel_->SessionEnded(reason); }

  const std::shared_ptr<PrimaryChannelHandler>& Channel() const { return channel_; }

 private:
  std::shared_ptr<PrimaryChannelHandler> channel_;
  StartFn start_;
  std::atomic<bool> answered_{false};
};

}  // namespace tarvex::netclient
